#pragma once
// The application's side of the network filter. Turns the wish for collection into a running
// filter: activates the filter service, enables the content filter in its preferences,
// connects and registers, delivers the block list, takes in flow events through a bounded
// queue drained on the main thread in batches, resolves each event's program through a
// two-tier cache, and hands flows, observations and drop reports on. Publishes one
// MonitoringStatus. Every member except the event queue lives on the main executor.
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/collection/application_identity_resolver.h"
#include "app/collection/extension_activation.h"
#include "app/collection/extension_link.h"
#include "app/collection/filter_preferences.h"
#include "app/collection/identity_cache.h"
#include "app/collection/identity_key.h"
#include "app/collection/pending_flow_events.h"
#include "app/model/application_identity.h"
#include "app/model/findings.h"
#include "app/model/monitoring_status.h"
#include "app/model/network_flow.h"
#include "platform/bundle/bundle.h"
#include "platform/exec/executor.h"
#include "platform/identity/programs.h"
#include "platform/log/logger.h"
#include "platform/log/summary_log.h"
#include "velk/macos/v1/network_extension.pb.h"

namespace velk::app::collection {

inline constexpr const char* kFilterBundleIdentifier =
    platform::identity::kIdentifierNetworkFilter.data();
inline constexpr const char* kFilterDescription = "Velk Network Filter";
inline constexpr size_t kMaxMessageBytes = 1'048'576;
inline constexpr size_t kDrainBatch = 500;
// Most flows remembered as open, so that the filter's list of open flows can close the ones
// whose close was dropped. Flows opened beyond it are not corrected.
inline constexpr size_t kMaxTrackedOpenFlows = 65'536;
// Least time between two requests for the filter's list of open flows after drops.
inline constexpr platform::Nanos kLiveFlowsSpacing = std::chrono::seconds(10);
// While flows are open, the filter's list of open flows is asked for this often. The filter
// reports a connection again only when its byte counts change, so a quiet one held open is
// otherwise heard of once, when it opens: the list reports every open flow anew (and the
// core's retention, which goes by last sighting, never ends one that is open), and it closes
// what the intake still holds open for a close it never heard of.
inline constexpr platform::Nanos kOpenFlowsRelisting = std::chrono::minutes(10);

// How far the intake is behind the filter: the events waiting in its queue or taken from it and
// not yet taken by the core, and how long ago the oldest of them arrived from the filter. All
// zero once it has caught up.
struct FlowIntakeBacklog {
  int64_t waitingEvents = 0;
  int64_t lagMs = 0;
  friend bool operator==(const FlowIntakeBacklog&, const FlowIntakeBacklog&) = default;
};
// Behind by this much or more, the window says so.
inline constexpr int64_t kIntakeBehindMs = 5'000;
// While the core holds a batch no drain runs: how far behind is told again this often.
inline constexpr platform::Nanos kIntakeBacklogRefresh = std::chrono::seconds(1);

// What the view model holds the provider as.
class NetworkFlowProviding {
 public:
  using FlowCallback = std::function<void(const NetworkFlow&)>;
  using ObservationCallback = std::function<void(const std::string&)>;
  using StatusCallback = std::function<void(const MonitoringStatus&)>;
  using EnforcementChangeCallback = std::function<void(bool)>;
  using EnforcementReportCallback = std::function<void(const BlockedFlowReport&)>;
  using FlowEventsDroppedCallback = std::function<void(int64_t)>;
  // A batch of flows from one drain, and what to call (on the main thread) once they have been
  // taken: the intake drains no further until then, so flows wait in its bounded queue.
  using FlowBatchCallback =
      std::function<void(std::vector<NetworkFlow> flows, std::function<void()> taken)>;
  using FlowIntakeBacklogCallback = std::function<void(const FlowIntakeBacklog&)>;

  virtual ~NetworkFlowProviding() = default;
  virtual const MonitoringStatus& status() const = 0;
  virtual const std::vector<std::string>& currentBlockList() const = 0;
  virtual void start(FlowCallback onFlow, ObservationCallback onObservation,
                     StatusCallback onStatusChange) = 0;
  virtual void stop() = 0;
  virtual EnforcementChangeCallback& onEnforcementChange() = 0;
  virtual EnforcementReportCallback& onEnforcementReport() = 0;
  virtual FlowEventsDroppedCallback& onFlowEventsDropped() = 0;
  // When set, flows go here a drained batch at a time instead of one by one to the flow
  // callback given to start().
  FlowBatchCallback& onFlowBatch() { return onFlowBatch_; }
  // How far behind the intake is, after each drain and every kIntakeBacklogRefresh while the
  // core holds a batch, as long as it is behind, and once more when it has caught up (all
  // zero).
  FlowIntakeBacklogCallback& onFlowIntakeBacklog() { return onFlowIntakeBacklog_; }
  virtual void updateBlockList(std::vector<std::string> paths) = 0;
  // Flows the store still shows open from before this run; see RealNetworkFlowProvider.
  virtual void rememberOpenFlows(const std::vector<NetworkFlow>& /*flows*/) {}

