/*
 * Brings the network filter from activation to a running connection and carries its flow events to
 * the callbacks. Control passes from activation to saving the preferences, connecting and
 * registering, each step begun by the reply to the one before. Replies and messages are posted to
 * the main loop, where the state changes; only the event queue is also filled on the thread a
 * message arrives on. The drain takes that queue in batches and has at most one batch outstanding
 * downstream. Flows believed open are tracked on the way and compared with the list the filter
 * sends after a registration.
 */
#include "app/collection/real_network_flow_provider.h"

#include <google/protobuf/io/coded_stream.h>

#include <utility>

#include "app/collection/flow_event_conversion.h"
#include "app/collection/provider_messages.h"
#include "app/model/localization.h"
#include "app/model/uuid.h"
#include "velk/v1/observation.pb.h"

namespace velk::app::collection {
namespace {

using Kind = MonitoringStatus::Kind;

// Decodes with the nesting limit the filter's messages are held to.
bool decode(google::protobuf::Message& message, const std::string& bytes) {
  google::protobuf::io::CodedInputStream input(reinterpret_cast<const uint8_t*>(bytes.data()),
                                               static_cast<int>(bytes.size()));
  // Bytes that are malformed or nested deeper than this fail the parse and may leave the message
  // partly filled, so callers use it only on true.
  input.SetRecursionLimit(100);
  return message.ParseFromCodedStream(&input);
}

// Looks in the share directory that belongs to the running executable. Failing at any step gives
// nullopt, which activation reports as a missing extension.
std::optional<platform::Bundle> default_extension_bundle() {
  std::optional<std::filesystem::path> exe = platform::own_executable();
  if (!exe) return std::nullopt;
  std::optional<std::filesystem::path> share = platform::share_dir_for_executable(*exe);
  if (!share) return std::nullopt;
  return platform::find_bundle(*share, kFilterBundleIdentifier);
}

}  // namespace

// Lets through only events whose time, port, protocol, direction and kind can be shown. Ports 1
// and 65535 pass, 0 and 65536 do not, and an enum value unknown to this program is refused like an
// unspecified one.
bool isDeliverableFlowEvent(const velk::macos::v1::CapturedFlowEvent& event) {
  using namespace velk::v1;
  if (event.timestamp_unix_ms() < 1) return false;
  if (event.remote_port() < 1 || event.remote_port() > 65535) return false;
  const int transport = event.transport_protocol();
  if (transport != TRANSPORT_PROTOCOL_TCP && transport != TRANSPORT_PROTOCOL_UDP) return false;
  const int direction = event.direction();
  if (direction != FLOW_DIRECTION_OUTBOUND && direction != FLOW_DIRECTION_INBOUND) return false;
  switch (event.event_kind()) {
    case FLOW_EVENT_KIND_OPENED:
    case FLOW_EVENT_KIND_STATISTICS:
    case FLOW_EVENT_KIND_CLOSED:
    case FLOW_EVENT_KIND_FAILED:
    case FLOW_EVENT_KIND_ATTEMPTED:
      return true;
    default:
      return false;
  }
}

std::optional<BlockedFlowReport> blockedFlowReportFromMessage(const std::string& message) {
  velk::macos::v1::EnforcementReport report;
  if (!decode(report, message)) return std::nullopt;
  BlockedFlowReport out;
  for (const velk::macos::v1::BlockedFlowCount& count : report.programs()) {
    if (count.executable_path().empty()) continue;
    // A path named twice keeps the later entry, and the counts are not added: 3 and then 5 dropped
    // flows leave 5.
    out.programs.insert_or_assign(
        count.executable_path(),
        BlockedFlowReport::Program{count.dropped_flows(),
                                   Date::fromUnixMilliseconds(count.last_dropped_unix_ms())});
  }
  out.since = Date::fromUnixMilliseconds(report.since_unix_ms());
  switch (report.enforcement_mode()) {
    case velk::macos::v1::ENFORCEMENT_MODE_KERNEL_HOOKS:
      out.enforcementMode = FilterEnforcementMode::kKernelHooks;
      break;
    case velk::macos::v1::ENFORCEMENT_MODE_SOCKET_DESTROY:
      out.enforcementMode = FilterEnforcementMode::kSocketDestroy;
      break;
    default:  // unspecified, or a mode newer than this program
      out.enforcementMode = FilterEnforcementMode::kUnknown;
      break;
  }
  // Taken as reported and not derived from the paths below, so it can be larger than their number:
  // 40 degraded programs still give at most 32 paths.
  out.degradedPrograms = report.degraded_blocked_programs();
  // The filter names at most 32; more from another sender are not shown.
  constexpr int kMaxDegradedPaths = 32;
  // The limit counts positions, not kept paths, so an empty path among the first 32 uses up a
  // place.
  for (int i = 0; i < std::min(report.degraded_blocked_paths_size(), kMaxDegradedPaths); ++i) {
    if (!report.degraded_blocked_paths(i).empty()) {
      out.degradedPaths.push_back(report.degraded_blocked_paths(i));
    }
  }
  return out;
}

// The object must be owned by a shared_ptr: posted work and replies reach it through
// weak_from_this(), and submitting the activation request calls shared_from_this(), which throws
// without such an owner.
std::shared_ptr<RealNetworkFlowProvider> RealNetworkFlowProvider::create(
    ProviderDependencies dependencies) {
  return std::shared_ptr<RealNetworkFlowProvider>(
      new RealNetworkFlowProvider(std::move(dependencies)));
}

RealNetworkFlowProvider::RealNetworkFlowProvider(ProviderDependencies dependencies)
    : deps_(std::move(dependencies)),
      identityResolver_(deps_.identitySystem ? deps_.identitySystem
                                             : std::make_shared<LinuxIdentitySystem>()),
      pendingFlowEvents_(deps_.main->clock()) {
  if (!deps_.extensionBundle) deps_.extensionBundle = default_extension_bundle;
}

// Queued work holds the provider weakly: it does not keep the provider alive, and it is dropped if
// the provider is gone when its turn comes.
void RealNetworkFlowProvider::onMain(std::function<void(RealNetworkFlowProvider&)> work) {
  deps_.main->post([weak = weak_from_this(), work = std::move(work)] {
    if (auto self = weak.lock()) work(*self);
  });
}

// Drops work that belongs to a link no longer in use. The comparison is made when the work runs,
// not when it is posted, so a link replaced or let go of in between is caught; after stop()
// connection_ is empty and nothing matches.
void RealNetworkFlowProvider::onMainForLink(const std::weak_ptr<ExtensionLink>& link,
                                            std::function<void(RealNetworkFlowProvider&)> work) {
  onMain([link, work = std::move(work)](RealNetworkFlowProvider& self) {
    std::shared_ptr<ExtensionLink> current = link.lock();
    if (!current || current != self.connection_) return;
    work(self);
  });
}

// ---- status ----

void RealNetworkFlowProvider::setStatus(MonitoringStatus status) {
  status_ = std::move(status);
  logger_.info("Monitoring status: %{public}s — %{private}s", status_.title(), status_.guidance());
  if (onStatusChange_) onStatusChange_(status_);
  // Leaving the running state also withdraws the claim that the block list is enforced. Entering
  // it claims nothing: that waits for the filter's answer to sendBlockList().
  if (status_.kind != Kind::kRunning && onEnforcementChange_) onEnforcementChange_(false);
}

// ---- activation ----

std::optional<platform::Bundle> RealNetworkFlowProvider::extensionBundle() const {
  std::optional<platform::Bundle> bundle = deps_.extensionBundle();
  // The bundle source can be supplied from outside, so the identifier is checked here too; another
  // bundle counts as missing.
  if (!bundle || bundle->identifier() != kFilterBundleIdentifier) return std::nullopt;
  return bundle;
}

void RealNetworkFlowProvider::start(FlowCallback onFlow, ObservationCallback onObservation,
                                    StatusCallback onStatusChange) {
  onFlow_ = std::move(onFlow);
  onObservation_ = std::move(onObservation);
  onStatusChange_ = std::move(onStatusChange);
  // The callbacks are replaced even when monitoring already runs; only the activation is skipped.
  // In other states a new request takes the place of the pending one, whose replies are then
  // ignored.
  if (status_.kind == Kind::kRunning) return;
  beginActivation();
}

void RealNetworkFlowProvider::beginActivation() {
  // wantsMonitoring_ is the wish and extensionReady_ the fact. The filter is to be enabled only
  // when both hold, and finishSave() compares them with what was saved.
  wantsMonitoring_ = true;
  extensionReady_ = false;
  if (!extensionBundle()) {
    setStatus(MonitoringStatus::unavailable(reasonOf(kMissingExtensionText)));
    return;
  }
  setStatus(MonitoringStatus::of(Kind::kActivatingExtension));
  // Kept before it is submitted, because each reply is matched against this pointer.
  activationRequest_ = std::make_shared<ActivationRequest>(kFilterBundleIdentifier);
  deps_.extensionManager->submitRequest(
      activationRequest_, std::static_pointer_cast<ActivationDelegate>(shared_from_this()));
}

ReplacementAction RealNetworkFlowProvider::actionForReplacingExtension(const ActivationRequest&) {
  return kReplacementReplace;
}

void RealNetworkFlowProvider::requestNeedsUserApproval(
    const std::shared_ptr<ActivationRequest>& request) {
  onMain([request](RealNetworkFlowProvider& self) {
    // A request replaced by a later start() or cleared by stop() no longer matches, so its late
    // reply changes nothing.
    if (request != self.activationRequest_) return;
    if (self.wantsMonitoring_) self.setStatus(MonitoringStatus::of(Kind::kAwaitingUserApproval));
  });
}

void RealNetworkFlowProvider::requestDidFinish(const std::shared_ptr<ActivationRequest>& request,
                                               int64_t result) {
  onMain([request, result](RealNetworkFlowProvider& self) {
    if (request != self.activationRequest_) return;
    // Cleared first, so a second reply to the same request is ignored.
    self.activationRequest_.reset();
    if (!self.wantsMonitoring_) {
      self.setStatus(MonitoringStatus::of(Kind::kStopped));
    } else if (result == kActivationCompleted) {
      self.didActivateExtension();
    } else if (result == kActivationWillCompleteAfterReboot) {
      self.setStatus(MonitoringStatus::unavailable(reasonOf(kRebootText)));
    } else {
      self.setStatus(MonitoringStatus::unavailable(activationResultMessage(result)));
    }
  });
}

void RealNetworkFlowProvider::requestDidFail(const std::shared_ptr<ActivationRequest>& request,
                                             const PlatformError& error) {
  onMain([request, error](RealNetworkFlowProvider& self) {
    if (request != self.activationRequest_) return;
    self.activationRequest_.reset();
    self.logger_.error(
        "Starting the network filter service failed: %{public}s#%{public}ld %{private}s",
        error.domain, error.code, error.description);
    // The wish to monitor stays set, and start() can try again because it returns early only while
    // running.
    self.setStatus(MonitoringStatus::unavailable(activationFailureMessage(error)));
  });
}

void RealNetworkFlowProvider::didActivateExtension() {
  if (!wantsMonitoring_) return;
  // Set before the preferences are updated, since the load reply works out from this flag whether
  // to enable the filter.
  extensionReady_ = true;
  setStatus(MonitoringStatus::of(Kind::kEnablingFilter));
  updateContentFilter();
}

// ---- content-filter preferences ----

void RealNetworkFlowProvider::updateContentFilter() {
  // One load and save cycle runs at a time, so two cannot overwrite each other's settings. A call
  // made meanwhile is not lost: finishSave() compares the flags with what was saved and starts
  // another cycle if they differ.
  if (updatingPreferences_) return;
  updatingPreferences_ = true;
  std::weak_ptr<RealNetworkFlowProvider> weak = weak_from_this();
  deps_.preferences->load([weak](std::optional<FilterPreferences> loaded,
                                 std::optional<PlatformError> error) {
    auto self = weak.lock();
    if (!self) return;
    self->onMain([loaded = std::move(loaded), error](RealNetworkFlowProvider& self) {
      if (error || !loaded) {
        // Releases the cycle, as no save follows that would do so; without this later updates
        // would return at once.
        self.updatingPreferences_ = false;
        const std::string description = error ? error->description : std::string();
        self.setStatus(MonitoringStatus::unavailable(reasonOf(kPreferencesReadText, description)));
        return;
      }
      FilterPreferences preferences = *loaded;
      // Read when the load is answered, not when it was asked for: a stop() made while the load is
      // under way already makes this save a disabling one.
      const bool enable = self.wantsMonitoring_ && self.extensionReady_;
      if (enable) {
        // Starts from the stored configuration, so fields not set here keep their values. A
        // disabling save leaves the configuration as loaded and only turns the enabled flag off.
        FilterProviderConfiguration configuration =
            preferences.providerConfiguration.value_or(FilterProviderConfiguration{});
        configuration.filterSockets = true;
        configuration.filterPackets = false;
        configuration.filterDataProviderBundleIdentifier = kFilterBundleIdentifier;
        preferences.providerConfiguration = configuration;
        preferences.localizedDescription = kFilterDescription;
      }
      preferences.enabled = enable;
      std::weak_ptr<RealNetworkFlowProvider> weak_self = self.weak_from_this();
      // The saved value travels with the reply, because the flags may change again before the save
      // is done.
      self.deps_.preferences->save(preferences, [weak_self,
                                                 enable](std::optional<PlatformError> e) {
        if (auto me = weak_self.lock()) {
          me->onMain([enable, e](RealNetworkFlowProvider& self) { self.finishSave(enable, e); });
        }
      });
    });
  });
}

// Compares what was saved with what is wanted by now. If stop() comes during an enabling save, its
// own update returns early; here the wish is gone while enable is true, so a second cycle saves
// the filter disabled, and only its reply sets the stopped status.
void RealNetworkFlowProvider::finishSave(bool enable, std::optional<PlatformError> error) {
  updatingPreferences_ = false;
  const bool wants = wantsMonitoring_;
  const bool ready = extensionReady_;
  if (wants && enable == ready && !error) {
    // With enable false and the extension not ready there is nothing to do yet:
    // didActivateExtension() starts the next update.
    if (enable) connectToExtension();
    return;
  }
  // This and the next case come before any error is reported: the outcome of an outdated save does
  // not matter, since the settings are written again.
  if (wants && enable != ready) {
    updateContentFilter();
    return;
  }
  if (!wants && enable) {
    updateContentFilter();
    return;
  }
  if (!wants && !enable && !error) {
    setStatus(MonitoringStatus::of(Kind::kStopped));
    return;
  }
  // Only a save that still matched the wish and failed gets here, so the error is set.
  const PlatformError e = error.value_or(PlatformError{});
  logger_.error("Updating the network filter's settings failed: %{public}s#%{public}ld %{private}s",
                e.domain, e.code, e.description);
  setStatus(MonitoringStatus::unavailable(contentFilterFailureMessage(e)));
}

// ---- stopping ----

void RealNetworkFlowProvider::stop() {
  wantsMonitoring_ = false;
  if (connection_) {
    // The link leaves connection_ before it is invalidated, so its own invalidated handler no
    // longer matches and cannot report a lost connection. The local pointer keeps it alive through
    // the call.
    std::shared_ptr<ExtensionLink> old = std::move(connection_);
    connection_.reset();
    old->invalidate();
  }
  // With the request and the ready flag cleared, late activation replies are ignored and the
  // update below saves the filter disabled. The stopped status follows from finishSave().
  activationRequest_.reset();
  extensionReady_ = false;
  updateContentFilter();
}

// ---- connection, registration, block list ----

void RealNetworkFlowProvider::connectToExtension() {
  if (!wantsMonitoring_) return;
  std::optional<std::string> service;
  if (std::optional<platform::Bundle> bundle = extensionBundle()) {
    const platform::PlistValue* ne = bundle->info_value({"NetworkExtension"});
    const platform::PlistDict* dict = ne ? ne->as_dict() : nullptr;
    if (dict && !dict->empty()) {
      auto it = dict->find("NEMachServiceName");
      // A missing entry or one that is not a string leaves the service unset and ends in the
      // configuration status below.
      if (it != dict->end() && it->second.as_string()) service = *it->second.as_string();
    }
  }
  if (!service) {
    setStatus(MonitoringStatus::unavailable(reasonOf(kServiceConfigurationText)));
    return;
  }
  setStatus(MonitoringStatus::of(Kind::kConnectingToProvider));
  std::shared_ptr<ExtensionLink> link = deps_.connector->makeLink(*service);
  std::optional<std::string> requirement =
      deps_.peerRequirement ? deps_.peerRequirement(kFilterBundleIdentifier) : std::nullopt;
  // Having no requirement ends the attempt just as a refused one does, and it must be settled
  // before resume(), when messages can begin to flow.
  if (!requirement || !link->setCodeSigningRequirement(*requirement)) {
    setStatus(MonitoringStatus::unavailable(reasonOf(kAuthenticationText)));
    return;  // the link is dropped without being resumed
  }
  std::weak_ptr<RealNetworkFlowProvider> weak = weak_from_this();
  // The link is given the handlers, so they refer to it weakly; a strong pointer inside them could
  // keep the link alive through itself.
  std::weak_ptr<ExtensionLink> weak_link = link;
  ExtensionLinkHandlers handlers;
  // The three receive handlers run on the thread the message arrives on and do their own posting,
  // so events enter the queue in their order of arrival.
  handlers.receiveFlowEvent = [weak](std::string m) {
    if (auto self = weak.lock()) self->receiveFlowEvent(std::move(m));
  };
  handlers.receiveObservation = [weak](std::string m) {
    if (auto self = weak.lock()) self->receiveObservation(std::move(m));
  };
  handlers.receiveEnforcementReport = [weak](std::string m) {
    if (auto self = weak.lock()) self->receiveEnforcementReport(std::move(m));
  };
  handlers.invalidated = [weak, weak_link] {
    auto self = weak.lock();
    if (!self) return;
    self->onMainForLink(weak_link, [](RealNetworkFlowProvider& self) {
      if (!self.wantsMonitoring_) return;
      // The link has already ended by itself, so it is only let go of here; the interrupted case
      // below has to invalidate it as well.
      self.connection_.reset();
      self.setStatus(MonitoringStatus::unavailable(reasonOf(kInvalidatedText)));
    });
  };
  handlers.interrupted = [weak, weak_link] {
    auto self = weak.lock();
    if (!self) return;
    self->onMainForLink(weak_link, [](RealNetworkFlowProvider& self) {
      if (!self.wantsMonitoring_) return;
      std::shared_ptr<ExtensionLink> old = std::move(self.connection_);
      self.connection_.reset();
      old->invalidate();
      self.setStatus(MonitoringStatus::unavailable(reasonOf(kInterruptedText)));
    });
  };
  // The handlers are in place before resume(), so the first message already finds them.
  link->setHandlers(std::move(handlers));
  link->resume();
  // Work the handlers post for this link is compared with connection_ on the main thread, after
  // this method has returned, and so finds the link set.
  connection_ = link;
  // The filter's missed total is counted per connection, so the first report on this link sets a
  // new starting point.
  missedFlowEventsSeen_.reset();
  if (!link->hasProviderProxy()) {
    setStatus(MonitoringStatus::unavailable(reasonOf(kProxyText)));
    return;
  }
  registerWithExtension(link, true);
}

// Serves the first registration and each later request for the list of open flows, which the
// filter sends after a registration. `first` decides whether the answer changes the status or, for
// a repeat, only logs a refusal.
void RealNetworkFlowProvider::registerWithExtension(const std::shared_ptr<ExtensionLink>& link,
                                                    bool first) {
  std::weak_ptr<RealNetworkFlowProvider> weak = weak_from_this();
  std::weak_ptr<ExtensionLink> weak_link = link;
  link->registerApp(
      [weak, weak_link, first](bool accepted) {
        auto self = weak.lock();
        if (!self) return;
        // The mark goes in line with the events on this thread: what arrives after it is
        // what the filter sends from this registration on, its list of open flows included.
        // A link already let go of sends nothing more.
        if (accepted && !weak_link.expired() &&
            self->pendingFlowEvents_.appendMark(PendingFlowEvents::Mark::kRegistered)) {
          self->onMain([](RealNetworkFlowProvider& self) { self.drainFlowEvents(); });
        }
        self->onMainForLink(weak_link, [accepted, first](RealNetworkFlowProvider& self) {
          if (!self.wantsMonitoring_) return;
          if (!first) {
            if (!accepted) self.logger_.error("The filter refused to send its open flows again");
            return;
          }
          if (accepted) {
            // The running status comes first: sendBlockList() reports the list as not held in any
            // other status. Flows tracked before this moment did not arm the relisting, so it is
            // armed here.
            self.setStatus(MonitoringStatus::of(Kind::kRunning));
            self.sendBlockList();
            self.scheduleOpenFlowsRelisting();
          } else {
            self.setStatus(MonitoringStatus::unavailable(reasonOf(kRegistrationRefusedText)));
          }
        });
      },
      [weak, weak_link](const PlatformError& error) {
        auto self = weak.lock();
        if (!self) return;
        self->onMainForLink(weak_link, [error](RealNetworkFlowProvider& self) {
          if (!self.wantsMonitoring_) return;
          // A failed call costs the connection on a repeated registration too, unlike a refusal,
          // which leaves it running.
          std::shared_ptr<ExtensionLink> old = std::move(self.connection_);
          self.connection_.reset();
          old->invalidate();
          self.setStatus(
              MonitoringStatus::unavailable(reasonOf(kConnectFailedText, error.description)));
        });
      });
}

void RealNetworkFlowProvider::updateBlockList(std::vector<std::string> paths) {
  // Replaces the whole list. It is kept even while nothing is connected and goes out once a
  // registration is accepted.
  blockList_ = std::move(paths);
  sendBlockList();
}

// Sends the kept list and reports whether it is enforced: false at once when it cannot be sent,
// otherwise whatever the filter answers.
void RealNetworkFlowProvider::sendBlockList() {
  auto report = [this](bool held) {
    if (onEnforcementChange_) onEnforcementChange_(held);
  };
  if (status_.kind != Kind::kRunning || !connection_) {
    report(false);
    return;
  }
  velk::macos::v1::EnforcementPolicy policy;
  // An empty list is sent as well, as a policy without paths.
  for (const std::string& path : blockList_) policy.add_blocked_executable_paths(path);
  std::string bytes;
  // The limit applies to the encoded size, so the length of the paths counts and not only their
  // number. Over it nothing is sent, not even a part of the list.
  if (!policy.SerializeToString(&bytes) || bytes.size() > kMaxMessageBytes) {
    logger_.error(
        "Block list of %{public}ld programs could not be encoded within %{public}ld bytes",
        static_cast<int64_t>(blockList_.size()), static_cast<int64_t>(kMaxMessageBytes));
    report(false);
    return;
  }
  if (!connection_->hasProviderProxy()) {
    report(false);
    return;
  }
  std::weak_ptr<RealNetworkFlowProvider> weak = weak_from_this();
  std::weak_ptr<ExtensionLink> weak_link = connection_;
  connection_->applyEnforcementPolicy(
      std::move(bytes),
      [weak, weak_link](bool accepted) {
        auto self = weak.lock();
        if (!self) return;
        self->onMainForLink(weak_link, [accepted](RealNetworkFlowProvider& self) {
          // The status is looked at again because it may have changed between sending and answer,
          // with the link still the same.
          const bool held = accepted && self.status_.kind == Kind::kRunning;
          if (self.onEnforcementChange_) self.onEnforcementChange_(held);
        });
      },
      [weak, weak_link](const PlatformError& error) {
        auto self = weak.lock();
        if (!self) return;
        self->onMainForLink(weak_link, [error](RealNetworkFlowProvider& self) {
          self.logger_.error("Failed to send the block list: %{public}s#%{public}ld %{private}s",
                             error.domain, error.code, error.description);
          if (self.onEnforcementChange_) self.onEnforcementChange_(false);
        });
      });
}

// ---- flow events ----

void RealNetworkFlowProvider::receiveFlowEvent(std::string message) {
  if (message.size() > kMaxMessageBytes) return;
  // Runs on the arriving thread and touches only the queue. The queue's result tells whether a
  // drain must be posted, and one drain takes many events.
  if (pendingFlowEvents_.append(std::move(message))) {
    onMain([](RealNetworkFlowProvider& self) { self.drainFlowEvents(); });
  }
}

// Takes at most kDrainBatch events in one go and posts itself again for the rest, so other main
// thread work gets its turn. While a batch is in flight it does nothing, as the notice that the
// batch was taken drains again.
void RealNetworkFlowProvider::drainFlowEvents() {
  // The batch handed over last is still being taken: the events wait in the bounded queue (and
  // are counted there when it overflows), never downstream. Its taking drains again.
  if (batchInFlight_) return;
  if (!heldFlows_.empty()) {
    // What an earlier drain made beyond one batch goes before anything newer.
    handOverHeldFlows();
    reportBacklog();
    // Without a batch callback the held flows went out one by one and no notice will come, so the
    // next drain is posted here.
    if (!batchInFlight_) onMain([](RealNetworkFlowProvider& self) { self.drainFlowEvents(); });
    return;
  }
  PendingFlowEvents::Batch batch = pendingFlowEvents_.take(kDrainBatch);
  // Flows made here without an event of their own (closes after a list of open flows) wait
  // from now.
  takenArrival_ = batch.events.empty() ? deps_.main->clock().monotonic() : batch.oldestArrival;
  if (batch.dropped > 0) {
    // The count is unsigned while the callback and the log take a signed one, so it is capped
    // instead of turning negative.
    const auto count = static_cast<int64_t>(std::min<uint64_t>(batch.dropped, INT64_MAX));
    if (overloadOccurred(droppedLog_, batch.dropped)) {
      logger_.warning("Dropped %{public}ld flow events while the app was busy", count);
    }
    if (onFlowEventsDropped_) onFlowEventsDropped_(count);
    // The filter's list is wanted because a dropped event may have been a close.
    liveSetWanted_ = true;
    // A dropped event may be one of the list itself: the list proves nothing then.
    liveRoundSpoiled_ = true;
  }
  // While batch_ is set deliverFlow() collects into it; without a batch callback it stays empty
  // and flows go out singly.
  if (onFlowBatch_) batch_.emplace().reserve(batch.events.size());
  auto mark = batch.marks.begin();
  // Runs one step past the last event, so marks behind it are handled too. With three events, a
  // mark at 2 comes before the last event; a mark at 3 is handled when i is 3, and then the loop
  // ends.
  for (size_t i = 0; i <= batch.events.size(); ++i) {
    for (; mark != batch.marks.end() && mark->first == i; ++mark)
      handleMark(mark->second, batch.dropped > 0);
    if (i == batch.events.size()) break;
    velk::macos::v1::CapturedFlowEvent event;
    // A message that cannot be decoded is skipped alone; the rest of the batch goes on.
    if (!decode(event, batch.events[i])) continue;
    handleFlowEvent(event, batch.firstSeenMs.empty() ? 0 : batch.firstSeenMs[i]);
  }
  handOverBatch();
  reportBacklog();
  // The notice for the batch in flight starts the next drain, which also takes the held flows, so
  // nothing is posted here.
  if (batchInFlight_ || !heldFlows_.empty()) return;
  if (batch.remaining) {
    onMain([](RealNetworkFlowProvider& self) { self.drainFlowEvents(); });
    return;
  }
  // Reached only with the queue drained and nothing in flight. After a delivered batch that is a
  // later drain, one that finds no more to hand over.
  requestLiveFlowsWhenDue();
}

void RealNetworkFlowProvider::deliverFlow(const NetworkFlow& flow) {
  if (batch_) {
    batch_->push_back(flow);
  } else if (onFlowBatch_) {
    // A single flow carries no notice, so it does not count as a batch in flight.
    onFlowBatch_({flow}, nullptr);
  } else if (onFlow_) {
    onFlow_(flow);
  }
}

void RealNetworkFlowProvider::handOverBatch() {
  if (!batch_) return;
  std::vector<NetworkFlow> flows = std::move(*batch_);
  // Ends the collecting before anything is handed over, so a flow delivered later does not land in
  // the moved vector.
  batch_.reset();
  if (flows.empty() || !onFlowBatch_) return;
  // Closes made from the list of open flows come on top of the events, so a full drain can exceed
  // one batch. With 5 such closes after a full batch of flows, the last 5 are held, in order, for
  // the next turn.
  if (flows.size() > kDrainBatch) {
    // One core task takes one batch, as from the queue.
    heldFlows_.insert(heldFlows_.end(),
                      std::make_move_iterator(flows.begin() + static_cast<ptrdiff_t>(kDrainBatch)),
                      std::make_move_iterator(flows.end()));
    flows.resize(kDrainBatch);
  }
  sendBatch(std::move(flows));
}

void RealNetworkFlowProvider::handOverHeldFlows() {
  const size_t n = std::min(heldFlows_.size(), kDrainBatch);
  std::vector<NetworkFlow> flows(std::make_move_iterator(heldFlows_.begin()),
                                 std::make_move_iterator(heldFlows_.begin() + n));
  heldFlows_.erase(heldFlows_.begin(), heldFlows_.begin() + n);
  if (!onFlowBatch_) {
    // The batch callback was let go of meanwhile: the flows go one by one.
    if (onFlow_) {
      for (const NetworkFlow& flow : flows) onFlow_(flow);
    }
    return;
  }
  sendBatch(std::move(flows));
}

void RealNetworkFlowProvider::sendBatch(std::vector<NetworkFlow> flows) {
  // Set before the callback runs, because it may give its notice at once. The receiver must give
  // it in the end: until then no further drain takes events.
  batchInFlight_ = true;
  batchInFlightFlows_ = flows.size();
  std::weak_ptr<RealNetworkFlowProvider> weak = weak_from_this();
  // Only the notice of the batch in flight counts, once. The next drain is a task of its own,
  // also when the batch is taken at once: the main thread yields between batches.
  const uint64_t sequence = ++batchSequence_;
  onFlowBatch_(std::move(flows), [weak, sequence] {
    auto self = weak.lock();
    if (!self) return;
    self->onMain([sequence](RealNetworkFlowProvider& self) {
      // A notice given twice finds no batch in flight, or a later one with a higher number, and is
      // ignored.
      if (!self.batchInFlight_ || self.batchSequence_ != sequence) return;
      self.batchInFlight_ = false;
      // The drain tells how far behind now; the next batch has a second of its own.
      self.backlogRefresh_.cancel();
      self.backlogRefreshArmed_ = false;
      self.drainFlowEvents();
    });
  });
}

FlowIntakeBacklog RealNetworkFlowProvider::currentBacklog() const {
  const PendingFlowEvents::Waiting queued = pendingFlowEvents_.waiting();
  size_t waiting = queued.events;
  std::optional<platform::Nanos> oldest = queued.oldestArrival;
  // What was taken still waits until the core has taken it.
  if (batchInFlight_ || !heldFlows_.empty()) {
    // The sum runs over all three places: 40 queued events, a batch of 100 in flight and 10 held
    // flows make 150 waiting.
    waiting += (batchInFlight_ ? batchInFlightFlows_ : 0) + heldFlows_.size();
    if (!oldest || takenArrival_ < *oldest) oldest = takenArrival_;
  }
  FlowIntakeBacklog backlog;
  if (waiting == 0) return backlog;
  backlog.waitingEvents = static_cast<int64_t>(std::min<size_t>(waiting, INT64_MAX));
  const platform::Nanos now = deps_.main->clock().monotonic();
  // With no arrival time, or one that is not in the past, the lag stays 0.
  if (oldest && now > *oldest) {
    backlog.lagMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - *oldest).count();
  }
  return backlog;
}

