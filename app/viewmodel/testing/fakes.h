#pragma once

// Fakes of the services the dashboard state owns, answering on the test's own pump.

#include <unistd.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/collection/real_network_flow_provider.h"
#include "app/viewmodel/dashboard_services.h"
#include "platform/settings/settings.h"

namespace velk::app::viewmodel::testing {

class FakeCore final : public DashboardCore {
 public:
  struct Call {
    std::string operation;  // "loadSnapshot", "ingest", "ingestObservation", "setPaused", ...
    bool paused = false;
    uint64_t limitBytes = 0;
    std::string bytes;
    SnapshotCompletion completion;
  };

  void loadSnapshot(SnapshotCompletion completion) override {
    calls.push_back({"loadSnapshot", false, 0, {}, std::move(completion)});
  }
  void ingest(const NetworkFlow&, SnapshotCompletion completion) override {
    calls.push_back({"ingest", false, 0, {}, std::move(completion)});
  }
  void ingestObservation(std::string bytes, SnapshotCompletion completion) override {
    calls.push_back({"ingestObservation", false, 0, std::move(bytes), std::move(completion)});
  }
  void setPaused(bool paused, SnapshotCompletion completion) override {
    calls.push_back({"setPaused", paused, 0, {}, std::move(completion)});
  }
  void setDatabaseLimit(uint64_t limit, SnapshotCompletion completion) override {
    calls.push_back({"setDatabaseLimit", false, limit, {}, std::move(completion)});
  }

  int count(const std::string& operation) const {
    int n = 0;
    for (const Call& call : calls) n += call.operation == operation;
    return n;
  }
  // Answers the oldest waiting call of `operation`; false when there is none.
  bool answer(const std::string& operation, Result<CoreSnapshotProjection> result) {
    for (Call& call : calls) {
      if (call.operation == operation && call.completion) {
        auto completion = std::move(call.completion);
        call.completion = nullptr;
        completion(std::move(result));
        return true;
      }
    }
    return false;
  }

  std::vector<Call> calls;
};

class FakeProvider final : public collection::NetworkFlowProviding {
 public:
  const MonitoringStatus& status() const override { return status_; }
  const std::vector<std::string>& currentBlockList() const override { return blockList_; }
  void start(FlowCallback onFlow, ObservationCallback onObservation,
             StatusCallback onStatusChange) override {
    ++starts;
    onFlow_ = std::move(onFlow);
    onObservation_ = std::move(onObservation);
    onStatus_ = std::move(onStatusChange);
  }
  void stop() override { ++stops; }
  EnforcementChangeCallback& onEnforcementChange() override { return onEnforcementChange_; }
  EnforcementReportCallback& onEnforcementReport() override { return onEnforcementReport_; }
  FlowEventsDroppedCallback& onFlowEventsDropped() override { return onFlowEventsDropped_; }
  void updateBlockList(std::vector<std::string> paths) override {
    blockList_ = paths;
    handedOver.push_back(std::move(paths));
  }

  void report(const MonitoringStatus& status) {
    status_ = status;
    if (onStatus_) onStatus_(status);
  }
  void deliverFlow(const NetworkFlow& flow) {
    if (onFlow_) onFlow_(flow);
  }
  void deliverObservation(const std::string& bytes) {
    if (onObservation_) onObservation_(bytes);
  }

  int starts = 0;
  int stops = 0;
  std::vector<std::vector<std::string>> handedOver;

 private:
  MonitoringStatus status_ = MonitoringStatus::of(MonitoringStatus::Kind::kStopped);
  std::vector<std::string> blockList_;
  FlowCallback onFlow_;
  ObservationCallback onObservation_;
  StatusCallback onStatus_;
  EnforcementChangeCallback onEnforcementChange_;
  EnforcementReportCallback onEnforcementReport_;
  FlowEventsDroppedCallback onFlowEventsDropped_;
};

class FakeInventory final : public InventoryScheduling {
 public:
  void start(Sink s) override {
    ++starts;
    sink = std::move(s);
  }
  void stop() override { ++stops; }
  int starts = 0;
  int stops = 0;
  Sink sink;
};

// A settings file of its own in a folder removed at the end.
class TempSettings {
 public:
  TempSettings()
      : folder_(
            std::filesystem::temp_directory_path() /
            ("velk-viewmodel-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++))),
        settings_(folder_ / "velk.json") {}
  ~TempSettings() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  platform::Settings& settings() { return settings_; }

 private:
  static int& counter() {
    static int value = 0;
    return value;
  }
  std::filesystem::path folder_;
  platform::Settings settings_;
};

}  // namespace velk::app::viewmodel::testing
