#pragma once

// The road of host inventories into the core: the inventory scheduler calls the sink from its
// own queue with the bytes of one observation envelope; the sink hands them to the main
// executor, which passes them to the core and applies the fresh snapshot. A rejected inventory
// is logged and changes nothing on screen.

#include <functional>
#include <memory>
#include <string>

#include "app/client/core_calls.h"
#include "app/client/result.h"
#include "app/client/snapshot_projection.h"
#include "platform/exec/executor.h"
#include "platform/log/logger.h"

namespace velk::app::services {

class HostInventorySink {
 public:
  using Apply = std::function<void(const CoreSnapshotProjection&)>;
  // `core` may be null (the core failed to start): inventories are then dropped silently.
  // Lives on the main executor, as do `apply` and the core's completions.
  HostInventorySink(InventoryCore* core, platform::Executor& main, Apply apply);
  ~HostInventorySink();

  // The function for the scheduler; callable from any thread, it returns at once and does
  // nothing once this object is gone.
  std::function<void(const std::string& bytes)> sink();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace velk::app::services