void RealNetworkFlowProvider::refreshBacklogWhileInFlight() {
  // One timer at most, and only while a batch is out. Its report comes back through here and arms
  // the next one, so the reports repeat until the batch is taken.
  if (backlogRefreshArmed_ || !batchInFlight_) return;
  backlogRefreshArmed_ = true;
  backlogRefresh_ = deps_.main->post_after(kIntakeBacklogRefresh, [weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    self->backlogRefreshArmed_ = false;
    if (self->batchInFlight_) self->reportBacklog();
  });
}

void RealNetworkFlowProvider::reportBacklog() {
  // The core may hold the batch for long (one long task): the lag keeps growing meanwhile.
  refreshBacklogWhileInFlight();
  FlowIntakeBacklog backlog = currentBacklog();
  // Said while behind and once when caught up; a short wait is not being behind.
  const bool behind = backlog.lagMs >= kIntakeBehindMs;
  // Being on time is reported only as a change: after a report of being behind, one empty backlog
  // follows, then silence. While behind, each call reports the present numbers.
  if (!behind && !behind_) return;
  if (behind && !behind_) {
    if (overloadOccurred(behindLog_, 1)) {
      logger_.warning(
          "The flow intake is %{public}ld ms behind the filter (%{public}ld events waiting)",
          backlog.lagMs, backlog.waitingEvents);
    }
  }
  behind_ = behind;
  // Events waiting only briefly are reported as none, so caught up reads as zero.
  if (!behind) backlog = {};
  if (onFlowIntakeBacklog_) onFlowIntakeBacklog_(backlog);
}

