/*
 * Holds the dashboard's published state and turns core snapshots, provider callbacks and user
 * actions into changes that are told to one observer. Core results come back through
 * resultHandler() to apply(), which spreads a snapshot over flows, findings, rules, the filter's
 * block list and alerts. Services write back through the nested Hosts adapter. Long walks over the
 * flows can run on workers, which read immutable shared lists and post their results to the main
 * executor, where generation counters drop outdated ones. attachServices() has to run before
 * monitoring starts or a snapshot is applied, since both use the attached services.
 */
#include "app/viewmodel/dashboard_view_model.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "app/model/localization.h"
#include "platform/exec/executor.h"

namespace velk::app::viewmodel {

// What the services write back, kept apart from the view model's own operations (the
// decisions' host publishes a storage limit; the view model's setStorageLimit asks the core).
class DashboardViewModel::Hosts final : public services::DecisionHost,
                                        public services::AlertBannerHost,
                                        public services::GeolocationHost {
 public:
  // The model owns this object through hosts_, so the reference stays valid for as long as the
  // adapter exists.
  explicit Hosts(DashboardViewModel& model) : m_(model) {}

  // Decisions.
  void setDecisionError(services::DecisionError which, std::optional<std::string> text) override {
    // A fixed text replaces whatever maker was kept for this error. If the maker stayed, the next
    // language change would bring the old error back.
    m_.errorTexts_.erase(which);
    publishDecisionError(which, std::move(text));
  }
  void setDecisionError(services::DecisionError which, std::function<std::string()> text) override {
    // The maker is run before it is moved into the map, because a moved-from function can no
    // longer be relied on to hold its target.
    std::string now = text();
    m_.errorTexts_[which] = std::move(text);
    publishDecisionError(which, std::move(now));
  }
  // Leaves errorTexts_ untouched, so remakeErrorTexts() can call it while iterating over that map.
  void publishDecisionError(services::DecisionError which, std::optional<std::string> text) {
    switch (which) {
      case services::DecisionError::kBlock:
        return m_.publish(m_.blockUpdateError_, std::move(text),
                          DashboardProperty::kBlockUpdateError);
      case services::DecisionError::kTrust:
        return m_.publish(m_.trustUpdateError_, std::move(text),
                          DashboardProperty::kTrustUpdateError);
      case services::DecisionError::kRule:
        return m_.publish(m_.ruleUpdateError_, std::move(text),
                          DashboardProperty::kRuleUpdateError);
      case services::DecisionError::kStorageLimit:
        return m_.publish(m_.storageLimitError_, std::move(text),
                          DashboardProperty::kStorageLimitError);
    }
  }
  void apply(const CoreSnapshotProjection& projection) override { m_.apply(projection); }
  void handleCoreResult(const services::SnapshotResult& result, bool stop_on_failure) override {
    m_.handleCoreResult(result, stop_on_failure);
  }
  std::optional<std::string> coreInitializationError() const override {
    return m_.coreInitializationError_;
  }
  void setStorageLimit(int64_t megabytes) override {
    // Publishes a limit without asking the core for it. Calling the model's own setStorageLimit()
    // here would send the request round again.
    m_.publish(m_.storageLimit_, megabytes, DashboardProperty::kStorageLimit);
  }
  void forgetGeolocations() override { m_.geolocation_->forgetAll(); }
  void clearPublishedLists() override { m_.clearPublishedLists(); }

  // The banner.
  void setAlertBanner(std::optional<SecurityFinding> finding) override {
    m_.publish(m_.alertBanner_, std::move(finding), DashboardProperty::kAlertBanner);
  }
  void setNotificationAuthorization(
      const services::NotificationAuthorization& authorization) override {
    // The cause is told with the flag, also when only the cause changed.
    const bool causeChanged = m_.notificationAuthorization_ != authorization;
    // Stored only after the comparison above, which needs the previous authorization.
    m_.notificationAuthorization_ = authorization;
    // Compared as an optional, an unset flag differs from false, so a first answer of "not
    // allowed" is still told. A repeated answer with the same flag and the same cause returns
    // without a notification.
    if (m_.notificationsAllowed_ != std::optional<bool>(authorization.allowed)) {
      m_.notificationsAllowed_ = authorization.allowed;
    } else if (!causeChanged) {
      return;
    }
    m_.notify(DashboardProperty::kNotificationsAllowed);
  }
  void presentFinding(const std::string& finding_id) override {
    // The section changes first, so an observer told of the presented finding already sees the
    // findings section selected.
    m_.setSelectedSection(DashboardSection::kFindings);
    m_.setPresentedFindingID(finding_id);
  }

  // The geolocation worker.
  const std::vector<NetworkFlow>& flows() const override { return *m_.flows_; }
  void publishFlows(std::vector<NetworkFlow> flows) override {
    // The programs' own lists carry the new locations too.
    if (m_.publishFlows(std::move(flows))) m_.recomputeSummaries();
  }

 private:
  DashboardViewModel& m_;
};

// The model has to be owned by a shared_ptr, since its callbacks are built on weak_from_this().
// That gives nothing usable inside the constructor, which is why the provider is wired later, in
// attachServices().
std::shared_ptr<DashboardViewModel> DashboardViewModel::create(Dependencies dependencies) {
  return std::shared_ptr<DashboardViewModel>(new DashboardViewModel(std::move(dependencies)));
}

services::DecisionHost& DashboardViewModel::decisionHost() { return *hosts_; }
services::AlertBannerHost& DashboardViewModel::alertBannerHost() { return *hosts_; }
services::GeolocationHost& DashboardViewModel::geolocationHost() { return *hosts_; }

void DashboardViewModel::attachServices(Services services) {
  // All services are moved in before the steps below use them: setStorageLimit() goes through
  // decisions_, and the provider's flow callbacks reach geolocation_.
  notifications_ = std::move(services.notifications);
  decisions_ = std::move(services.decisions);
  alertCenter_ = std::move(services.alertCenter);
  banner_ = std::move(services.banner);
  geolocation_ = std::move(services.geolocation);
  inventorySink_ = std::move(services.inventorySink);
  // With a core and a stored limit other than the default, the core is told; the published
  // limit changes only once the core has accepted it.
  const int64_t stored = storedDatabaseLimitMB(*deps_.defaults);
  // A stored 200 is sent to the core. A stored 50, a missing value or one that is not allowed,
  // such as 75, reads as 50 and sends nothing.
  if (core_ && stored != kDefaultStorageLimitMB) setStorageLimit(stored);
  openLocationDatabases();
  wireProviderCallbacks();
}

DashboardViewModel::DashboardViewModel(Dependencies dependencies)
    : deps_(std::move(dependencies)),
      device_(deps_.device),
      provider_(deps_.provider),
      core_(deps_.core),
      coreInitializationError_(deps_.core ? std::nullopt : deps_.coreInitializationError),
      hostInventory_(deps_.inventory),
      locationUpdater_(deps_.locationUpdater),
      summaryOrder_(deps_.summaryLocale),
      hosts_(std::make_unique<Hosts>(*this)) {
  // A stored value of another type counts as missing.
  locationAutoUpdate_ = deps_.defaults->boolean(kLocationAutoUpdateKey).value_or(true);
  locationLastChecked_ = deps_.defaults->date(kLocationLastCheckedKey);
  // The language changes in the effective-language cell before the setting is stored: the
  // error texts are made again from their errors, in the new language, at once.
  languageObservation_ = deps_.defaults->observe([this](const std::string& key) {
    // The callback holds a bare `this`, so it must not run once the model is gone. Changes to
    // other keys are ignored.
    if (key == kAppLanguageDefaultsKey) remakeErrorTexts();
  });
}

void DashboardViewModel::remakeErrorTexts() {
  // Only errors that were set with a maker are in this map. One set as a fixed text keeps the
  // language it was written in.
  for (const auto& [which, text] : errorTexts_) hosts_->publishDecisionError(which, text());
  // The core's last failure, where it still shows: the failure line and the unavailable status.
  if (!coreFailureError_) return;
  // The previous text is taken out while the new one goes in. It identifies this failure below: a
  // line or status showing some other text is left alone.
  const std::string before =
      std::exchange(coreFailureText_, localizedDescription(*coreFailureError_));
  if (coreFailure_ == before) {
    publish(coreFailure_, std::optional<std::string>(coreFailureText_),
            DashboardProperty::kCoreFailure);
  }
  if (monitoringStatus_.kind == MonitoringStatus::Kind::kUnavailable &&
      monitoringStatus_.reasonText() == before) {
    // An unavailable status has no set-up phase, so this changes the reason shown and leaves the
    // checklist as it is.
    setMonitoringStatus(MonitoringStatus::unavailable(coreFailureText_));
  }
}

// Defined in this file because hosts_ is a unique_ptr to Hosts, and its deleter needs the complete
// type.
DashboardViewModel::~DashboardViewModel() = default;

void DashboardViewModel::notify(DashboardProperty property) {
  if (observer_) observer_(property);
}

bool DashboardViewModel::publishFindings(std::vector<SecurityFinding> findings) {
  // Runs before the comparison, so a snapshot that differs only by having lost an application
  // counts as unchanged.
  keepKnownApplications(findings, *findings_);
  if (*findings_ == findings) return false;
  // A new list replaces the old one and the old one is never edited, because a summary pass on a
  // worker may still be reading it.
  findings_ = std::make_shared<const std::vector<SecurityFinding>>(std::move(findings));
  notify(DashboardProperty::kFindings);
  return true;
}

// Carries an application over from the earlier finding with the same ID when the new one arrives
// with the unknown identity. If "a" was published for program X and comes back unknown, it keeps
// X; if it comes back with program Y, Y stands. No other field is carried over.
void DashboardViewModel::keepKnownApplications(std::vector<SecurityFinding>& findings,
                                               const std::vector<SecurityFinding>& previous) {
  const std::optional<std::string> unknown = unknownApplicationIdentity().stableID;
  std::unordered_map<std::string_view, const SecurityFinding*> known;
  for (SecurityFinding& finding : findings) {
    if (finding.application.stableID != unknown) continue;
    // The lookup table is built only when the first unknown application turns up, so a usual
    // refresh doesn't pay for it. Its keys are views into the IDs of `previous`, which must not
    // change while the table is in use. With duplicate IDs the first finding wins.
    if (known.empty()) {
      for (const SecurityFinding& before : previous) {
        if (before.application.stableID != unknown) known.emplace(before.id, &before);
      }
      // No earlier finding had a known application, so none of the remaining ones could be filled
      // in either.
      if (known.empty()) return;
    }
    const auto it = known.find(finding.id);
    if (it != known.end()) finding.application = it->second->application;
  }
}

// Returns whether the list changed, so that a caller can skip the work that depends on it. The
// comparison is by value, flow by flow. As with the findings, the old list lives on for the
// workers that hold it.
bool DashboardViewModel::publishFlows(std::vector<NetworkFlow> flows) {
  if (*flows_ == flows) return false;
  flows_ = std::make_shared<const std::vector<NetworkFlow>>(std::move(flows));
  notify(DashboardProperty::kFlows);
  return true;
}

void DashboardViewModel::wireProviderCallbacks() {
  // The provider's callbacks hold the model weakly: they neither keep it alive nor reach it after
  // it has been destroyed.
  std::weak_ptr<DashboardViewModel> weak = weak_from_this();
  provider_->onEnforcementChange() = [weak](bool active) {
    if (auto self = weak.lock())
      self->publish(self->enforcementActive_, active, DashboardProperty::kEnforcementActive);
  };
  provider_->onEnforcementReport() = [weak](const BlockedFlowReport& report) {
    if (auto self = weak.lock()) {
      self->publish(self->blockedFlowReport_, std::optional<BlockedFlowReport>(report),
                    DashboardProperty::kBlockedFlowReport);
    }
  };
  provider_->onFlowEventsDropped() = [weak](int64_t count) {
    auto self = weak.lock();
    if (!self || count == 0) return;
    // Saturating: the count is never reset while the application runs.
    int64_t total = 0;
    // The builtin reports an overflow instead of letting it become undefined behaviour. With the
    // total at INT64_MAX - 1, a count of 5 gives INT64_MAX.
    if (__builtin_add_overflow(self->droppedFlowEvents_, count, &total)) {
      // An addition can only overflow in the direction of the number added, so the sign of `count`
      // picks the bound.
      total = count > 0 ? INT64_MAX : INT64_MIN;
    }
    self->publish(self->droppedFlowEvents_, total, DashboardProperty::kDroppedFlowEvents);
  };
  provider_->onFlowIntakeBacklog() = [weak](const collection::FlowIntakeBacklog& backlog) {
    if (auto self = weak.lock()) {
      self->publish(self->flowIntakeBacklog_, backlog, DashboardProperty::kFlowIntakeBacklog);
    }
  };
  // Flows reach the core a drained batch at a time, and the intake drains the next batch only
  // once the core has taken this one: the intake's bounded queue is the one place they wait.
  provider_->onFlowBatch() = [weak](std::vector<NetworkFlow> flows, std::function<void()> taken) {
    auto self = weak.lock();
    if (!self) return;
    self->ingestFlows(std::move(flows), std::move(taken));
  };
}

// Meant for the case without a core: the constructor keeps an initialization error only when no
// core was given. The general text is used when no reason came with it.
std::string DashboardViewModel::missingCoreText() const {
  if (coreInitializationError_) return *coreInitializationError_;
  return localize("Velk Core 初始化失败。");
}

void DashboardViewModel::setMonitoringStatus(MonitoringStatus status) {
  publish(monitoringStatus_, std::move(status), DashboardProperty::kMonitoringStatus);
  // Read from the member, because `status` has been moved from. For an unavailable status the
  // block is skipped, so the checklist stays at the step that was reached.
  if (std::optional<CollectionSetupPhase> phase = setupPhaseFor(monitoringStatus_)) {
    // A pause keeps what the last start learned of the filter; any other phase tells anew.
    if (*phase != CollectionSetupPhase::kStopped) {
      // Set before the phase is published, since setupSteps() reads both and an observer may call
      // it from the notification.
      filterStarted_ = CollectionSetupStep::pastFilterStep(*phase);
    }
    publish(setupPhase_, *phase, DashboardProperty::kSetupPhase);
  }
}

// Makes the callback handed to the core with each request. `stopOnFailure` is true for starting
// and for ingesting, where an error ends collection. It is false for loading a snapshot and for
// pausing, where an error only changes the status.
std::function<void(Result<CoreSnapshotProjection>)> DashboardViewModel::resultHandler(
    bool stopOnFailure) {
  std::weak_ptr<DashboardViewModel> weak = weak_from_this();
  return [weak, stopOnFailure](Result<CoreSnapshotProjection> result) {
    auto self = weak.lock();
    if (!self) return;
    // The snapshot is this handler's own: its lists move into the published state.
    if (result.ok()) return self->apply(std::move(result).value());
    self->handleCoreResult(result, stopOnFailure);
  };
}

void DashboardViewModel::refreshSnapshot() {
  if (!core_) {
    setMonitoringStatus(MonitoringStatus::unavailable(missingCoreText()));
    return;
  }
  // A failed load makes the status unavailable but does not stop the provider or the inventory
  // timers.
  core_->loadSnapshot(resultHandler(false));
}

void DashboardViewModel::autoStartMonitoring(bool requested) {
  // Acts only from the stopped state, so a start under way, a running collection or a reported
  // failure is left as it is.
  if (monitoringStatus_.kind != MonitoringStatus::Kind::kStopped) return;
  const bool paused = deps_.defaults->boolean(kCollectionPausedByUserKey).value_or(false);
  // The launch request overrides both the stored pause and the installation check.
  // startMonitoring() then clears the stored pause, so the choice also holds for later launches.
  if (requested) {
    startMonitoring();
    return;
  }
  // Without an installation check the application counts as not installed, and nothing starts by
  // itself.
  const bool installed = deps_.installedInApplications && deps_.installedInApplications();
  if (!paused && installed) startMonitoring();
}

void DashboardViewModel::startMonitoring() {
  // Stored before the early returns below: the wish to collect is remembered even when collection
  // already runs or there is no core.
  deps_.defaults->set(kCollectionPausedByUserKey, false);
  // This flag turns true in monitoringStatusChanged(), once the provider reports that it is
  // running, and not in this method.
  if (isMonitoring_) return;
  if (!core_) {
    setMonitoringStatus(MonitoringStatus::unavailable(missingCoreText()));
    return;
  }
  // An old failure has to go before the new start. Otherwise monitoringStatusChanged() would show
  // the next stopped status as unavailable, with the old reason.
  publish(coreFailure_, std::optional<std::string>(), DashboardProperty::kCoreFailure);
  // If the core refuses to resume, the handler stops the provider and the inventory timers again.
  core_->setPaused(false, resultHandler(true));

  // The sink is called on the inventory queue and moves the work to the main thread itself.
  hostInventory_->start(inventorySink_->sink());
  std::weak_ptr<DashboardViewModel> weak = weak_from_this();
  provider_->start(
      [weak](const NetworkFlow& flow) {
        if (auto self = weak.lock()) self->ingestFlow(flow);
      },
      [weak](const std::string& bytes) {
        if (auto self = weak.lock()) self->ingestObservation(bytes);
      },
      [weak](const MonitoringStatus& status) {
        if (auto self = weak.lock()) self->monitoringStatusChanged(status);
      });
}

void DashboardViewModel::stopMonitoring() {
  // Keeps the next launch from starting collection by itself, unless the launch argument asks for
  // it.
  deps_.defaults->set(kCollectionPausedByUserKey, true);
  geolocation_->cancel();
  provider_->stop();
  hostInventory_->stop();
  publish(isMonitoring_, false, DashboardProperty::kIsMonitoring);
  // The sources are stopped before the core is asked to pause. Only the flag was published above;
  // the status follows from what the provider reports.
  if (core_) core_->setPaused(true, resultHandler(false));
}

void DashboardViewModel::handleCoreResult(const Result<CoreSnapshotProjection>& result,
                                          bool stopOnFailure) {
  if (result.ok()) {
    // The result is const here, so the projection is copied. resultHandler() avoids that copy by
    // moving a successful one straight into apply(), and sends only failures here.
    apply(result.value());
    return;
  }
  const ClientError& error = result.error();
  logger_.error("Velk Core operation failed: %{public}s %{private}s", coreErrorCode(error),
                coreErrorDetail(error));
  const std::string description = localizedDescription(error);
  // The error is kept beside its text: remakeErrorTexts() makes a new text from the error and uses
  // the old text to find where it is shown.
  coreFailureError_ = error;
  coreFailureText_ = description;
  if (stopOnFailure) {
    // Published before the provider is stopped. A stopped status that follows then finds
    // coreFailure_ set and is shown as unavailable with this reason.
    publish(coreFailure_, std::optional<std::string>(description), DashboardProperty::kCoreFailure);
    provider_->stop();
    hostInventory_->stop();
    publish(isMonitoring_, false, DashboardProperty::kIsMonitoring);
  }
  // Set last, so the reason also replaces any status the provider reported while it was being
  // stopped.
  setMonitoringStatus(MonitoringStatus::unavailable(description));
}

void DashboardViewModel::ingestFlow(const NetworkFlow& flow) {
  // Without a core the flow is dropped, and no lookup is made for its destination either.
  if (!core_) return;
  core_->ingest(flow, resultHandler(true));
  geolocation_->requestGeolocations(flow);
}

void DashboardViewModel::ingestFlows(std::vector<NetworkFlow> flows, std::function<void()> taken) {
  if (!core_) {
    // The batch is dropped, but the intake is still told that it was taken, because it waits for
    // that before draining the next one.
    if (taken) taken();
    return;
  }
  // The lookups come first, since the next statement moves the list into the core.
  for (const NetworkFlow& flow : flows) geolocation_->requestGeolocations(flow);
  core_->ingestFlows(std::move(flows), resultHandler(true), std::move(taken));
}

void DashboardViewModel::ingestObservation(const std::string& bytes) {
  if (!core_) return;
  core_->ingestObservation(bytes, resultHandler(true));
}

void DashboardViewModel::ingestHostInventory(const std::string& bytes) {
  // Takes the same path as bytes from the inventory timers, whose sink is this one.
  inventorySink_->sink()(bytes);
}

void DashboardViewModel::monitoringStatusChanged(const MonitoringStatus& status) {
  // After a core failure the provider's stop is a consequence, not the user's choice, so the
  // reason stays visible instead of a plain "stopped". startMonitoring() clears coreFailure_, and
  // from then on a stop shows as a stop.
  if (status.kind == MonitoringStatus::Kind::kStopped && coreFailure_) {
    setMonitoringStatus(MonitoringStatus::unavailable(*coreFailure_));
  } else {
    setMonitoringStatus(status);
  }
  // Uses the reported kind rather than the status published above, which may have been turned into
  // unavailable.
  publish(isMonitoring_, status.kind == MonitoringStatus::Kind::kRunning,
          DashboardProperty::kIsMonitoring);
  if (status.kind != MonitoringStatus::Kind::kRunning) {
    // The report describes blocking by a running filter, so any other status withdraws it.
    publish(blockedFlowReport_, std::optional<BlockedFlowReport>(),
            DashboardProperty::kBlockedFlowReport);
  }
}

// Takes the projection by value so its lists can move into the published state. The steps are
// numbered because later ones read what earlier ones published: the block list needs the blocked
// programs, and the alerts need the findings.
void DashboardViewModel::apply(CoreSnapshotProjection projection) {
  // The first snapshot holds the flows still open when the application last stopped: the
  // flow intake asks the filter which of them are still live and closes the others.
  if (!openFlowsHandedToIntake_) {
    openFlowsHandedToIntake_ = true;
    // Done once for each model, and before projection.flows is moved from below.
    provider_->rememberOpenFlows(projection.flows);
  }
  // Without a worker all steps finish before this method returns. With one, the findings and the
  // other lists of a snapshot can be published before its flows and summaries.
  if (deps_.flowWork == nullptr) {
    // 1. Flows, with the locations already known for their destinations.
    publishFlows(geolocation_->withKnownLocations(std::move(projection.flows)));
    // 2. The location cache keeps only current destinations once it has grown past its bound.
    geolocation_->thinCache(*flows_);
    // 3. Destinations still without a location are queued for lookup.
    requestGeolocationsForFlows();
  } else {
    // 1-3 walk every flow: on the flows' worker, which ends with the summaries (7).
    prepareFlows(std::make_shared<const std::vector<NetworkFlow>>(std::move(projection.flows)));
  }
  // 4.
  publish(fileActivities_, std::move(projection.fileActivities),
          DashboardProperty::kFileActivities);
  publish(fileNetworkCorrelations_, std::move(projection.correlations),
          DashboardProperty::kFileNetworkCorrelations);
  // A changed finding may list other connections, so the presented one's flows are checked again.
  // This doesn't wait for the summary pass.
  if (publishFindings(std::move(projection.findings))) preparePresentedFlows();
  publish(coreCapabilities_, std::move(projection.capabilities),
          DashboardProperty::kCoreCapabilities);
  // 5.
  publish(rules_, visibleRules(projection.rules), DashboardProperty::kRules);
  // 6.
  publish(blockedPrograms_, std::move(projection.blockedPrograms),
          DashboardProperty::kBlockedPrograms);
  publish(trustedBehaviors_, std::move(projection.trustedBehaviors),
          DashboardProperty::kTrustedBehaviors);
  publish(ingestDiagnostics_, std::move(projection.ingestDiagnostics),
          DashboardProperty::kIngestDiagnostics);
  publish(storageStatus_, std::move(projection.storage), DashboardProperty::kStorageStatus);
  // 7.
  if (deps_.flowWork == nullptr) recomputeSummaries();

  // 8. The block list goes to the filter client when its sorted form changed, and always
  // with the first snapshot, even empty.
  std::vector<std::string> blockList = sortedBlockList(blockedPrograms_);
  // An unset sentBlockList_ marks the first snapshot. Later, programs that only come in another
  // order give the same sorted list and are not sent again.
  if (!sentBlockList_ || *sentBlockList_ != blockList) {
    sentBlockList_ = blockList;
    provider_->updateBlockList(std::move(blockList));
  }
  // 9. New or escalated findings become alerts.
  raiseAlerts(alertCenter_->newOrEscalatedFindings(*findings_));
}

void DashboardViewModel::prepareFlows(std::shared_ptr<const std::vector<NetworkFlow>> snapshot) {
  // A newer snapshot or clearPublishedLists() raises the counter, and this pass then finds on its
  // return that its number is outdated.
  const uint64_t generation = ++flowGeneration_;
  // The worker reads only immutable lists: the snapshot, the known locations as they are
  // now and the published flows it compares with.
  struct Output {
    // Kept so the main thread can tell by the pointer whether the known locations were replaced
    // during the pass.
    std::shared_ptr<const services::KnownLocations> known;
    std::shared_ptr<const std::vector<NetworkFlow>> base;
    std::shared_ptr<const std::vector<NetworkFlow>> flows;  // null: the same as `base`
    std::vector<std::string> toLocate;
  };
  auto known = geolocation_->knownLocations();
  std::weak_ptr<DashboardViewModel> weak = weak_from_this();
  // Everything the worker needs is captured on the calling thread, including the flows published
  // now. The worker never reads a member of the model.
  deps_.flowWork->post([snapshot = std::move(snapshot), known = std::move(known), base = flows_,
                        main = deps_.main, weak = std::move(weak), generation]() mutable {
    auto output = std::make_shared<Output>();
    // Without a known location for any destination (loopback, or no database) the snapshot's
    // own list is the located one: no copy of every flow on each refresh.
    const bool locates =
        !known->empty() && std::any_of(snapshot->begin(), snapshot->end(), [&](const auto& flow) {
          return known->contains(flow.destination.ipAddress);
        });
    std::shared_ptr<const std::vector<NetworkFlow>> located =
        locates ? std::make_shared<const std::vector<NetworkFlow>>(
                      services::withKnownLocations(*snapshot, *known))
                : snapshot;
    // Collected from the located list, so the locations just filled in are taken into account.
    output->toLocate = services::addressesToLocate(*located);
    // The costly comparison happens on the worker. Leaving `flows` null tells the main thread that
    // the published list is already right.
    if (*located != *base) output->flows = std::move(located);
    output->known = std::move(known);
    output->base = std::move(base);
    main->post([weak = std::move(weak), generation, snapshot = std::move(snapshot),
                output = std::move(output)]() mutable {
      const std::shared_ptr<DashboardViewModel> self = weak.lock();
      // Everything from here on runs on the main executor, so no other change can come between the
      // checks and the publishing.
      if (!self || generation != self->flowGeneration_) return;
      // A location learned meanwhile would be lost with this list: the pass runs again.
      if (self->geolocation_->knownLocations() != output->known) {
        // The same snapshot goes round again with the newer locations and a new generation number.
        return self->prepareFlows(snapshot);
      }
      std::shared_ptr<const std::vector<NetworkFlow>> replaced;
      if (output->flows) {
        // No comparison is needed here, because the worker already found the lists different.
        replaced = std::exchange(self->flows_, output->flows);
        self->notify(DashboardProperty::kFlows);
      } else if (self->flows_ != output->base) {
        // The list compared with was replaced meanwhile; the snapshot's own goes in.
        replaced = std::exchange(self->flows_, output->base);
        self->notify(DashboardProperty::kFlows);
      }
      // The cache is thinned against the new list, so this has to follow the replacement of
      // flows_.
      self->geolocation_->thinCache(*self->flows_);
      self->geolocation_->requestAddresses(output->toLocate);
      // Runs even when the flows stayed the same: apply() has published new findings, trusted
      // behaviours and blocked programs, and the rows depend on those too.
      self->recomputeSummaries();
      // The lists this pass leaves behind are freed on the worker.
      platform::releaseOn(self->deps_.flowWork, std::move(snapshot));
      platform::releaseOn(self->deps_.flowWork, std::move(replaced));
      platform::releaseOn(self->deps_.flowWork, std::move(output));
    });
  });
}

void DashboardViewModel::requestGeolocationsForFlows() {
  for (const NetworkFlow& flow : *flows_) {
    // Flows that withKnownLocations() has already given a location need no lookup.
    if (!flow.destination.geolocation) geolocation_->requestGeolocations(flow);
  }
}

std::shared_ptr<const std::vector<NetworkFlow>> DashboardViewModel::applicationFlows(
    const ApplicationIdentity& application) const {
  // The result is never null, and a caller may keep it: a later pass puts another index in place
  // and leaves this list as it was.
  const auto it = applicationFlows_->find(application.id());
  if (it != applicationFlows_->end()) return it->second;
  // One empty list serves every program without flows, so two such results also compare equal by
  // pointer.
  static const auto none = std::make_shared<const std::vector<NetworkFlow>>();
  return none;
}

// Null means that no prepared list fits what is presented now, for instance while a worker is
// still making it. A list made for another finding or for older flows is not returned.
std::shared_ptr<const std::vector<NetworkFlow>> DashboardViewModel::presentedFindingFlows() const {
  // Comparing the pointer to the flow list is enough, because a changed list is always a new
  // object.
  if (!presentedFlows_ || !presentedFindingID_ ||
      presentedFlows_->findingID != *presentedFindingID_ || presentedFlows_->base != flows_) {
    return nullptr;
  }
  for (const SecurityFinding& finding : *findings_) {
    if (finding.id != *presentedFindingID_) continue;
    // A refresh can keep a finding's ID and still change its connections, which makes the prepared
    // list outdated.
    if (finding.connectionIDs != presentedFlows_->connectionIDs) return nullptr;
    return presentedFlows_->related;
  }
  return nullptr;
}

void DashboardViewModel::preparePresentedFlows() {
  const std::optional<SecurityFinding> finding = presentedFinding();
  if (!finding) {
    // Raising the counter also discards a pass under way, which would otherwise publish flows
    // although no finding is presented.
    ++presentedFlowsGeneration_;
    presentedFlows_.reset();
    return;
  }
  if (presentedFlows_ && presentedFlows_->findingID == finding->id &&
      presentedFlows_->connectionIDs == finding->connectionIDs && presentedFlows_->base == flows_) {
    return;
  }
  const uint64_t generation = ++presentedFlowsGeneration_;
  // Records what the list is made from, namely the finding's ID, its connections and the flow
  // list. presentedFindingFlows() checks these three; `related` is filled in afterwards.
  auto prepared = std::make_shared<PresentedFlows>(
      PresentedFlows{finding->id, finding->connectionIDs, flows_, nullptr});
  if (deps_.summaryWork == nullptr) {
    prepared->related = std::make_shared<const std::vector<NetworkFlow>>(
        services::relatedFlows(*finding, *prepared->base));
    presentedFlows_ = std::move(*prepared);
    notify(DashboardProperty::kPresentedFindingFlows);
    return;
  }
  // The worker walks every flow of its own copy of the list; only the newest pass publishes.
  std::weak_ptr<DashboardViewModel> weak = weak_from_this();
  // The finding is captured by copy and the flows through `prepared`, so the worker doesn't touch
  // findings_ or flows_.
  deps_.summaryWork->post([prepared, finding = *finding, main = deps_.main, weak, generation] {
    prepared->related = std::make_shared<const std::vector<NetworkFlow>>(
        services::relatedFlows(finding, *prepared->base));
    main->post([weak, generation, prepared] {
      const std::shared_ptr<DashboardViewModel> self = weak.lock();
      if (!self || generation != self->presentedFlowsGeneration_) return;
      // The worker finished writing before it posted this step, so the contents can be moved out
      // here.
      self->presentedFlows_ = std::move(*prepared);
      self->notify(DashboardProperty::kPresentedFindingFlows);
    });
  });
}

void DashboardViewModel::recomputeSummaries() {
  preparePresentedFlows();
  const uint64_t generation = ++summaryGeneration_;
  const bool forget = std::exchange(forgetRetained_, false);
  if (deps_.summaryWork == nullptr) {
    auto index = std::make_shared<const services::ApplicationFlowIndex>(
        services::indexFlowsByApplication(*flows_, applicationFlows_.get()));
    // Compared before the replacement, since afterwards the previous index may be gone.
    const bool sameFlows = services::sameApplicationFlows(*index, *applicationFlows_);
    applicationFlows_ = std::move(index);
    // The rows before are read in place: the new ones replace them only once made.
    const services::SummaryRetention retention{
        forget ? std::span<const services::ApplicationSummary>() : applicationSummaries_,
        selectedApplicationID_, blockedPrograms_};
    // The recomputation must stay the first operand. It updates the rows as it goes, and if
    // !sameFlows came first, a changed flow list would short-circuit it and leave the old rows in
    // place.
    if (services::recomputeApplicationSummaries(applicationSummaries_, *flows_, *findings_,
                                                trustedBehaviors_, summaryOrder_, retention) ||
        !sameFlows) {
      notify(DashboardProperty::kApplicationSummaries);
    }
    return;
  }
  // The worker reads its own copies: the published lists change on the main thread meanwhile.
  // Only the newest pass publishes, so the index published now is the one it builds on.
  struct Input {
    // Flows and findings are shared by pointer because their lists are never edited. The trusted
    // behaviours, rows and blocked programs below are plain members that can change, so they are
    // copied.
    std::shared_ptr<const std::vector<NetworkFlow>> flows;
    std::shared_ptr<const std::vector<SecurityFinding>> findings;
    std::vector<TrustedBehavior> trusted;
    std::shared_ptr<const services::ApplicationFlowIndex> previous;
    // What keeps a program listed without flows (see SummaryRetention).
    std::vector<services::ApplicationSummary> rowsBefore;
    std::optional<std::string> selected;
    std::vector<BlockedProgram> blocked;
  };
  auto input = std::make_shared<const Input>(
      Input{sharedFlows(), findings_, trustedBehaviors_, applicationFlows_,
            forget ? std::vector<services::ApplicationSummary>() : applicationSummaries_,
            selectedApplicationID_, blockedPrograms_});
  std::weak_ptr<DashboardViewModel> weak = weak_from_this();
  deps_.summaryWork->post([input, locale = deps_.summaryLocale, main = deps_.main, weak,
                           generation] {
    // A collator of the pass's own: one is never shared between threads.
    const services::SummaryOrder order(locale);
    auto rows = std::make_shared<const std::vector<services::ApplicationSummary>>(
        services::computeApplicationSummaries(
            *input->flows, *input->findings, input->trusted, order,
            services::SummaryRetention{input->rowsBefore, input->selected, input->blocked}));
    // The previous index is passed along so that programs whose flows didn't change can keep their
    // lists.
    auto index = std::make_shared<const services::ApplicationFlowIndex>(
        services::indexFlowsByApplication(*input->flows, input->previous.get()));
    main->post([weak = std::move(weak), generation, rows = std::move(rows),
                index = std::move(index)] {
      const std::shared_ptr<DashboardViewModel> self = weak.lock();
      // A newer pass has begun and will publish instead; this result is dropped.
      if (!self || generation != self->summaryGeneration_) return;
      // Unchanged programs kept their lists, so this compares pointers, not flows.
      const bool sameFlows = services::sameApplicationFlows(*index, *self->applicationFlows_);
      // The index replaced holds a copy of every flow: freed on the worker.
      platform::releaseOn(self->deps_.summaryWork, std::exchange(self->applicationFlows_, index));
      // One notification covers both the rows and the lists behind applicationFlows(), so it is
      // skipped only when neither changed.
      if (self->applicationSummaries_ == *rows && sameFlows) return;
      if (self->applicationSummaries_ != *rows) self->applicationSummaries_ = *rows;
      self->notify(DashboardProperty::kApplicationSummaries);
    });
  });
}

void DashboardViewModel::clearPublishedLists() {
  // A flow pass still on the worker holds the old snapshot. With the counter raised its result is
  // dropped and can't fill the cleared list again.
  ++flowGeneration_;
  publishFlows(std::vector<NetworkFlow>());
  publish(fileActivities_, std::vector<FileActivity>(), DashboardProperty::kFileActivities);
  publish(fileNetworkCorrelations_, std::vector<FileNetworkCorrelation>(),
          DashboardProperty::kFileNetworkCorrelations);
  publishFindings(std::vector<SecurityFinding>());
  publish(coreCapabilities_, CoreCapabilitySummary(), DashboardProperty::kCoreCapabilities);
  // Cleared data keeps no program listed for having been selected or seen before.
  forgetRetained_ = true;
  recomputeSummaries();
}

bool DashboardViewModel::isBlocked(const std::string& executablePath) const {
  // Compares exact paths with the last applied snapshot, so a block just requested counts only
  // once a snapshot contains it.
  return std::any_of(blockedPrograms_.begin(), blockedPrograms_.end(),
                     [&](const BlockedProgram& p) { return p.executablePath == executablePath; });
}

void DashboardViewModel::setBlocked(const std::string& executablePath, bool blocked,
                                    std::optional<std::string> ruleID) {
  // The lists are not changed here, and the same goes for the other requests handed to decisions_.
  // The service answers through Hosts, with a projection, a core result or an error text.
  decisions_->setBlocked(executablePath, blocked, std::move(ruleID));
}

void DashboardViewModel::setTrust(const std::string& ruleID, const TrustSubject& subject,
                                  bool trusted) {
  decisions_->setTrust(ruleID, subject, trusted);
}

void DashboardViewModel::trustFindings(const std::vector<SecurityFinding>& findings) {
  decisions_->trustFindings(findings);
}

void DashboardViewModel::updateRuleSetting(const std::string& ruleID, bool enabled,
                                           std::optional<RiskLevel> severityOverride,
                                           bool autoBlock) {
  decisions_->updateRuleSetting(ruleID, enabled, severityOverride, autoBlock);
}

void DashboardViewModel::handleRuleUpdateResult(const Result<CoreSnapshotProjection>& result) {
  decisions_->handleRuleUpdateResult(result);
}

void DashboardViewModel::clearLocalData() { decisions_->clearLocalData(); }

EnforcementState DashboardViewModel::enforcementState() const {
  // Derived on each call from two published values, so a change of either one can change the
  // answer.
  return services::enforcementState(enforcementActive_, monitoringStatus_);
}

void DashboardViewModel::raiseAlerts(const std::vector<SecurityFinding>& alerts) {
  alertCenter_->postAlerts(alerts);
  // The banner is given the alert centre's minimum level, so both judge the same findings by the
  // same threshold.
  banner_->raise(alerts, alertCenter_->minimumLevel());
}

void DashboardViewModel::openAlertedFinding(const std::string& findingID) {
  banner_->openAlertedFinding(findingID);
}

void DashboardViewModel::setStorageLimit(int64_t megabytes) {
  decisions_->setStorageLimit(megabytes);
}

std::vector<CollectionSetupStep> DashboardViewModel::setupSteps() const {
  const bool installed = deps_.installedInApplications && deps_.installedInApplications();
  // Unavailability is passed separately because setupPhase_ stays at the last step reached and
  // doesn't show it.
  return CollectionSetupStep::steps(setupPhase_,
                                    monitoringStatus_.kind == MonitoringStatus::Kind::kUnavailable,
                                    installed, filterStarted_);
}

void DashboardViewModel::setSelectedSection(DashboardSection section) {
  publish(selectedSection_, section, DashboardProperty::kSelectedSection);
}

void DashboardViewModel::setSelectedApplicationID(std::optional<std::string> id) {
  if (id == selectedApplicationID_) return;
  // A program listed only because it was selected goes once the user leaves it.
  bool leavesRetained = false;
  // Worked out before the new selection is published, while selectedApplicationID_ still names the
  // program being left.
  if (selectedApplicationID_) {
    for (const services::ApplicationSummary& summary : applicationSummaries_) {
      if (summary.id() == *selectedApplicationID_) {
        leavesRetained = services::isRetainedSummary(summary);
        break;
      }
    }
  }
  publish(selectedApplicationID_, std::move(id), DashboardProperty::kSelectedApplicationID);
  // Has to follow the publishing, because the pass reads selectedApplicationID_ to decide which
  // program to keep. Run earlier, it would keep the row that should go. For an ordinary row no
  // pass is needed.
  if (leavesRetained) recomputeSummaries();
}

// Gives a copy. The ID can be set while its finding is absent from the list; the result is then
// empty, and the finding shows again if a later snapshot brings it back.
std::optional<SecurityFinding> DashboardViewModel::presentedFinding() const {
  if (!presentedFindingID_) return std::nullopt;
  for (const SecurityFinding& finding : *findings_) {
    if (finding.id == *presentedFindingID_) return finding;
  }
  return std::nullopt;
}

std::optional<std::string> DashboardViewModel::alertBannerFindingID() const {
  if (!alertBanner_) return std::nullopt;
  return alertBanner_->id;
}

void DashboardViewModel::setPresentedFindingID(std::optional<std::string> id) {
  publish(presentedFindingID_, std::move(id), DashboardProperty::kPresentedFindingID);
  // Called after the ID has changed, since it looks up the finding by presentedFindingID_.
  preparePresentedFlows();
}

bool DashboardViewModel::hasPresentedFinding() const {
  if (!presentedFindingID_) return false;
  // The same lookup as presentedFinding(), without copying the finding.
  return std::any_of(findings_->begin(), findings_->end(),
                     [&](const SecurityFinding& f) { return f.id == *presentedFindingID_; });
}

void DashboardViewModel::dismissAlertBanner() { banner_->dismiss(); }

}  // namespace velk::app::viewmodel
