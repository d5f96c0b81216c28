/*
 * Stands in for the dashboard's services with objects that record what they are asked and let a
 * test choose the answers. The core fake holds completions back until the test runs them, while
 * the notification and updater fakes answer within the call. The provider and inventory fakes keep
 * the callbacks passed to start, and the test plays events in through them. The settings helper
 * supplies a separate file for each instance and must outlive a model that uses it.
 */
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
#include "app/services/finding_alert_center.h"
#include "app/viewmodel/dashboard_services.h"
#include "app/viewmodel/dashboard_view_model.h"
#include "platform/settings/settings.h"

namespace velk::app::viewmodel::testing {

// Requests answered with a snapshot share one list in call order; openings and lookups have lists
// of their own because their completions differ in type.
class FakeCore final : public DashboardCore {
 public:
  // One shape for all snapshot operations; fields an operation does not use keep false, zero or
  // empty. Blocking "/usr/bin/nc" is stored as "updateBlockList", true, 0, the path and the
  // completion.
  struct Call {
    std::string operation;  // "loadSnapshot", "ingest", "ingestObservation", "setPaused", ...
    bool paused = false;    // also: blocked, trusted, enabled
    uint64_t limitBytes = 0;
    std::string bytes;  // also: the executable path or the rule identifier
    SnapshotCompletion completion;
  };
  struct Opening {
    std::filesystem::path city;
    std::filesystem::path asn;
    DoneCompletion completion;
  };
  struct Lookup {
    std::string address;
    // Not owned. The fake does not post to it, so the test that answers decides where the
    // completion runs.
    platform::Executor* resumeOn = nullptr;
    LookupCompletion completion;
  };

  void loadSnapshot(SnapshotCompletion completion) override {
    calls.push_back({"loadSnapshot", false, 0, {}, std::move(completion)});
  }
  // The flow is not kept: a test can see that one was ingested, but not which.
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
  void updateBlockList(std::string path, bool blocked, std::optional<std::string>,
                       SnapshotCompletion completion) override {
    calls.push_back({"updateBlockList", blocked, 0, std::move(path), std::move(completion)});
  }
  // The subject is dropped, so calls for one rule with different subjects look alike in the
  // record.
  void updateTrustList(std::string rule_id, TrustSubject, bool trusted,
                       SnapshotCompletion completion) override {
    calls.push_back({"updateTrustList", trusted, 0, std::move(rule_id), std::move(completion)});
  }
  // Only the rule and `enabled` are kept; the risk level and the last flag are dropped.
  void updateRuleSetting(std::string rule_id, bool enabled, std::optional<RiskLevel>, bool,
                         SnapshotCompletion completion) override {
    calls.push_back({"updateRuleSetting", enabled, 0, std::move(rule_id), std::move(completion)});
  }
  void clearLocalData(SnapshotCompletion completion) override {
    calls.push_back({"clearLocalData", false, 0, {}, std::move(completion)});
  }
  void openLocationDatabases(const std::filesystem::path& city, const std::filesystem::path& asn,
                             DoneCompletion completion) override {
    openings.push_back({city, asn, std::move(completion)});
  }
  void lookup(std::string ip_address, platform::Executor& resume_on,
              LookupCompletion completion) override {
    lookups.push_back({std::move(ip_address), &resume_on, std::move(completion)});
  }

  // Includes calls already answered, because answering clears the completion but leaves the
  // record.
  int count(const std::string& operation) const {
    int n = 0;
    for (const Call& call : calls) n += call.operation == operation;
    return n;
  }
  // Answers the oldest waiting call of `operation`; false when there is none.
  bool answer(const std::string& operation, Result<CoreSnapshotProjection> result) {
    for (Call& call : calls) {
      if (call.operation == operation && call.completion) {
        // Moved out before it runs, because a completion may call this fake again and grow
        // `calls`, which can leave `call` dangling. Nothing may use `call` once the completion has
        // started.
        auto completion = std::move(call.completion);
        // A moved-from completion need not test as empty. Clearing it marks the call as answered,
        // so with two reads waiting a second answer goes to the second one.
        call.completion = nullptr;
        completion(std::move(result));
        return true;
      }
    }
    return false;
  }

  std::vector<Call> calls;
  std::vector<Opening> openings;
  std::vector<Lookup> lookups;
};

// Reports nothing on its own accord: status, flows and observations reach the dashboard when the
// test calls report or one of the deliver methods.
class FakeProvider final : public collection::NetworkFlowProviding {
 public:
  const MonitoringStatus& status() const override { return status_; }
  const std::vector<std::string>& currentBlockList() const override { return blockList_; }
  // Replaces the callbacks of an earlier start and leaves the status alone, so a freshly started
  // fake still says stopped until report is called.
  void start(FlowCallback onFlow, ObservationCallback onObservation,
             StatusCallback onStatusChange) override {
    ++starts;
    onFlow_ = std::move(onFlow);
    onObservation_ = std::move(onObservation);
    onStatus_ = std::move(onStatusChange);
  }
  // Only counts. The callbacks stay, so a test can still deliver events that arrive after a stop.
  void stop() override { ++stops; }
  // Returned by reference, so the dashboard can assign the callback and a test can invoke the same
  // one.
  EnforcementChangeCallback& onEnforcementChange() override { return onEnforcementChange_; }
  EnforcementReportCallback& onEnforcementReport() override { return onEnforcementReport_; }
  FlowEventsDroppedCallback& onFlowEventsDropped() override { return onFlowEventsDropped_; }
  void updateBlockList(std::vector<std::string> paths) override {
    // Copied before the move on the next line empties `paths`. The current list is replaced, while
    // `handedOver` keeps each list in order.
    blockList_ = paths;
    handedOver.push_back(std::move(paths));
  }
  void rememberOpenFlows(const std::vector<NetworkFlow>& flows) override {
    remembered.push_back(flows.size());
  }