void RealNetworkFlowProvider::requestLiveFlowsWhenDue() {
  // A dropped close may leave a flow open here for good: the filter's list of open flows,
  // sent after a registration, settles it once the backlog is gone. The list itself is a
  // burst of events, so under a lasting overload it is asked for only now and then.
  if (!liveSetWanted_ || !wantsMonitoring_ || status_.kind != Kind::kRunning || !connection_ ||
      liveRound_ || pendingFlowEvents_.size() > 0) {
    return;
  }
  const platform::Nanos now = deps_.main->clock().monotonic();
  // Asked too soon, the request is put off by the rest of the spacing: a quarter of it after the
  // last request, the timer waits the other three quarters. One timer is enough, as it checks all
  // the conditions again.
  if (liveSetAskedAt_ && now - *liveSetAskedAt_ < kLiveFlowsSpacing) {
    if (liveSetRetry_) return;
    liveSetRetry_ = true;
    deps_.main->post_after(*liveSetAskedAt_ + kLiveFlowsSpacing - now, [weak = weak_from_this()] {
      auto self = weak.lock();
      if (!self) return;
      self->liveSetRetry_ = false;
      self->requestLiveFlowsWhenDue();
    });
    return;
  }
  // Cleared before asking, so a drop during the new round can set it again.
  liveSetWanted_ = false;
  liveSetAskedAt_ = now;
  registerWithExtension(connection_, false);
}

