/*
 * Carries inventory bytes from the calling thread to the main executor, into the core, and on to
 * apply. The queued task and the core's completion hold the State weakly, so destroying the owner
 * turns both into no-ops. A rejection ends in the log.
 */
#include "app/services/host_inventory_sink.h"

namespace velk::app::services {

struct HostInventorySink::State {
  InventoryCore* core;
  platform::Executor& main;
  Apply apply;
  platform::Logger logger{"org.velk", "Dashboard"};
};

HostInventorySink::HostInventorySink(InventoryCore* core, platform::Executor& main, Apply apply)
    : state_(std::make_shared<State>(State{core, main, std::move(apply)})) {}

HostInventorySink::~HostInventorySink() = default;

std::function<void(const std::string&)> HostInventorySink::sink() {
  std::weak_ptr<State> weak = state_;
  // Taken here because the returned function runs on other threads and does not lock the state
  // there; the executor must outlive that function.
  platform::Executor* main = &state_->main;
  return [weak, main](const std::string& bytes) {
    main->post([weak, bytes] {
      auto state = weak.lock();
      if (!state || !state->core) return;
      state->core->ingestObservation(bytes, [weak](Result<CoreSnapshotProjection> result) {
        auto s = weak.lock();
        if (!s) return;
        if (result.ok()) return s->apply(result.value());
        // The dashboard's core failure stays as it was: one inventory is not the core.
        s->logger.error("Velk Core could not process a host inventory: %{public}s %{private}s",
                        coreErrorCode(result.error()), coreErrorDetail(result.error()));
      });
    });
  };
}

}  // namespace velk::app::services
