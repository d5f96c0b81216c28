#include "app/ai/ai_coordinator.h"

#include <algorithm>
#include <span>
#include <vector>

#include "app/model/localization.h"
#include "app/model/uuid.h"
#include "platform/log/logger.h"

namespace velk::app::ai {

struct PendingExchange {
  AiCoreRequest request;
  uint64_t generation = 0;
  std::function<void(AiCoordinator::QueryResult)> done;
  std::stop_token stop;
};

namespace {

velk::v1::AiStatus placeholderStatus() {
  velk::v1::AiStatus status;
  velk::v1::AiConfiguration* configuration = status.mutable_configuration();
  configuration->set_enabled(false);
  configuration->set_provider(velk::v1::AI_PROVIDER_VELK);
  configuration->set_endpoint(kAiMakerServiceOrigin);
  configuration->set_model_id("");
  configuration->set_daily_case_limit(20);
  configuration->set_daily_leads_enabled(true);
  return status;
}

AiFailure cancelled() { return AiFailure{AiFailure::Kind::cancelled, std::nullopt, {}}; }

AiFailure transport(AiTransportError error) {
  return AiFailure{AiFailure::Kind::transport, std::nullopt, error};
}

AiFailure fromSendFailure(const AiSendFailure& failure) {
  switch (failure.kind) {
    case AiSendFailure::Kind::transport: {
      AiFailure refused = transport(failure.error);
      refused.httpStatus = failure.httpStatus;
      return refused;
    }
    case AiSendFailure::Kind::cancelled:
      return cancelled();
    case AiSendFailure::Kind::timedOut:
      return AiFailure{AiFailure::Kind::network, std::nullopt, {}, AiNetworkReason::timedOut};
    case AiSendFailure::Kind::network:
      break;
  }
  return AiFailure{AiFailure::Kind::network, std::nullopt, {}, failure.reason};
}

const platform::Logger& aiLog() {
  static const platform::Logger* logger = new platform::Logger("org.velk", "AI");
  return *logger;
}

// libcurl's own words for a failed send go to the log only, beside the reason the user sees.
void logSendFailure(const AiSendFailure& failure) {
  if (failure.kind == AiSendFailure::Kind::cancelled) return;
  const std::string what = failure.kind == AiSendFailure::Kind::transport
                               ? std::string(aiTransportErrorName(failure.error))
                               : failure.detail;
  aiLog().notice("The request to the user's AI service failed: %{public}s (HTTP status %{public}s)",
                 what, std::to_string(failure.httpStatus));
}

}  // namespace

std::string AiFailure::code() const {
  switch (kind) {
    case Kind::core:
      return coreError ? coreErrorCode(*coreError) : std::string();
    case Kind::transport:
      return aiTransportErrorName(transport);
    case Kind::cancelled:
      return "cancelled";
    case Kind::network:
      return "network";
  }
  return {};
}

void AiSendTask::then(std::function<void(bool)> then) {
  if (value_) return then(*value_);
  then_.push_back(std::move(then));
}

void AiSendTask::end(bool value) {
  if (value_) return;
  value_ = value;
  std::vector<std::function<void(bool)>> waiting = std::move(then_);
  then_.clear();
  for (auto& then : waiting) then(value);
}

AiCoordinator::AiCoordinator(AiCoreClient* core, platform::Executor& main, SaveKey saveKey,
                             ReadKey readKey, AiCoordinatorEnvironment environment)
    : core_(core),
      main_(main),
      saveKey_(std::move(saveKey)),
      readKey_(std::move(readKey)),
      environment_(std::move(environment)),
      status_(placeholderStatus()),
      leads_(*this, {environment_.loadLeadsDay, environment_.saveLeadsDay}) {
  if (environment_.startBackgroundTasks) {
    std::weak_ptr<int> alive = alive_;
    main_.post([this, alive] {
      if (!alive.expired()) refresh();
    });
    leads_.schedule(platform::Nanos(0));
  }
}

AiCoordinator::~AiCoordinator() {
  leads_.stop();
  for (auto& [id, task] : requests_) task->cancel();
  if (remotePump_) remotePump_->cancel();
  if (retirementTask_) retirementTask_->request_stop();
}

void AiCoordinator::changed() {
  if (onChange_) onChange_();
}

std::string AiShownText::text() const {
  std::vector<FormatArg> filled(args.begin(), args.end());
  return format(localize(key), std::span<const FormatArg>(filled));
}

namespace {

constexpr std::string_view kGenericFailure = "AI 请求失败。本机检测继续正常工作。";

std::string_view keyForErrorCode(std::string_view code) {
  static constexpr std::pair<std::string_view, std::string_view> kTexts[] = {
      {"ai.service_unavailable", "Velk AI 服务暂不可用，可以选择自己的 AI 服务。"},
      {"ai.disabled", "请先在设置中开启 AI 风险识别。"},
      {"ai.invalid_case", "没有可供 AI 分析的新证据。"},
      {"ai.catalog_unavailable",
       "AI 公共目录不可用，无法分析。本机检测继续正常工作；请重新安装有效版本。"},
      {"ai.budget", "今天的 AI 分析额度已用完。"},
      {"ai.expired", "请求已过期，请重新预览。"},
      {"ai.invalid_request", "请检查服务地址、模型 ID 和分析设置。"},
  };
  for (const auto& [known, text] : kTexts) {
    if (code == known) return text;
  }
  return kGenericFailure;
}

AiShownText shown(std::string_view key) { return AiShownText{std::string(key), {}}; }

}  // namespace

std::string AiCoordinator::messageForErrorCode(std::string_view code) {
  return localize(keyForErrorCode(code));
}

std::string AiCoordinator::errorKeyForCode(std::string_view code) {
  return std::string(keyForErrorCode(code));
}

AiShownText AiCoordinator::textForFailure(const AiFailure& failure) {
  if (failure.kind == AiFailure::Kind::network) {
    switch (failure.networkReason) {
      case AiNetworkReason::hostNotFound:
        return shown("AI 请求失败：找不到服务地址中的主机。本机检测继续正常工作。");
      case AiNetworkReason::cannotConnect:
        return shown("AI 请求失败：无法连接到 AI 服务，请确认它正在运行。本机检测继续正常工作。");
      case AiNetworkReason::timedOut:
        return shown("AI 请求失败：AI 服务没有及时响应。本机检测继续正常工作。");
      case AiNetworkReason::secureChannel:
        return shown(
            "AI 请求失败：无法与 AI 服务建立安全连接（TLS 握手或证书校验失败）。本机检测继续正常"
            "工作。");
      case AiNetworkReason::other:
        break;
    }
    return shown(kGenericFailure);
  }
  if (failure.kind == AiFailure::Kind::transport && failure.httpStatus != 0) {
    std::string_view key = "AI 请求失败：AI 服务返回了 HTTP %@。本机检测继续正常工作。";
    if (failure.httpStatus == 401 || failure.httpStatus == 403) {
      key = "AI 请求失败：AI 服务拒绝了请求（HTTP %@），请检查 API Key。本机检测继续正常工作。";
    } else if (failure.httpStatus == 404) {
      key = "AI 请求失败：AI 服务没有这个地址（HTTP %@），请检查服务地址。本机检测继续正常工作。";
    } else if (failure.httpStatus == 429) {
      key = "AI 请求失败：AI 服务暂时限制了请求（HTTP %@），请稍后重试。本机检测继续正常工作。";
    }
    return AiShownText{std::string(key), {std::to_string(failure.httpStatus)}};
  }
  return shown(keyForErrorCode(failure.code()));
}

AiShownText AiCoordinator::textForKeyStoreFailure(const AiKeyStoreFailure& failure) {
  switch (failure.kind) {
    case AiKeyStoreFailure::Kind::noService:
      return shown("API Key 未能保存：桌面上没有运行密钥存储服务（Secret Service）。");
    case AiKeyStoreFailure::Kind::locked:
      return shown("API Key 未能保存：桌面的密钥存储已锁定，请解锁后重试。");
    case AiKeyStoreFailure::Kind::other:
      break;
  }
  return shown("API Key 未能保存：桌面的密钥存储出错。");
}

std::optional<std::string> AiCoordinator::error() const {
  if (!error_) return std::nullopt;
  return error_->text();
}

std::optional<std::string> AiCoordinator::retirementMessage() const {
  if (!retirementMessage_) return std::nullopt;
  return retirementMessage_->text();
}

bool AiCoordinator::current(const AiFailure& failure, uint64_t generation) const {
  return failure.kind != AiFailure::Kind::cancelled && generation == configurationGeneration_;
}

void AiCoordinator::publishError(const AiFailure& failure) {
  error_ = textForFailure(failure);
  changed();
}

void AiCoordinator::query(AiCoreRequest request, uint64_t generation,
                          std::function<void(QueryResult)> done, std::stop_token stop) {
  auto exchange = std::make_shared<PendingExchange>(
      PendingExchange{std::move(request), generation, std::move(done), std::move(stop)});
  if (coreBusy_) {
    // The exchange waits its turn; when resumed it owns the core (coreBusy_ stays set).
    std::weak_ptr<int> alive = alive_;
    coreWaiters_.push_back([this, alive, exchange] {
      if (alive.expired()) return;
      startExchange(exchange);
    });
    return;
  }
  coreBusy_ = true;
  startExchange(std::move(exchange));
}

void AiCoordinator::startExchange(std::shared_ptr<PendingExchange> exchange) {
  const auto fail = [this, exchange](AiFailure failure) {
    releaseCore();
    exchange->done(std::move(failure));
  };
  if (exchange->stop.stop_requested() || exchange->generation != configurationGeneration_) {
    return fail(cancelled());
  }
  if (core_ == nullptr) return fail(transport(AiTransportError::invalidResponse));
  std::weak_ptr<int> alive = alive_;
  auto completion = [this, alive, exchange](Result<velk::v1::AiReply> result) {
    // A coordinator that is gone has nobody to tell and no core to give on.
    if (alive.expired()) return;
    if (!result.ok()) {
      ClientError error = result.error();
      finishExchange(exchange, &error, nullptr);
    } else {
      finishExchange(exchange, nullptr, &result.value());
    }
  };
  std::visit(
      [&](const auto& message) {
        using T = std::decay_t<decltype(message)>;
        if constexpr (std::is_same_v<T, velk::v1::AiCommand>) {
          core_->aiCommand(message, main_, completion);
        } else if constexpr (std::is_same_v<T, velk::v1::AiPrepareRequest>) {
          core_->aiPrepare(message, main_, completion);
        } else {
          core_->aiIngestResponse(message, main_, completion);
        }
      },
      exchange->request);
}

void AiCoordinator::finishExchange(std::shared_ptr<PendingExchange> exchange, ClientError* error,
                                   velk::v1::AiReply* reply) {
  const auto fail = [this, exchange](AiFailure failure) {
    releaseCore();
    exchange->done(std::move(failure));
  };
  if (error) return fail(AiFailure{AiFailure::Kind::core, std::move(*error), {}});
  // Stale work: the core may have acted, but nothing of its reply is applied.
  if (exchange->stop.stop_requested() || exchange->generation != configurationGeneration_) {
    return fail(cancelled());
  }
  if (!reply->has_status()) return fail(transport(AiTransportError::invalidResponse));
  status_ = reply->status();
  statusKnown_ = true;
  if (reply->has_assessment() &&
      reply->assessment().purpose() == velk::v1::AI_PURPOSE_CONNECTION_TEST &&
      status_.has_configuration() &&
      status_.configuration().provider() == velk::v1::AI_PROVIDER_VELK) {
    testedEndpoint_ = kAiMakerServiceOrigin;
  }
  // Waits whose request left the pending list end now: yes when its assessment is there.
  const auto& pending = status_.pending_remote_request_ids();
  std::vector<std::string> waiting;
  for (const auto& [id, waiter] : remoteWaiters_) waiting.push_back(id);
  for (const std::string& id : waiting) {
    if (std::find(pending.begin(), pending.end(), id) != pending.end()) continue;
    const auto& assessments = status_.assessments();
    const bool assessed =
        std::any_of(assessments.begin(), assessments.end(),
                    [&](const velk::v1::AiAssessment& a) { return a.id() == id; });
    resumeRemoteWaiter(id, assessed, std::nullopt);
  }
  refreshRunningIDs();
  changed();
  releaseCore();
  exchange->done(std::move(*reply));
}

void AiCoordinator::releaseCore() {
  if (coreWaiters_.empty()) {
    coreBusy_ = false;
    return;
  }
  // The first waiter takes the core over without coreBusy_ being cleared, so nobody who comes
  // later can overtake it; it starts on its own turn of the main executor.
  std::function<void()> next = std::move(coreWaiters_.front());
  coreWaiters_.pop_front();
  main_.post(std::move(next));
}

void AiCoordinator::command(velk::v1::AiCommand command, uint64_t generation,
                            std::function<void(const AiFailure&)> onCurrentFailure,
                            std::function<void()> onSuccess, std::function<void()> done) {
  std::weak_ptr<int> alive = alive_;
  query(std::move(command), generation,
        [this, alive, generation, onCurrentFailure = std::move(onCurrentFailure),
         onSuccess = std::move(onSuccess), done = std::move(done)](QueryResult result) {
          if (alive.expired()) return;
          if (const auto* failure = std::get_if<AiFailure>(&result)) {
            if (current(*failure, generation)) onCurrentFailure(*failure);
          } else if (onSuccess) {
            onSuccess();
          }
          if (done) done();
        });
}

void AiCoordinator::refresh(std::function<void()> done) {
  velk::v1::AiCommand status;
  status.set_status(true);
  command(
      std::move(status), configurationGeneration_,
      [this](const AiFailure& failure) { publishError(failure); }, [this] { startRemotePump(); },
      std::move(done));
}

void AiCoordinator::startRemotePump() {
  if (!defaultServiceUsable() || status_.pending_remote_request_ids().empty()) return;
  if (remotePump_) return remotePump_->wake();
  if (environment_.makeRemotePump) {
    remotePump_ = environment_.makeRemotePump(configurationGeneration_);
  }
}

void AiCoordinator::remotePumpFinished(uint64_t generation) {
  if (generation != configurationGeneration_) return;
  remotePump_.reset();
  cancelledRemoteIDs_.clear();
  refreshRunningIDs();
  changed();
  startRemotePump();
}

void AiCoordinator::configure(const velk::v1::AiConfiguration& configuration,
                              std::optional<std::string> key, std::function<void(bool)> done) {
  if (!done) done = [](bool) {};
  if (configuring_) return done(false);
  const velk::v1::AiConfiguration previous =
      status_.has_configuration() ? status_.configuration() : velk::v1::AiConfiguration();
  const uint64_t generation = cancelAllRequests();
  configuring_ = true;
  testedEndpoint_.reset();
  changed();

  velk::v1::AiCommand command;
  *command.mutable_configure() = configuration;
  std::weak_ptr<int> alive = alive_;
  query(command, generation,
        [this, alive, generation, previous, key = std::move(key),
         done = std::move(done)](QueryResult result) mutable {
          if (alive.expired()) return;
          // Copied into the restoring exchange's callback, so it holds all it uses.
          auto shared = std::make_shared<std::function<void(bool)>>(std::move(done));
          const auto finish = [this, shared](bool tookEffect) {
            configuring_ = false;
            changed();
            (*shared)(tookEffect);
          };
          if (const auto* failure = std::get_if<AiFailure>(&result)) {
            if (current(*failure, generation)) publishError(*failure);
            return finish(false);
          }
          const auto& reply = std::get<velk::v1::AiReply>(result);
          const velk::v1::AiConfiguration accepted = reply.status().has_configuration()
                                                         ? reply.status().configuration()
                                                         : velk::v1::AiConfiguration();
          const auto tookEffect = [this, generation, finish] {
            if (generation != configurationGeneration_) return finish(false);
            networkSuspended_ = false;
            error_.reset();
            retirementMessage_.reset();
            finish(true);
          };
          if (!key || accepted.provider() != velk::v1::AI_PROVIDER_BYOS || !saveKey_) {
            return tookEffect();
          }
          // The key goes under the endpoint as the core normalised it: the endpoint the send
          // path reads it back for. The secret store may wait on an unlock prompt, so it is
          // asked off the main thread and its answer comes back here.
          const auto stored = [this, alive, generation, previous, finish,
                               tookEffect](std::optional<AiKeyStoreFailure> refused) {
            if (alive.expired()) return;
            if (!refused) return tookEffect();
            velk::v1::AiCommand restore;
            *restore.mutable_configure() = previous;
            query(restore, generation,
                  [this, alive, generation, refused = *refused, finish](QueryResult) mutable {
                    if (alive.expired()) return;
                    if (generation == configurationGeneration_) {
                      error_ = textForKeyStoreFailure(refused);
                      changed();
                    }
                    finish(false);
                  });
          };
          if (!environment_.keyStoreQueue) return stored(saveKey_(*key, accepted.endpoint()));
          environment_.keyStoreQueue->post([save = saveKey_, key = std::move(*key),
                                            endpoint = accepted.endpoint(), stored,
                                            &main = main_]() mutable {
            std::optional<AiKeyStoreFailure> refused = save(key, endpoint);
            std::fill(key.begin(), key.end(), '\0');
            main.post([stored, refused = std::move(refused)] { stored(refused); });
          });
        });
}

void AiCoordinator::prepare(velk::v1::AiPurpose purpose,
                            const std::optional<std::string>& findingID, bool reportErrors,
                            std::function<void(std::optional<velk::v1::AiPreparedRequest>)> done,
                            std::function<void(const velk::v1::AiAssessment&)> storedAnswer) {
  if (configuring_ || networkSuspended_) return done(std::nullopt);
  if (core_ == nullptr) {
    error_ = shown("AI 暂不可用");
    changed();
    return done(std::nullopt);
  }
  const uint64_t generation = configurationGeneration_;
  velk::v1::AiPrepareRequest request;
  request.set_purpose(purpose);
  if (findingID) request.set_finding_id(*findingID);
  std::weak_ptr<int> alive = alive_;
  query(request, generation,
        [this, alive, generation, reportErrors, done = std::move(done),
         storedAnswer = std::move(storedAnswer)](QueryResult result) {
          if (alive.expired()) return;
          if (const auto* failure = std::get_if<AiFailure>(&result)) {
            if (reportErrors && current(*failure, generation)) {
              publishError(*failure);
            }
            return done(std::nullopt);
          }
          const auto& reply = std::get<velk::v1::AiReply>(result);
          error_.reset();
          changed();
          if (!reply.has_prepared()) {
            if (reply.has_assessment() && storedAnswer) storedAnswer(reply.assessment());
            return done(std::nullopt);
          }
          done(reply.prepared());
        });
}

uint64_t AiCoordinator::cancelAllRequests() {
  ++configurationGeneration_;  // unsigned: wraps at the top of its range
  networkSuspended_ = true;
  for (auto& [id, task] : requests_) task->cancel();
  if (remotePump_) remotePump_->cancel();
  remotePump_.reset();
  if (retirementTask_) retirementTask_->request_stop();
  defaultService_.reset();
  defaultInstallationID_.reset();
  resumeAllRemoteWaiters(false);
  requests_.clear();
  requestTokens_.clear();
  cancelledRemoteIDs_.clear();
  runningIDs_.clear();
  changed();
  return configurationGeneration_;
}

void AiCoordinator::addRemoteWaiter(const std::string& requestID, const std::string& token,
                                    std::function<void(bool)> resume) {
  resumeRemoteWaiter(requestID, false, std::nullopt);
  remoteWaiters_[requestID] = RemoteWaiter{token, std::move(resume)};
}

void AiCoordinator::resumeRemoteWaiter(const std::string& requestID, bool result,
                                       const std::optional<std::string>& token) {
  const auto found = remoteWaiters_.find(requestID);
  if (found == remoteWaiters_.end() || (token && *token != found->second.token)) return;
  // Out of the map before it runs, so it is never resumed twice, whatever it calls.
  std::function<void(bool)> resume = std::move(found->second.resume);
  remoteWaiters_.erase(found);
  if (resume) resume(result);
}

void AiCoordinator::resumeAllRemoteWaiters(bool result) {
  std::vector<std::string> waiting;
  for (const auto& [id, waiter] : remoteWaiters_) waiting.push_back(id);
  for (const std::string& id : waiting) resumeRemoteWaiter(id, result, std::nullopt);
}

void AiCoordinator::suspendNetwork(const AiFailure& after) {
  networkSuspended_ = true;
  // The maker-service operations in flight stop; their entries go once they have returned.
  if (remotePump_) remotePump_->stopOperations();
  resumeAllRemoteWaiters(false);
  refreshRunningIDs();
  publishError(after);
}

bool AiCoordinator::defaultServiceUsable() const {
  if (networkSuspended_ || configuring_ || !status_.has_configuration()) return false;
  const velk::v1::AiConfiguration& configuration = status_.configuration();
  return configuration.enabled() && configuration.provider() == velk::v1::AI_PROVIDER_VELK &&
         status_.default_service_ready() && configuration.endpoint() == kAiMakerServiceOrigin;
}

void AiCoordinator::setDefaultService(std::shared_ptr<AiDefaultServiceSending> service,
                                      std::optional<std::string> installationID) {
  defaultService_ = std::move(service);
  defaultInstallationID_ = std::move(installationID);
}

std::shared_ptr<AiDefaultServiceSending> AiCoordinator::makeDefaultService(
    const AiInstallationMetadata& metadata) const {
  return environment_.makeDefaultService ? environment_.makeDefaultService(metadata) : nullptr;
}

platform::Executor& AiCoordinator::defaultServiceQueue() const {
  return environment_.defaultServiceQueue ? *environment_.defaultServiceQueue : main_;
}

void AiCoordinator::retainCancelledRemoteIDs(const std::set<std::string>& pending) {
  std::erase_if(cancelledRemoteIDs_, [&](const std::string& id) { return !pending.count(id); });
}

void AiCoordinator::refreshRunningIDs() {
  std::set<std::string> running;
  for (const auto& [id, task] : requests_) running.insert(id);
  if (defaultServiceUsable()) {
    for (const std::string& id : status_.pending_remote_request_ids()) running.insert(id);
  }
  for (const std::string& id : cancelledRemoteIDs_) running.erase(id);
  runningIDs_ = std::move(running);
}

// ---- sending -----------------------------------------------------------------------------

std::shared_ptr<AiSendTask> AiCoordinator::send(const velk::v1::AiPreparedRequest& request) {
  if (configuring_ || networkSuspended_) return nullptr;
  const std::string& id = request.request_id();
  if (const auto running = requests_.find(id); running != requests_.end()) return running->second;
  const int provider = static_cast<int>(request.provider());
  const bool usable = provider == velk::v1::AI_PROVIDER_BYOS ||
                      (provider == velk::v1::AI_PROVIDER_VELK && status_.default_service_ready());
  if (!usable) {
    error_ = shown("Velk AI 服务暂不可用，可以选择自己的 AI 服务。");
    changed();
    std::weak_ptr<int> alive = alive_;
    main_.post([this, alive, id] {
      if (!alive.expired()) cancel(id);
    });
    return nullptr;
  }
  auto task =
      std::make_shared<AiSendTask>(id, uuidString(randomUuid()), configurationGeneration_, request);
  requestTokens_[id] = task->token();
  requests_[id] = task;
  runningIDs_.insert(id);
  changed();
  std::weak_ptr<int> alive = alive_;
  main_.post([this, alive, task] {
    // A coordinator that is gone ends every task it started with no.
    if (alive.expired()) return task->end(false);
    runSendTask(task);
  });
  return task;
}

void AiCoordinator::runSendTask(std::shared_ptr<AiSendTask> task) {
  velk::v1::AiCommand command;
  command.set_begin_send(task->requestID());
  std::weak_ptr<int> alive = alive_;
  query(
      command, task->generation(),
      [this, alive, task](QueryResult result) {
        if (alive.expired()) return task->end(false);
        if (const auto* failure = std::get_if<AiFailure>(&result)) {
          return failSendTask(task, *failure);
        }
        const auto& reply = std::get<velk::v1::AiReply>(result);
        const velk::v1::AiPreparedRequest& mine = task->request();
        // Nothing leaves unless the core confirmed exactly the bytes and recipient shown.
        if (!reply.has_prepared() || reply.prepared().body() != mine.body() ||
            reply.prepared().endpoint() != mine.endpoint() ||
            static_cast<int>(reply.prepared().provider()) != static_cast<int>(mine.provider())) {
          return failSendTask(task, transport(AiTransportError::invalidResponse));
        }
        if (task->cancelled()) return failSendTask(task, cancelled());
        if (static_cast<int>(mine.provider()) == velk::v1::AI_PROVIDER_VELK) {
          // The maker's service runs the request as a remote job; the exchanges that show
          // it done end this wait.
          if (!defaultServiceUsable()) {
            return failSendTask(task, transport(AiTransportError::invalidResponse));
          }
          const auto& pending = status_.pending_remote_request_ids();
          if (std::find(pending.begin(), pending.end(), task->requestID()) == pending.end()) {
            // Not (or no longer) pending: the job already ended, with an assessment or not.
            const auto& assessments = status_.assessments();
            const bool assessed = std::any_of(
                assessments.begin(), assessments.end(),
                [&](const velk::v1::AiAssessment& a) { return a.id() == task->requestID(); });
            finish(task->requestID(), task->token());
            return task->end(assessed);
          }
          addRemoteWaiter(task->requestID(), task->token(), [this, alive, task](bool done) {
            if (!alive.expired()) finish(task->requestID(), task->token());
            task->end(done);
          });
          // The pump carries the job out; a sleeping one polls at once.
          startRemotePump();
          return;
        }
        sendToOwnService(task, reply.prepared());
      },
      task->stopToken());
}

void AiCoordinator::sendToOwnService(std::shared_ptr<AiSendTask> task,
                                     velk::v1::AiPreparedRequest confirmed) {
  // The key is read anew for every send, off the main thread (the secret store may ask the
  // user to unlock it); no key means a request without one.
  if (!readKey_) return postToOwnService(std::move(task), std::move(confirmed), std::nullopt);
  std::weak_ptr<int> alive = alive_;
  auto loaded = [this, alive, task, confirmed](AiKeyLoadResult result) mutable {
    if (alive.expired()) return task->end(false);
    std::optional<std::string> key;
    if (const auto* refused = std::get_if<AiKeyStoreFailure>(&result)) {
      // Without a secret store no key can be stored: the request goes without one, as when
      // none was entered. Any other failure may hide a stored key, so nothing is sent.
      if (refused->kind != AiKeyStoreFailure::Kind::noService) {
        return failSendTask(task, transport(refused->error));
      }
    } else {
      key = std::get<std::optional<std::string>>(std::move(result));
    }
    postToOwnService(std::move(task), std::move(confirmed), std::move(key));
  };
  if (!environment_.keyStoreQueue) return loaded(readKey_(confirmed.endpoint()));
  environment_.keyStoreQueue->post([read = readKey_, endpoint = confirmed.endpoint(),
                                    loaded = std::move(loaded), &main = main_]() mutable {
    AiKeyLoadResult result = read(endpoint);
    main.post([loaded = std::move(loaded), result = std::move(result)]() mutable {
      loaded(std::move(result));
    });
  });
}

void AiCoordinator::postToOwnService(std::shared_ptr<AiSendTask> task,
                                     velk::v1::AiPreparedRequest confirmed,
                                     std::optional<std::string> key) {
  if (!environment_.sendOverNetwork) {
    return failSendTask(task, transport(AiTransportError::invalidEndpoint));
  }
  platform::Executor& queue = environment_.transportQueue ? *environment_.transportQueue : main_;
  std::weak_ptr<int> alive = alive_;
  queue.post([this, alive, task, confirmed = std::move(confirmed), key = std::move(key),
              send = environment_.sendOverNetwork, &main = main_]() mutable {
    AiSendResult answer = send(confirmed.body(), confirmed.endpoint(), key, task->stopToken());
    if (key) std::fill(key->begin(), key->end(), '\0');
    main.post([this, alive, task = std::move(task), endpoint = confirmed.endpoint(),
               answer = std::move(answer)]() mutable {
      if (alive.expired()) return task->end(false);
      if (const auto* failure = std::get_if<AiSendFailure>(&answer)) {
        logSendFailure(*failure);
        return failSendTask(task, fromSendFailure(*failure));
      }
      velk::v1::AiIngestResponse ingest;
      ingest.set_request_id(task->requestID());
      ingest.set_response(std::get<std::string>(std::move(answer)));
      query(
          std::move(ingest), task->generation(),
          [this, alive, task, endpoint](QueryResult result) {
            if (alive.expired()) return task->end(false);
            if (const auto* failure = std::get_if<AiFailure>(&result)) {
              return failSendTask(task, *failure);
            }
            const auto& reply = std::get<velk::v1::AiReply>(result);
            error_.reset();
            if (reply.has_assessment() &&
                reply.assessment().purpose() == velk::v1::AI_PURPOSE_CONNECTION_TEST) {
              testedEndpoint_ = endpoint;
            }
            changed();
            finish(task->requestID(), task->token());
            task->end(true);
          },
          task->stopToken());
    });
  });
}

void AiCoordinator::failSendTask(std::shared_ptr<AiSendTask> task, const AiFailure& failure) {
  const auto owned = requestTokens_.find(task->requestID());
  const bool owns = task->generation() == configurationGeneration_ &&
                    owned != requestTokens_.end() && owned->second == task->token();
  if (!owns) {
    // Withdrawn or reset: whoever took the request away has told the core what it needed.
    finish(task->requestID(), task->token());
    return task->end(false);
  }
  const bool wasCancelled = task->cancelled();
  std::weak_ptr<int> alive = alive_;
  reportFailure(task->requestID(), wasCancelled, task->generation(),
                [this, alive, task, failure, wasCancelled] {
                  if (alive.expired()) return task->end(false);
                  if (!wasCancelled && current(failure, task->generation()) && !task->cancelled()) {
                    publishError(failure);
                  }
                  finish(task->requestID(), task->token());
                  task->end(false);
                });
}

void AiCoordinator::reportFailure(const std::string& requestID, bool wasCancelled,
                                  uint64_t generation, std::function<void()> done) {
  velk::v1::AiCommand command;
  if (wasCancelled) {
    command.set_cancel(requestID);
  } else {
    command.set_failed(requestID);
  }
  // A failure of this report is ignored: the core ends stale requests by itself.
  query(std::move(command), generation, [done = std::move(done)](QueryResult) {
    if (done) done();
  });
}

void AiCoordinator::finish(const std::string& requestID, const std::string& token) {
  const auto owned = requestTokens_.find(requestID);
  if (owned == requestTokens_.end() || owned->second != token) return;
  requestTokens_.erase(owned);
  requests_.erase(requestID);
  refreshRunningIDs();
  changed();
}

void AiCoordinator::cancel(const std::string& requestID, std::function<void()> done) {
  const auto& pending = status_.pending_remote_request_ids();
  if (remotePump_ && std::find(pending.begin(), pending.end(), requestID) != pending.end()) {
    cancelledRemoteIDs_.insert(requestID);
  }
  if (const auto running = requests_.find(requestID); running != requests_.end()) {
    running->second->cancel();
  }
  // The pump polls at once and skips the cancelled request.
  if (remotePump_) remotePump_->wake();
  resumeRemoteWaiter(requestID, false, std::nullopt);
  // The task loses its token here, so it reports nothing: the core hears only this cancel.
  requests_.erase(requestID);
  requestTokens_.erase(requestID);
  refreshRunningIDs();
  changed();

  velk::v1::AiCommand cancel;
  cancel.set_cancel(requestID);
  command(
      std::move(cancel), configurationGeneration_,
      [this](const AiFailure& failure) { suspendNetwork(failure); }, {}, std::move(done));
}

// ---- history, feedback and samples ------------------------------------------------------

void AiCoordinator::clearHistory(std::function<void()> done) {
  const uint64_t generation = cancelAllRequests();
  velk::v1::AiCommand clear;
  clear.set_clear_history(true);
  command(
      std::move(clear), generation, [this](const AiFailure& failure) { publishError(failure); },
      [this] {
        networkSuspended_ = false;
        retirementMessage_.reset();
        changed();
      },
      std::move(done));
}

void AiCoordinator::sendFeedback(const std::string& assessmentID, const std::string& value,
                                 std::function<void()> done) {
  velk::v1::AiCommand command;
  command.mutable_feedback()->set_assessment_id(assessmentID);
  command.mutable_feedback()->set_value(value);
  std::weak_ptr<int> alive = alive_;
  query(std::move(command), configurationGeneration_,
        [this, alive, done = std::move(done)](QueryResult result) {
          if (alive.expired()) return;
          if (const auto* failure = std::get_if<AiFailure>(&result)) publishError(*failure);
          if (done) done();
        });
}

void AiCoordinator::exportSample(const std::string& assessmentID,
                                 std::function<void(std::optional<std::string>)> done) {
  velk::v1::AiCommand command;
  command.set_export_sample(assessmentID);
  std::weak_ptr<int> alive = alive_;
  query(std::move(command), configurationGeneration_,
        [this, alive, done = std::move(done)](QueryResult result) {
          if (alive.expired()) return;
          if (const auto* failure = std::get_if<AiFailure>(&result)) {
            publishError(*failure);
            return done(std::nullopt);
          }
          const auto& reply = std::get<velk::v1::AiReply>(result);
          if (!reply.has_exported_sample()) return done(std::nullopt);
          done(reply.exported_sample());
        });
}

// ---- what the rest of the application reads -------------------------------------------

bool AiCoordinator::configured() const {
  if (!status_.has_configuration()) return false;
  const velk::v1::AiConfiguration& configuration = status_.configuration();
  if (!configuration.enabled()) return false;
  if (configuration.provider() == velk::v1::AI_PROVIDER_BYOS) {
    return !configuration.endpoint().empty();
  }
  return configuration.provider() == velk::v1::AI_PROVIDER_VELK && status_.default_service_ready();
}

std::string AiCoordinator::statusText() const {
  return configured() ? "configured" : "not configured";
}

void AiCoordinator::setNetworkSuspended(bool suspended) {
  networkSuspended_ = suspended;
  refreshRunningIDs();
  changed();
}

void AiCoordinator::setError(std::optional<std::string> key) {
  error_.reset();
  if (key) error_ = AiShownText{std::move(*key), {}};
  changed();
}

}  // namespace velk::app::ai