void RealNetworkFlowProvider::scheduleOpenFlowsRelisting() {
  // Only while a flow is open: with none, nothing wakes the main thread.
  if (relistingArmed_ || openFlows_.empty()) return;
  relistingArmed_ = true;
  deps_.main->post_after(kOpenFlowsRelisting, [weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    self->relistingArmed_ = false;
    // Stopped or lost: the next running connection arms it again.
    if (!self->wantsMonitoring_ || self->status_.kind != Kind::kRunning) return;
    if (self->openFlows_.empty()) return;  // the next open flow arms it again
    // Asks for the list even though no drop was noticed. The request still keeps to the spacing
    // and may wait for a running round.
    self->liveSetWanted_ = true;
    self->requestLiveFlowsWhenDue();
    self->scheduleOpenFlowsRelisting();
  });
}

void RealNetworkFlowProvider::handleMark(PendingFlowEvents::Mark mark, bool droppedInBatch) {
  switch (mark) {
    case PendingFlowEvents::Mark::kRegistered:
      // From this mark to the end of the list, trackOpenFlow() collects the ids it hears of. A new
      // registration starts with an empty set, also when an earlier round never ended.
      liveRound_.emplace();
      // It is not known whether the drop came before or after the mark, so any drop in the batch
      // makes the round unusable.
      liveRoundSpoiled_ = droppedInBatch;
      break;
    case PendingFlowEvents::Mark::kLiveFlowsComplete:
      // An end without a registration before it has nothing to compare with and is ignored.
      if (!liveRound_) break;
      if (liveRoundSpoiled_) {
        liveSetWanted_ = true;  // ask again once drained
      } else {
        // Whole, and nothing dropped since the registration: whatever wanted a list has one.
        closeFlowsMissingFromLiveSet();
        liveSetWanted_ = false;
      }
      liveRound_.reset();
      break;
  }
}

