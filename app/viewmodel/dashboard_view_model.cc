#include "app/viewmodel/dashboard_view_model.h"

#include <algorithm>
#include <array>

#include "app/model/localization.h"

namespace velk::app::viewmodel {

namespace {

constexpr int64_t kBytesPerMegabyte = 1'048'576;

}  // namespace

std::optional<CollectionSetupPhase> setupPhaseFor(const MonitoringStatus& status) {
  using K = MonitoringStatus::Kind;
  switch (status.kind) {
    case K::kStopped:
      return CollectionSetupPhase::kStopped;
    case K::kActivatingExtension:
      return CollectionSetupPhase::kActivatingExtension;
    case K::kAwaitingUserApproval:
      return CollectionSetupPhase::kAwaitingExtensionApproval;
    case K::kEnablingFilter:
      return CollectionSetupPhase::kEnablingFilter;
    case K::kConnectingToProvider:
      return CollectionSetupPhase::kConnecting;
    case K::kRunning:
      return CollectionSetupPhase::kRunning;
    case K::kUnavailable:
      return std::nullopt;
  }
  return std::nullopt;
}

int64_t storedDatabaseLimitMB(const platform::Settings& defaults) {
  const int64_t stored = defaults.integer(kDatabaseLimitKey).value_or(0);
  constexpr std::array<int64_t, 5> kAllowed{20, 50, 100, 200, 500};
  return std::find(kAllowed.begin(), kAllowed.end(), stored) != kAllowed.end()
             ? stored
             : kDefaultStorageLimitMB;
}

bool startMonitoringRequested(const std::vector<std::string>& arguments) {
  return std::find(arguments.begin(), arguments.end(), kStartMonitoringArgument) != arguments.end();
}

std::vector<std::string> sortedBlockList(const std::vector<BlockedProgram>& programs) {
  std::vector<std::string> paths;
  paths.reserve(programs.size());
  for (const BlockedProgram& program : programs) paths.push_back(program.executablePath);
  // std::string compares by unsigned bytes through char_traits: UTF-8 byte order.
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::vector<DetectionRule> visibleRules(const std::vector<DetectionRule>& rules) {
  std::vector<DetectionRule> shown;
  shown.reserve(rules.size());
  for (const DetectionRule& rule : rules) {
    const auto* skipped = std::get_if<DetectionRule::Skipped>(&rule.state);
    if (!skipped) {
      shown.push_back(rule);
      continue;
    }
    std::optional<std::vector<std::string>> remaining =
        DetectionRule::filterMissingCapabilities(skipped->missingCapabilities);
    if (!remaining) continue;
    DetectionRule kept = rule;
    kept.state = DetectionRule::Skipped{std::move(*remaining)};
    shown.push_back(std::move(kept));
  }
  return shown;
}

std::shared_ptr<DashboardViewModel> DashboardViewModel::create(Dependencies dependencies) {
  std::shared_ptr<DashboardViewModel> model(new DashboardViewModel(std::move(dependencies)));
  // With a core and a stored limit other than the default, the core is told; the published
  // limit changes only once the core has accepted it.
  const int64_t stored = storedDatabaseLimitMB(*model->deps_.defaults);
  if (model->core_ && stored != kDefaultStorageLimitMB) model->setStorageLimit(stored);
  model->openLocationDatabases();
  model->wireProviderCallbacks();
  return model;
}

DashboardViewModel::DashboardViewModel(Dependencies dependencies)
    : deps_(std::move(dependencies)),
      device_(deps_.device),
      provider_(deps_.provider),
      core_(deps_.core),
      ai_(deps_.ai ? deps_.ai : std::make_shared<UnconfiguredAiCoordinator>()),
      coreInitializationError_(deps_.core ? std::nullopt : deps_.coreInitializationError),
      hostInventory_(deps_.inventory) {
  // A stored value of another type counts as missing.
  locationAutoUpdate_ = deps_.defaults->boolean(kLocationAutoUpdateKey).value_or(true);
  locationLastChecked_ = deps_.defaults->date(kLocationLastCheckedKey);
}

DashboardViewModel::~DashboardViewModel() = default;

void DashboardViewModel::notify(DashboardProperty property) {
  if (observer_) observer_(property);
}

template <class T>
void DashboardViewModel::publish(T& field, T value, DashboardProperty property) {
  if (field == value) return;
  field = std::move(value);
  notify(property);
}

void DashboardViewModel::wireProviderCallbacks() {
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
    if (__builtin_add_overflow(self->droppedFlowEvents_, count, &total)) {
      total = count > 0 ? INT64_MAX : INT64_MIN;
    }
    self->publish(self->droppedFlowEvents_, total, DashboardProperty::kDroppedFlowEvents);
  };
}

std::string DashboardViewModel::missingCoreText() const {
  if (coreInitializationError_) return *coreInitializationError_;
  return localize("Velk Core 初始化失败。");
}

void DashboardViewModel::setMonitoringStatus(MonitoringStatus status) {
  publish(monitoringStatus_, std::move(status), DashboardProperty::kMonitoringStatus);
  if (std::optional<CollectionSetupPhase> phase = setupPhaseFor(monitoringStatus_)) {
    publish(setupPhase_, *phase, DashboardProperty::kSetupPhase);
  }
}

std::function<void(Result<CoreSnapshotProjection>)> DashboardViewModel::resultHandler(
    bool stopOnFailure) {
  std::weak_ptr<DashboardViewModel> weak = weak_from_this();
  return [weak, stopOnFailure](Result<CoreSnapshotProjection> result) {
    if (auto self = weak.lock()) self->handleCoreResult(result, stopOnFailure);
  };
}

void DashboardViewModel::refreshSnapshot() {
  if (!core_) {
    setMonitoringStatus(MonitoringStatus::unavailable(missingCoreText()));
    return;
  }
  core_->loadSnapshot(resultHandler(false));
}

void DashboardViewModel::autoStartMonitoring(bool requested) {
  if (monitoringStatus_.kind != MonitoringStatus::Kind::kStopped) return;
  const bool paused = deps_.defaults->boolean(kCollectionPausedByUserKey).value_or(false);
  if (requested) {
    startMonitoring();
    return;
  }
  const bool installed = deps_.installedInApplications && deps_.installedInApplications();
  if (!paused && installed) startMonitoring();
}

void DashboardViewModel::startMonitoring() {
  deps_.defaults->set(kCollectionPausedByUserKey, false);
  if (isMonitoring_) return;
  if (!core_) {
    setMonitoringStatus(MonitoringStatus::unavailable(missingCoreText()));
    return;
  }
  publish(coreFailure_, std::optional<std::string>(), DashboardProperty::kCoreFailure);
  core_->setPaused(false, resultHandler(true));

  std::weak_ptr<DashboardViewModel> weak = weak_from_this();
  hostInventory_->start([weak](const std::string& bytes) {
    // Called on the inventory queue: the work moves to the main thread first.
    if (auto self = weak.lock()) self->ingestHostInventory(bytes);
  });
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
  deps_.defaults->set(kCollectionPausedByUserKey, true);
  // The geolocation worker is not part of this build: nothing runs that would need cancelling.
  provider_->stop();
  hostInventory_->stop();
  publish(isMonitoring_, false, DashboardProperty::kIsMonitoring);
  if (core_) core_->setPaused(true, resultHandler(false));
}

void DashboardViewModel::handleCoreResult(const Result<CoreSnapshotProjection>& result,
                                          bool stopOnFailure) {
  if (result.ok()) {
    apply(result.value());
    return;
  }
  const ClientError& error = result.error();
  logger_.error("Velk Core operation failed: %{public}s %{private}s", coreErrorCode(error),
                coreErrorDetail(error));
  const std::string description = localizedDescription(error);
  if (stopOnFailure) {
    publish(coreFailure_, std::optional<std::string>(description), DashboardProperty::kCoreFailure);
    provider_->stop();
    hostInventory_->stop();
    publish(isMonitoring_, false, DashboardProperty::kIsMonitoring);
  }
  setMonitoringStatus(MonitoringStatus::unavailable(description));
}

void DashboardViewModel::ingestFlow(const NetworkFlow& flow) {
  if (!core_) return;
  core_->ingest(flow, resultHandler(true));
  // Destination lookups wait for the location databases, which this build does not open.
}

void DashboardViewModel::ingestObservation(const std::string& bytes) {
  if (!core_) return;
  core_->ingestObservation(bytes, resultHandler(true));
}

void DashboardViewModel::ingestHostInventory(const std::string& bytes) {
  std::weak_ptr<DashboardViewModel> weak = weak_from_this();
  deps_.main->post([weak, bytes] {
    auto self = weak.lock();
    if (!self || !self->core_) return;
    self->core_->ingestObservation(bytes, [weak](Result<CoreSnapshotProjection> result) {
      auto inner = weak.lock();
      if (!inner) return;
      if (result.ok()) {
        inner->apply(result.value());
        return;
      }
      inner->logger_.error("Velk Core could not process a host inventory: %{public}s %{private}s",
                           coreErrorCode(result.error()), coreErrorDetail(result.error()));
    });
  });
}

void DashboardViewModel::monitoringStatusChanged(const MonitoringStatus& status) {
  if (status.kind == MonitoringStatus::Kind::kStopped && coreFailure_) {
    setMonitoringStatus(MonitoringStatus::unavailable(*coreFailure_));
  } else {
    setMonitoringStatus(status);
  }
  publish(isMonitoring_, status.kind == MonitoringStatus::Kind::kRunning,
          DashboardProperty::kIsMonitoring);
  if (status.kind != MonitoringStatus::Kind::kRunning) {
    publish(blockedFlowReport_, std::optional<BlockedFlowReport>(),
            DashboardProperty::kBlockedFlowReport);
  }
}

void DashboardViewModel::apply(const CoreSnapshotProjection& projection) {
  // 1. Flows, with the locations already known for their destinations.
  std::vector<NetworkFlow> flows = projection.flows;
  for (NetworkFlow& flow : flows) {
    auto cached = geolocationsByIPAddress_.find(flow.destination.ipAddress);
    if (cached == geolocationsByIPAddress_.end()) continue;
    flow.destination.countryCode = cached->second.countryCode;
    flow.destination.autonomousSystemNumber = cached->second.autonomousSystemNumber;
    flow.destination.geolocation = cached->second;
  }
  publish(flows_, std::move(flows), DashboardProperty::kFlows);

  // 2. The location cache keeps only current destinations once it has grown past its bound.
  if (geolocationsByIPAddress_.size() > kGeolocationCacheBound) {
    std::set<std::string> current;
    for (const NetworkFlow& flow : flows_) current.insert(flow.destination.ipAddress);
    std::erase_if(geolocationsByIPAddress_,
                  [&](const auto& entry) { return !current.contains(entry.first); });
    std::erase_if(requestedIPAddresses_,
                  [&](const std::string& address) { return !current.contains(address); });
  }
  // 3. Lookups of new destinations need open location databases; this build opens none.

  // 4.
  publish(fileActivities_, projection.fileActivities, DashboardProperty::kFileActivities);
  publish(fileNetworkCorrelations_, projection.correlations,
          DashboardProperty::kFileNetworkCorrelations);
  publish(findings_, projection.findings, DashboardProperty::kFindings);
  publish(coreCapabilities_, projection.capabilities, DashboardProperty::kCoreCapabilities);
  // 5.
  publish(rules_, visibleRules(projection.rules), DashboardProperty::kRules);
  // 6.
  publish(blockedPrograms_, projection.blockedPrograms, DashboardProperty::kBlockedPrograms);
  publish(trustedBehaviors_, projection.trustedBehaviors, DashboardProperty::kTrustedBehaviors);
  publish(ingestDiagnostics_, projection.ingestDiagnostics, DashboardProperty::kIngestDiagnostics);
  publish(storageStatus_, projection.storage, DashboardProperty::kStorageStatus);
  // 7. Application summaries belong to the summaries work, not part of this build.

  // 8. The block list goes to the filter client when its sorted form changed, and always
  // with the first snapshot, even empty.
  std::vector<std::string> blockList = sortedBlockList(blockedPrograms_);
  if (!sentBlockList_ || *sentBlockList_ != blockList) {
    sentBlockList_ = blockList;
    provider_->updateBlockList(std::move(blockList));
  }
  // 9. Alerts belong to the finding alert centre, not part of this build.
}

void DashboardViewModel::setStorageLimit(int64_t megabytes) {
  if (!core_) {
    publish(
        storageLimitError_,
        std::optional<std::string>(coreInitializationError_ ? *coreInitializationError_
                                                            : localize("本地 Velk Core 不可用。")),
        DashboardProperty::kStorageLimitError);
    return;
  }
  // Only the five offered limits reach here; the product cannot overflow.
  const uint64_t bytes = static_cast<uint64_t>(std::max<int64_t>(megabytes, 0)) *
                         static_cast<uint64_t>(kBytesPerMegabyte);
  std::weak_ptr<DashboardViewModel> weak = weak_from_this();
  core_->setDatabaseLimit(bytes, [weak, megabytes](Result<CoreSnapshotProjection> result) {
    auto self = weak.lock();
    if (!self) return;
    if (!result.ok()) {
      self->logger_.error("Storage limit update failed: %{public}s %{private}s",
                          coreErrorCode(result.error()), coreErrorDetail(result.error()));
      self->publish(self->storageLimitError_,
                    std::optional<std::string>(localizedDescription(result.error())),
                    DashboardProperty::kStorageLimitError);
      return;
    }
    self->deps_.defaults->set(kDatabaseLimitKey, megabytes);
    self->publish(self->storageLimit_, megabytes, DashboardProperty::kStorageLimit);
    self->publish(self->storageLimitError_, std::optional<std::string>(),
                  DashboardProperty::kStorageLimitError);
    self->apply(result.value());
  });
}

void DashboardViewModel::openLocationDatabases() {
  // No location-database updater is part of this build, so there is never a pair to open.
  publish(locationDatabase_, LocationDatabaseState{LocationDatabaseState::Kind::kMissing, {}},
          DashboardProperty::kLocationDatabase);
}

std::vector<CollectionSetupStep> DashboardViewModel::setupSteps() const {
  const bool installed = deps_.installedInApplications && deps_.installedInApplications();
  return CollectionSetupStep::steps(
      setupPhase_, monitoringStatus_.kind == MonitoringStatus::Kind::kUnavailable, installed);
}

void DashboardViewModel::setSelectedSection(DashboardSection section) {
  publish(selectedSection_, section, DashboardProperty::kSelectedSection);
}

std::optional<std::string> DashboardViewModel::alertBannerFindingID() const {
  if (!alertBanner_) return std::nullopt;
  return alertBanner_->id;
}

void DashboardViewModel::setPresentedFindingID(std::optional<std::string> id) {
  publish(presentedFindingID_, std::move(id), DashboardProperty::kPresentedFindingID);
}

bool DashboardViewModel::hasPresentedFinding() const {
  if (!presentedFindingID_) return false;
  return std::any_of(findings_.begin(), findings_.end(),
                     [&](const SecurityFinding& f) { return f.id == *presentedFindingID_; });
}

void DashboardViewModel::dismissAlertBanner() {
  publish(alertBanner_, std::optional<SecurityFinding>(), DashboardProperty::kAlertBanner);
}

}  // namespace velk::app::viewmodel