 protected:
  FlowBatchCallback onFlowBatch_;
  FlowIntakeBacklogCallback onFlowIntakeBacklog_;
};

struct ProviderDependencies {
  platform::Executor* main = nullptr;  // the main thread's executor; required
  // The filter's bundle; by default the one under share/velk/bundles beside this program.
  std::function<std::optional<platform::Bundle>()> extensionBundle;
  std::shared_ptr<SystemExtensionManager> extensionManager;
  std::shared_ptr<FilterPreferencesStore> preferences;
  std::shared_ptr<ExtensionConnector> connector;
  // The requirement a peer with this identifier must meet; nothing without a team of our own.
  std::function<std::optional<std::string>(std::string_view identifier)> peerRequirement;
  std::shared_ptr<IdentitySystem> identitySystem;
};

class RealNetworkFlowProvider final : public NetworkFlowProviding,
                                      public ActivationDelegate,
                                      public std::enable_shared_from_this<RealNetworkFlowProvider> {
 public:
  static std::shared_ptr<RealNetworkFlowProvider> create(ProviderDependencies dependencies);

  // NetworkFlowProviding
  const MonitoringStatus& status() const override { return status_; }
  const std::vector<std::string>& currentBlockList() const override { return blockList_; }
  void start(FlowCallback onFlow, ObservationCallback onObservation,
             StatusCallback onStatusChange) override;
  void stop() override;
  EnforcementChangeCallback& onEnforcementChange() override { return onEnforcementChange_; }
  EnforcementReportCallback& onEnforcementReport() override { return onEnforcementReport_; }
  FlowEventsDroppedCallback& onFlowEventsDropped() override { return onFlowEventsDropped_; }
  void updateBlockList(std::vector<std::string> paths) override;

  // Flows the store holds as open from before this run (the restored snapshot's): each one the
  // filter's next list of open flows leaves out is closed. Asks for that list (as after a drop)
  // when any of them is new here. Main thread.
  void rememberOpenFlows(const std::vector<NetworkFlow>& flows) override;

  // ActivationDelegate (any thread)
  ReplacementAction actionForReplacingExtension(const ActivationRequest& request) override;
  void requestNeedsUserApproval(const std::shared_ptr<ActivationRequest>& request) override;
  void requestDidFinish(const std::shared_ptr<ActivationRequest>& request, int64_t result) override;
  void requestDidFail(const std::shared_ptr<ActivationRequest>& request,
                      const PlatformError& error) override;

  // The filter's one-way messages (the link's thread).
  void receiveFlowEvent(std::string message);
  void receiveObservation(std::string message);
  void receiveEnforcementReport(std::string message);

  std::optional<platform::Bundle> extensionBundle() const;

  // For tests and the benchmark.
  bool wantsMonitoring() const { return wantsMonitoring_; }
  PendingFlowEvents& pendingFlowEvents() { return pendingFlowEvents_; }
  void drainFlowEvents();
  ApplicationIdentity identity(const velk::macos::v1::CapturedFlowEvent& event);
  const IdentityCache<IdentityKey, ApplicationIdentity, IdentityKeyHash>& identities() const {
    return identities_;
  }
  size_t trackedOpenFlows() const { return openFlows_.size(); }

 private:
  explicit RealNetworkFlowProvider(ProviderDependencies dependencies);

  void setStatus(MonitoringStatus status);
  void beginActivation();
  void didActivateExtension();
  void updateContentFilter();
  void finishSave(bool enable, std::optional<PlatformError> error);
  void connectToExtension();
  void sendBlockList();
  void registerWithExtension(const std::shared_ptr<ExtensionLink>& link, bool first);
  // `firstSeenMs`: when earlier events of the flow were merged into this one, the first's time.
  void handleFlowEvent(const velk::macos::v1::CapturedFlowEvent& event, int64_t firstSeenMs = 0);
  // Hands one flow on: into the batch being drained, else alone.
  void deliverFlow(const NetworkFlow& flow);
  // The flows of the drain so far go to the batch callback, kDrainBatch at most; the rest wait
  // in heldFlows_ for the next drains.
  void handOverBatch();
  // The next kDrainBatch held flows go to the batch callback.
  void handOverHeldFlows();
  void sendBatch(std::vector<NetworkFlow> flows);
  // How far behind the intake is now (also while it is less than kIntakeBehindMs).
  FlowIntakeBacklog currentBacklog() const;
  void reportBacklog();
  // Tells how far behind again after kIntakeBacklogRefresh, while a batch is in flight.
  void refreshBacklogWhileInFlight();
  void trackOpenFlow(const NetworkFlow& flow);
  void handleMark(PendingFlowEvents::Mark mark, bool droppedInBatch);
  // Closes every flow still thought open that the filter's list of open flows left out.
  void closeFlowsMissingFromLiveSet();
  // Registers again for the filter's list of open flows once wanted, drained and due.
  void requestLiveFlowsWhenDue();
  void scheduleOpenFlowsRelisting();
  void handleEnforcementReport(const std::string& message);
  // Hands on the flow events the filter missed since its previous report.
  void countMissedFlowEvents(uint64_t total);
  void handleObservation(const std::string& message);
  // Overload (events dropped, missed, an intake behind) is said once and then in totals at
  // most once a minute: the totals held back are written when their minute is over.
  // One occurrence counting `count` in `log`, its flush armed; true when the caller says it
  // now on a line of its own.
  bool overloadOccurred(platform::SummaryLog& log, uint64_t count);
  std::array<platform::SummaryLog*, 3> overloadLogs();
  void armOverloadFlush();
  // Runs `work` on the main executor while this provider still exists.
  void onMain(std::function<void(RealNetworkFlowProvider&)> work);
  // Same, and only while `link` is the stored connection.
  void onMainForLink(const std::weak_ptr<ExtensionLink>& link,
                     std::function<void(RealNetworkFlowProvider&)> work);

  ProviderDependencies deps_;
  platform::Logger logger_{"org.velk", "RealNetworkFlowProvider"};
  platform::SummaryLog droppedLog_{
      logger_,
      platform::LogLevel::kWarning,
      {"Dropped %{public}ld more flow event while the app was busy (%{public}ld in all)",
       "Dropped %{public}ld more flow events while the app was busy (%{public}ld in all)"}};
  platform::SummaryLog missedLog_{
      logger_,
      platform::LogLevel::kWarning,
      {"The filter missed %{public}ld more flow event (%{public}ld in all)",
       "The filter missed %{public}ld more flow events (%{public}ld in all)"}};
  platform::SummaryLog behindLog_{
      logger_,
      platform::LogLevel::kWarning,
      {"The flow intake fell behind the filter %{public}ld more time (%{public}ld in all)",
       "The flow intake fell behind the filter %{public}ld more times (%{public}ld in all)"}};
  platform::DelayedItem overloadFlush_;
  bool overloadFlushArmed_ = false;
  ApplicationIdentityResolver identityResolver_;
  IdentityCache<IdentityKey, ApplicationIdentity, IdentityKeyHash> identities_;
  PendingFlowEvents pendingFlowEvents_;
  std::shared_ptr<ActivationRequest> activationRequest_;
  std::shared_ptr<ExtensionLink> connection_;
  bool wantsMonitoring_ = false;
  bool extensionReady_ = false;
  bool updatingPreferences_ = false;
  FlowCallback onFlow_;
  ObservationCallback onObservation_;
  StatusCallback onStatusChange_;
  EnforcementChangeCallback onEnforcementChange_;
  EnforcementReportCallback onEnforcementReport_;
  FlowEventsDroppedCallback onFlowEventsDropped_;
  // Flows of the drain under way, for the batch callback.
  std::optional<std::vector<NetworkFlow>> batch_;
  // A batch was handed over and not yet taken: no drain until it is.
  bool batchInFlight_ = false;
  size_t batchInFlightFlows_ = 0;
  uint64_t batchSequence_ = 0;
  // Flows of a drain beyond one batch (a list of open flows that closes many), handed over a
  // batch at a time before anything more is taken from the queue, so they stay in order.
  std::deque<NetworkFlow> heldFlows_;
  // When the earliest event of the last take arrived: its flows still count as waiting while
  // they are in flight or held.
  platform::Nanos takenArrival_{0};
  bool behind_ = false;
  // The next telling of how far behind, while a batch is in flight; cancelled once it is taken.
  platform::DelayedItem backlogRefresh_;
  bool backlogRefreshArmed_ = false;
  // The filter's missed-event total at its last report on this connection.
  std::optional<uint64_t> missedFlowEventsSeen_;
  // Flows opened and not yet closed, with their latest event, by flow id.
  std::unordered_map<std::string, NetworkFlow> openFlows_;
  // Between a registration and the end of the filter's list of open flows: the tracked flows
  // heard of since the registration.
  std::optional<std::unordered_set<std::string>> liveRound_;
  // Events were dropped: once the queue has drained, register again so that the filter sends
  // its list of open flows.
  bool liveSetWanted_ = false;
  bool liveRoundSpoiled_ = false;
  std::optional<platform::Nanos> liveSetAskedAt_;
  bool liveSetRetry_ = false;
  bool relistingArmed_ = false;
  std::vector<std::string> blockList_;
  MonitoringStatus status_ = MonitoringStatus::of(MonitoringStatus::Kind::kStopped);
};

// Drop report of the filter as the model's value; nothing when it does not decode.
std::optional<BlockedFlowReport> blockedFlowReportFromMessage(const std::string& message);

// Whether an event passes the checks before it becomes a flow.
bool isDeliverableFlowEvent(const velk::macos::v1::CapturedFlowEvent& event);

}  // namespace velk::app::collection
