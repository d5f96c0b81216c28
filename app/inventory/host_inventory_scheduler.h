#pragma once

// The clock of host inventory: while collection runs, a fast timer (every 120 s) collects
// processes, their traffic and the network configuration, and a slow timer (every 900 s)
// asks the inventory helper for launch items, listening sockets and system extensions and
// collects applications, posture and device management. Each result goes to the sink as one
// serialised observation envelope, on the scheduler's serial queue.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "app/inventory/host_inventory_collector.h"
#include "app/inventory/inventory_envelope.h"
#include "app/inventory/inventory_helper_client.h"
#include "platform/exec/executor.h"
#include "platform/exec/repeating_timer.h"
#include "platform/log/logger.h"

namespace velk::inventory {

inline constexpr platform::Nanos kFastInterval = std::chrono::seconds(120);
inline constexpr platform::Nanos kSlowInterval = std::chrono::seconds(900);

class HostInventoryScheduler {
 public:
  using Sink = std::function<void(const std::string& bytes)>;

  // `queue` is the serial "org.velk.host-inventory" queue (or a manual pump in tests) and
  // must outlive the scheduler.
  HostInventoryScheduler(platform::Executor& queue,
                         std::shared_ptr<HostInventoryCollector> collector,
                         std::shared_ptr<InventoryHelperClient> helper, IdSource new_id = {});
  ~HostInventoryScheduler();

  // On the queue: when stopped, keeps the sink and starts both timers, each firing at once;
  // when running, does nothing (the new sink is dropped).
  void start(Sink sink);
  // On the queue: cancels the timers, forgets the sink and drops the helper's connection.
  void stop();

  void collect_fast_inventories();
  void collect_slow_inventories();

 private:
  std::optional<velk::v1::HostInventory> helper_inventory(HelperKind kind, bool& helper_available);
  void deliver(const velk::v1::HostInventory& inventory);

  platform::Executor& queue_;
  platform::Logger logger_{"org.velk", "HostInventory"};
  std::shared_ptr<HostInventoryCollector> collector_;
  std::shared_ptr<InventoryHelperClient> helper_;
  IdSource new_id_;
  bool running_ = false;
  platform::RepeatingTimer fast_timer_;
  platform::RepeatingTimer slow_timer_;
  Sink sink_;
  // Work already queued reads this and does nothing once the scheduler is gone. A tick that
  // is running when the scheduler is destroyed is not waited for: destroy the scheduler on
  // its queue, or after stop() has run there.
  std::shared_ptr<std::atomic<HostInventoryScheduler*>> self_;
};

}  // namespace velk::inventory