// Closes the tracked flows that the round did not name: with A, B and C open and A and C heard of,
// B is closed. liveRound_ must be set and complete, or flows still open would be closed.
void RealNetworkFlowProvider::closeFlowsMissingFromLiveSet() {
  // The ids are collected first because entries are erased below, which must not happen to the
  // element a range loop stands on.
  std::vector<std::string> ended;
  for (const auto& [id, flow] : openFlows_) {
    if (!liveRound_->contains(id)) ended.push_back(id);
  }
  if (ended.empty()) return;
  logger_.info(ended.size() == 1 ? "Closing %{public}ld flow the filter no longer holds open"
                                 : "Closing %{public}ld flows the filter no longer holds open",
               static_cast<int64_t>(ended.size()));
  const Date now = Date::fromUnixMilliseconds(deps_.main->clock().wall_unix_ms());
  for (const std::string& id : ended) {
    auto found = openFlows_.find(id);
    if (found == openFlows_.end()) continue;
    // The flow as last heard of, program included, only ended.
    NetworkFlow closed = std::move(found->second);
    openFlows_.erase(found);
    closed.state = ConnectionState::kClosed;
    closed.observationEventKind = velk::v1::FLOW_EVENT_KIND_CLOSED;
    // The close is not dated before the flow's last event, even if the clock is behind that
    // event's time.
    if (closed.timestamp.secondsSince1970 < now.secondsSince1970) closed.timestamp = now;
    deliverFlow(closed);
  }
}

