/*
 * Runs a fast and a slow repeating timer on one executor and turns each tick into a series of
 * inventories, which are wrapped as envelopes and handed to the sink. Starting and stopping are
 * posted to the queue, so they take effect in the order they were called, between ticks. Posted
 * closures and timer callbacks hold a weak pointer to a shared atomic with the scheduler's
 * address, which lets them notice its destruction without keeping it alive. A slow tick asks the
 * helper first and replaces a failed answer with a local collection or an unavailable section.
 */
#include "app/inventory/host_inventory_scheduler.h"

#include "platform/parsers/inventory_result.h"

namespace velk::inventory {

using velk::v1::HostInventory;

HostInventoryScheduler::HostInventoryScheduler(platform::Executor& queue,
                                               std::shared_ptr<HostInventoryCollector> collector,
                                               std::shared_ptr<InventoryHelperClient> helper,
                                               IdSource new_id)
    : queue_(queue),
      collector_(collector ? std::move(collector) : std::make_shared<HostInventoryCollector>()),
      helper_(helper ? std::move(helper) : std::make_shared<InventoryHelperClient>()),
      new_id_(std::move(new_id)),
      self_(std::make_shared<std::atomic<HostInventoryScheduler*>>(this)) {}

HostInventoryScheduler::~HostInventoryScheduler() {
  fast_timer_.cancel();
  slow_timer_.cancel();
  // A closure that has already locked the shared pointer loads null from here on; later ones fail
  // at the lock, once the member itself is gone.
  self_->store(nullptr);
}

void HostInventoryScheduler::start(Sink sink) {
  std::weak_ptr<std::atomic<HostInventoryScheduler*>> weak = self_;
  // The lambda is mutable so that the sink can be moved out of its capture.
  queue_.post([weak, sink = std::move(sink)]() mutable {
    auto self = weak.lock();
    HostInventoryScheduler* scheduler = self ? self->load() : nullptr;
    if (scheduler == nullptr) return;
    HostInventoryScheduler& s = *scheduler;
    if (s.running_) return;
    s.sink_ = std::move(sink);
    s.running_ = true;
    // Started before the slow timer, so at the first firing the three fast inventories precede the
    // six slow ones.
    s.fast_timer_.start(s.queue_, kFastInterval, true, [weak] {
      auto alive = weak.lock();
      if (HostInventoryScheduler* s = alive ? alive->load() : nullptr)
        s->collect_fast_inventories();
    });
    s.slow_timer_.start(s.queue_, kSlowInterval, true, [weak] {
      auto alive = weak.lock();
      if (HostInventoryScheduler* s = alive ? alive->load() : nullptr)
        s->collect_slow_inventories();
    });
  });
}

void HostInventoryScheduler::stop() {
  std::weak_ptr<std::atomic<HostInventoryScheduler*>> weak = self_;
  queue_.post([weak] {
    auto self = weak.lock();
    HostInventoryScheduler* scheduler = self ? self->load() : nullptr;
    if (scheduler == nullptr) return;
    HostInventoryScheduler& s = *scheduler;
    s.fast_timer_.cancel();
    s.slow_timer_.cancel();
    s.running_ = false;
    s.sink_ = nullptr;
    s.helper_->drop_connection();
  });
}

void HostInventoryScheduler::deliver(const HostInventory& inventory) {
  if (!sink_) return;
  // An inventory that yields no bytes is dropped alone; the rest of the tick goes on.
  std::optional<std::string> bytes = envelope_bytes(inventory, queue_.clock(), new_id_);
  if (bytes) sink_(*bytes);
}

std::optional<HostInventory> HostInventoryScheduler::helper_inventory(HelperKind kind,
                                                                      bool& helper_available) {
  // The flag belongs to the calling tick: one call may clear it, and later calls in that tick then
  // return before asking or logging.
  if (!helper_available) return std::nullopt;
  HelperResult result = helper_->collect(kind);
  if (HostInventory* inventory = std::get_if<HostInventory>(&result)) return std::move(*inventory);
  const HelperFailure failure = std::get<HelperFailure>(result);
  // One time-out per tick: the helper is not asked again until the next slow tick.
  if (failure == HelperFailure::kTimedOut) helper_available = false;
  logger_.error("Inventory helper failed: %{public}s", raw_value(failure));
  return std::nullopt;
}

void HostInventoryScheduler::collect_fast_inventories() {
  // One listing feeds both process inventories, so they describe the same set of processes. A
  // failed listing is passed on as an empty optional, not as an empty list.
  const std::optional<std::vector<HostProcess>> processes = collector_->list_processes();
  deliver(collector_->process_inventory(processes));
  deliver(collector_->process_traffic_inventory(processes));
  deliver(collector_->network_configuration_inventory());
}

void HostInventoryScheduler::collect_slow_inventories() {
  bool helper_available = true;
  std::optional<HostInventory> launch =
      helper_inventory(HelperKind::kLaunchItems, helper_available);
  // Launch items alone have a local fallback; sockets and extensions become unavailable sections
  // when the helper gives nothing.
  deliver(launch ? *launch : collector_->global_launch_item_inventory());
  deliver(collector_->application_inventory());
  deliver(collector_->security_posture_inventory());
  deliver(collector_->device_management_inventory());
  std::optional<HostInventory> sockets =
      helper_inventory(HelperKind::kListeningSockets, helper_available);
  deliver(sockets ? *sockets
                  : platform::unavailable_inventory(velk::v1::ListeningSocketInventory(),
                                                    "inventory_helper_unavailable"));
  std::optional<HostInventory> extensions =
      helper_inventory(HelperKind::kSystemExtensions, helper_available);
  deliver(extensions ? *extensions
                     : platform::unavailable_inventory(velk::v1::SystemExtensionInventory(),
                                                       "inventory_helper_unavailable"));
}

}  // namespace velk::inventory
