#pragma once

// The inventory helper's service: the one object every admitted connection exports, which
// answers "collectInventory:reply:" with one serialised host inventory per request, and the
// listener delegate that admits only our own application.

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/exec/serial_queue.h"
#include "platform/identity/programs.h"
#include "platform/inventory/helper_collector.h"
#include "platform/ipc/connection.h"
#include "platform/log/logger.h"

namespace velk::inventory {

enum class InventoryHelperKind : int64_t {
  kLaunchItems = 1,
  kListeningSockets = 2,
  kSystemExtensions = 3,
};

class InventoryHelperService {
 public:
  explicit InventoryHelperService(HelperCollectorOptions options = {});

  // The serialised inventory of `kind` for the peer `peer_uid`; empty for a kind outside the
  // three or a message that cannot be serialised. Runs the collector on the caller's thread.
  std::string inventory_data(int64_t kind, uid_t peer_uid);

  // The handler of "collectInventory:reply:": a kind outside the three gets empty data at
  // once; the others are collected one at a time on the service queue, in arrival order.
  void collect_inventory(platform::ipc::Invocation& invocation);

  std::shared_ptr<platform::ipc::ExportedObject> exported_object();
  platform::SerialQueue& queue() { return queue_; }

 private:
  platform::SerialQueue queue_{std::string(platform::identity::kIdentifierInventoryHelper) +
                               ".collect"};
  HelperInventoryCollector collector_;
  std::shared_ptr<platform::ipc::ExportedObject> exported_;
};

// Admits a connection: sets the requirement that only our application of our own team meets,
// exports the service and resumes it. Without a team identity of our own every connection is
// refused with a fault line.
class InventoryHelperListenerDelegate {
 public:
  using RequirementSource = std::function<std::optional<std::string>()>;

  explicit InventoryHelperListenerDelegate(std::shared_ptr<InventoryHelperService> service,
                                           RequirementSource requirement = {});
  bool should_accept(const std::shared_ptr<platform::ipc::Connection>& connection);

 private:
  platform::Logger logger_{std::string(platform::identity::kIdentifierInventoryHelper), "IPC"};
  std::shared_ptr<InventoryHelperService> service_;
  RequirementSource requirement_;
};

}  // namespace velk::inventory