// Keeps the last state of each flow not yet ended, so that a close made from the list can be built
// from it.
void RealNetworkFlowProvider::trackOpenFlow(const NetworkFlow& flow) {
  std::string id = uuidString(flow.id);
  if (flow.state == ConnectionState::kClosed || flow.state == ConnectionState::kFailed) {
    openFlows_.erase(id);
    return;
  }
  auto found = openFlows_.find(id);
  if (found != openFlows_.end()) {
    // At the limit known flows are still updated, but new ones are not tracked. They are delivered
    // all the same; only the list can no longer close them.
    found->second = flow;
  } else if (openFlows_.size() < kMaxTrackedOpenFlows) {
    openFlows_.emplace(id, flow);
    // Before the connection runs nothing is armed, as an accepted first registration does that.
    if (status_.kind == Kind::kRunning) scheduleOpenFlowsRelisting();
  } else {
    return;
  }
  // Any event heard during a round shows its flow to be alive, whether it belongs to the list or
  // is an ordinary one.
  if (liveRound_) liveRound_->insert(std::move(id));
}

// Takes in flows stored as open, which may have ended unnoticed; the filter's list decides. Called
// before the connection runs, it leaves only the wish for a list, which the list of the first
// registration can meet.
void RealNetworkFlowProvider::rememberOpenFlows(const std::vector<NetworkFlow>& flows) {
  bool any = false;
  for (const NetworkFlow& flow : flows) {
    if (flow.state == ConnectionState::kClosed || flow.state == ConnectionState::kFailed) continue;
    if (openFlows_.size() >= kMaxTrackedOpenFlows) break;
    // What this run has heard of is newer than what was stored.
    any = openFlows_.try_emplace(uuidString(flow.id), flow).second || any;
  }
  // If all the flows were known or ended, no list is needed on their account.
  if (!any) return;
  liveSetWanted_ = true;
  requestLiveFlowsWhenDue();
}