  void report(const MonitoringStatus& status) {
    // Stored before the callback runs, so code that reads status() from inside it sees the new
    // value.
    status_ = status;
    if (onStatus_) onStatus_(status);
  }
  // Does nothing before start, when there is no callback to call.
  void deliverFlow(const NetworkFlow& flow) {
    if (onFlow_) onFlow_(flow);
  }
  void deliverObservation(const std::string& bytes) {
    if (onObservation_) onObservation_(bytes);
  }

  int starts = 0;
  int stops = 0;
  std::vector<size_t> remembered;  // the size of each list of flows handed to the intake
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
  // Filled by start, so a test may call it only after that.
  Sink sink;
};

// A desktop notification service that answers at once and keeps what was posted.
class FakeNotificationCenter final : public services::NotificationCenter {
 public:
  void requestAuthorization(Done done) override {
    ++authorizationRequests;
    done(std::nullopt);
  }
  void authorization(std::function<void(services::NotificationAuthorization)> done) override {
    // `state` is read at each call, so a test can change the authorization between two questions.
    done(state);
  }
  void add(const services::NotificationRequest& request, Done done) override {
    // Recorded before `done` runs, so a completion that looks at `posted` finds its request there.
    posted.push_back(request);
    done(std::nullopt);
  }
  void setOpenHandler(std::function<void(const std::string&)> handler) override {
    open = std::move(handler);
  }

  services::NotificationAuthorization state{true, true};
  int authorizationRequests = 0;
  std::vector<services::NotificationRequest> posted;
  std::function<void(const std::string&)> open;
};

// A location-database updater whose answers the test sets.
class FakeLocationUpdater final : public LocationUpdating {
 public:
  struct UpdateCall {
    std::optional<std::string> currentMonth;
    std::chrono::system_clock::time_point now;
  };
  std::optional<services::LocationDatabaseFiles> currentFiles() override {
    ++currentFilesCalls;
    return files;
  }
  // Hands back a copy of `nextUpdate`, so the same outcome repeats until the test sets another.
  Result<Outcome> update(const std::optional<std::string>& current_month,
                         std::chrono::system_clock::time_point now) override {
    updates.push_back({current_month, now});
    return nextUpdate;
  }
  // Records the request only: no file is removed and `files` stays as set.
  void removeStaleFiles(const std::optional<services::LocationDatabaseFiles>& keeping) override {
    removals.push_back(keeping);
  }

  std::optional<services::LocationDatabaseFiles> files;
  Result<Outcome> nextUpdate = Outcome{};
  int currentFilesCalls = 0;
  std::vector<UpdateCall> updates;
  std::vector<std::optional<services::LocationDatabaseFiles>> removals;
};

// A settings file of its own in a folder removed at the end.
class TempSettings {
 public:
  // The process ID separates test processes running side by side, and the counter separates
  // instances within one: the third gets the suffix "-2".
  TempSettings()
      : folder_(
            std::filesystem::temp_directory_path() /
            ("velk-viewmodel-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++))),
        settings_(folder_ / "velk.json") {}
  ~TempSettings() {
    // Passing an error code selects the overload that reports failure instead of throwing, which a
    // destructor must not do.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  platform::Settings& settings() { return settings_; }

 private:
  // The static inside the function gives the whole program one counter without a definition in a
  // source file. It is a plain int, so instances must not be created from several threads at once.
  static int& counter() {
    static int value = 0;
    return value;
  }
  // Must stay declared before `settings_`, whose initializer builds its file path from this
  // folder.
  std::filesystem::path folder_;
  platform::Settings settings_;
};

// The dashboard's dependencies around a given core: fakes stand in for the flow provider and
// the inventory, and the application does not run as installed.
inline DashboardViewModel::Dependencies dependenciesAround(std::shared_ptr<DashboardCore> core,
                                                           platform::Executor& main,
                                                           TempSettings& settings) {
  DashboardViewModel::Dependencies deps;
  // This and the settings below are plain pointers to the caller's objects, which must outlive the
  // model built from these dependencies.
  deps.main = &main;
  deps.defaults = &settings.settings();
  deps.provider = std::make_shared<FakeProvider>();
  deps.core = std::move(core);
  deps.inventory = std::make_shared<FakeInventory>();
  deps.installedInApplications = [] { return false; };
  return deps;
}

}  // namespace velk::app::viewmodel::testing
