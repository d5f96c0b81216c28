#pragma once

// What the dashboard state needs of the services it owns, as small interfaces: the core client
// (app/client/core_calls.h) and the real services (inventory_service.h) implement them, and the
// tests hand in fakes that answer on the test's own pump.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/client/core_calls.h"
#include "app/client/ip_geolocating.h"
#include "app/client/result.h"
#include "app/client/snapshot_projection.h"
#include "app/model/findings.h"
#include "app/model/network_flow.h"
#include "app/services/decisions.h"
#include "app/services/host_inventory_sink.h"
#include "app/services/location_database_updater.h"

namespace velk::app::viewmodel {

// The location-database updater as the dashboard uses it. Each call may take long (a
// download) and is made off the main thread; the updater serialises its own calls.
class LocationUpdating {
 public:
  using Outcome = services::LocationDatabaseUpdater::Outcome;
  virtual ~LocationUpdating() = default;
  virtual std::optional<services::LocationDatabaseFiles> currentFiles() = 0;
  virtual Result<Outcome> update(const std::optional<std::string>& current_month,
                                 std::chrono::system_clock::time_point now) = 0;
  virtual void removeStaleFiles(const std::optional<services::LocationDatabaseFiles>& keeping) = 0;
  // Ends a download under way and refuses later ones (at quit); callable from any thread.
  virtual void stop() {}
};

// The real updater behind that interface.
class LocationUpdaterService final : public LocationUpdating {
 public:
  explicit LocationUpdaterService(std::unique_ptr<services::LocationDatabaseUpdater> updater)
      : updater_(std::move(updater)) {}
  std::optional<services::LocationDatabaseFiles> currentFiles() override {
    return updater_->currentFiles();
  }
  Result<Outcome> update(const std::optional<std::string>& current_month,
                         std::chrono::system_clock::time_point now) override {
    return updater_->update(current_month, now);
  }
  void removeStaleFiles(const std::optional<services::LocationDatabaseFiles>& keeping) override {
    updater_->removeStaleFiles(keeping);
  }
  void stop() override { updater_->stop(); }

 private:
  std::unique_ptr<services::LocationDatabaseUpdater> updater_;
};

// The host-inventory timers. `start` and `stop` may be called on the main thread; the sink is
// called on the scheduler's own queue.
class InventoryScheduling {
 public:
  using Sink = std::function<void(const std::string& bytes)>;
  virtual ~InventoryScheduling() = default;
  virtual void start(Sink sink) = 0;
  virtual void stop() = 0;
};

}  // namespace velk::app::viewmodel