void RealNetworkFlowProvider::handleFlowEvent(const velk::macos::v1::CapturedFlowEvent& event,
                                              int64_t firstSeenMs) {
  // Events still queued when stop() was called end here.
  if (!wantsMonitoring_ || !isDeliverableFlowEvent(event)) return;
  ApplicationIdentity application = identity(event);
  std::optional<NetworkFlow> flow = networkFlowFromEvent(event, application);
  if (!flow) return;
  // Earlier events of the flow were merged into this one while they waited: the flow began
  // then, not now.
  if (firstSeenMs > 0 && firstSeenMs < event.timestamp_unix_ms()) {
    flow->firstSeen = Date::fromUnixMilliseconds(firstSeenMs);
  }
  // Tracked before it is delivered, so the flow is already known when a callback runs.
  trackOpenFlow(*flow);
  deliverFlow(*flow);
}

// Answers from the cache where it can. An exact attribution is kept as such; a weaker one is
// stored with the present time, which the lookup is given too.
ApplicationIdentity RealNetworkFlowProvider::identity(
    const velk::macos::v1::CapturedFlowEvent& event) {
  const IdentityKey key = IdentityKey::of(event);
  const auto now = deps_.main->clock().monotonic();
  if (const ApplicationIdentity* cached = identities_.value(key, now)) return *cached;
  ApplicationIdentity resolved =
      identityResolver_.resolve(key.app_audit_token, key.process_audit_token,
                                event.has_source_process() ? &event.source_process() : nullptr);
  if (resolved.attribution == AttributionQuality::kExact) {
    identities_.insert_exact(key, resolved);
  } else {
    identities_.insert_provisional(key, resolved, now);
  }
  return resolved;
}

// ---- reports and observations ----

void RealNetworkFlowProvider::receiveEnforcementReport(std::string message) {
  if (message.size() > kMaxMessageBytes) return;
  // The end of the filter's list of open flows must be seen in line with the events before it.
  velk::macos::v1::EnforcementReport report;
  // Decoded here on the arriving thread only to find the end of the list. Handled with the posted
  // report instead, that end could overtake events still in the queue and close flows the list
  // names.
  if (decode(report, message) && report.live_flows_complete() &&
      pendingFlowEvents_.appendMark(PendingFlowEvents::Mark::kLiveFlowsComplete)) {
    onMain([](RealNetworkFlowProvider& self) { self.drainFlowEvents(); });
  }
  // The report is posted whatever the check above found; bytes that do not decode are dropped by
  // the handler.
  onMain([message = std::move(message)](RealNetworkFlowProvider& self) {
    self.handleEnforcementReport(message);
  });
}

void RealNetworkFlowProvider::receiveObservation(std::string message) {
  if (message.size() > kMaxMessageBytes) return;
  onMain([message = std::move(message)](RealNetworkFlowProvider& self) {
    self.handleObservation(message);
  });
}

void RealNetworkFlowProvider::handleEnforcementReport(const std::string& message) {
  if (!wantsMonitoring_) return;
  velk::macos::v1::EnforcementReport decoded;
  if (!decode(decoded, message)) return;
  // Counted for each decoded report, whether or not anyone listens for the blocked flows.
  countMissedFlowEvents(decoded.missed_flow_events());
  std::optional<BlockedFlowReport> report = blockedFlowReportFromMessage(message);
  if (!report) return;
  if (onEnforcementReport_) onEnforcementReport_(*report);
}

void RealNetworkFlowProvider::countMissedFlowEvents(uint64_t total) {
  // The filter's total runs from its own start; the first report of a connection only sets
  // where this connection's count begins (it comes at registration), and a smaller total
  // means the filter started anew.
  if (!missedFlowEventsSeen_ || total < *missedFlowEventsSeen_) {
    // Noted before the next line fills the value. Totals of 10, 14 and 3 give nothing, then 4,
    // then 3: the last is below 14, so counting begins again from 0.
    const bool first = !missedFlowEventsSeen_;
    missedFlowEventsSeen_ = first ? total : 0;
    if (first) return;
  }
  const uint64_t missed = total - *missedFlowEventsSeen_;
  missedFlowEventsSeen_ = total;
  if (missed == 0) return;
  const auto count = static_cast<int64_t>(std::min<uint64_t>(missed, INT64_MAX));
  if (overloadOccurred(missedLog_, missed)) {
    logger_.warning("The filter missed %{public}ld flow events", count);
  }
  // Uses the same callback as events dropped in the app's own queue, so the receiver sees both as
  // losses.
  if (onFlowEventsDropped_) onFlowEventsDropped_(count);
}

// Returns whether the caller is to log this occurrence itself. The others are left to the summary
// that the timer armed here flushes.
bool RealNetworkFlowProvider::overloadOccurred(platform::SummaryLog& log, uint64_t count) {
  const bool first = log.occurred(deps_.main->clock().monotonic(), count);
  armOverloadFlush();
  return first;
}

// The flush timer goes by this list, so a summary log left out of it would not be flushed.
std::array<platform::SummaryLog*, 3> RealNetworkFlowProvider::overloadLogs() {
  return {&droppedLog_, &missedLog_, &behindLog_};
}

// One timer serves all the logs and is set for the earliest due time. With none due no timer runs,
// and the next occurrence arms it.
void RealNetworkFlowProvider::armOverloadFlush() {
  if (overloadFlushArmed_) return;
  std::optional<platform::Nanos> due;
  for (const platform::SummaryLog* log : overloadLogs()) {
    if (const auto at = log->due(); at && (!due || *at < *due)) due = at;
  }
  if (!due) return;
  overloadFlushArmed_ = true;
  const platform::Nanos now = deps_.main->clock().monotonic();
  overloadFlush_ = deps_.main->post_after(
      *due > now ? *due - now : platform::Nanos{0}, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        self->overloadFlushArmed_ = false;
        const platform::Nanos at = self->deps_.main->clock().monotonic();
        for (platform::SummaryLog* log : self->overloadLogs()) log->flush(at);
        // Logs that fall due later still wait, so the timer is set again until none is left.
        self->armOverloadFlush();
      });
}

void RealNetworkFlowProvider::handleObservation(const std::string& message) {
  if (!wantsMonitoring_) return;
  velk::v1::ObservationEnvelope envelope;
  if (!decode(envelope, message)) return;
  // The decoding only tests that the message is well formed; the receiver gets the original bytes.
  if (onObservation_) onObservation_(message);
}

}  // namespace velk::app::collection
