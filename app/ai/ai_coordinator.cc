#include "app/ai/ai_coordinator.h"

#include <algorithm>
#include <vector>

#include "app/model/localization.h"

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

}  // namespace

std::string AiFailure::code() const {
  switch (kind) {
    case Kind::core:
      return coreError ? coreErrorCode(*coreError) : std::string();
    case Kind::transport:
      return aiTransportErrorName(transport);
    case Kind::cancelled:
      return "cancelled";
  }
  return {};
}

AiCoordinator::AiCoordinator(AiCoreClient* core, platform::Executor& main, SaveKey saveKey,
                             ReadKey readKey)
    : core_(core),
      main_(main),
      saveKey_(std::move(saveKey)),
      readKey_(std::move(readKey)),
      status_(placeholderStatus()) {}

AiCoordinator::~AiCoordinator() {
  for (auto& [id, task] : requests_) task.request_stop();
}

void AiCoordinator::changed() {
  if (onChange_) onChange_();
}

std::string AiCoordinator::messageForErrorCode(std::string_view code) {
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
    if (code == known) return localize(text);
  }
  return localize("AI 请求失败。本机检测继续正常工作。");
}

void AiCoordinator::publishError(const AiFailure& failure) {
  error_ = messageForErrorCode(failure.code());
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

void AiCoordinator::refresh(std::function<void()> done) {
  const uint64_t generation = configurationGeneration_;
  velk::v1::AiCommand command;
  command.set_status(true);
  std::weak_ptr<int> alive = alive_;
  query(command, generation, [this, alive, generation, done = std::move(done)](QueryResult result) {
    if (alive.expired()) return;
    if (const auto* failure = std::get_if<AiFailure>(&result)) {
      if (failure->kind != AiFailure::Kind::cancelled && generation == configurationGeneration_) {
        publishError(*failure);
      }
    }
    if (done) done();
  });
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
            if (failure->kind != AiFailure::Kind::cancelled &&
                generation == configurationGeneration_) {
              publishError(*failure);
            }
            return finish(false);
          }
          const auto& reply = std::get<velk::v1::AiReply>(result);
          if (key) {
            const velk::v1::AiConfiguration accepted = reply.status().has_configuration()
                                                           ? reply.status().configuration()
                                                           : velk::v1::AiConfiguration();
            if (accepted.provider() == velk::v1::AI_PROVIDER_BYOS) {
              // The key goes under the endpoint as the core normalised it: the endpoint the
              // send path reads it back for.
              if (auto refused = saveKey_(*key, accepted.endpoint())) {
                velk::v1::AiCommand restore;
                *restore.mutable_configure() = previous;
                query(restore, generation,
                      [this, alive, generation, refused = *refused, finish](QueryResult) mutable {
                        if (alive.expired()) return;
                        if (generation == configurationGeneration_) {
                          publishError(
                              AiFailure{AiFailure::Kind::transport, std::nullopt, refused.error});
                        }
                        finish(false);
                      });
                return;
              }
            }
          }
          if (generation != configurationGeneration_) return finish(false);
          networkSuspended_ = false;
          error_.reset();
          finish(true);
        });
}

void AiCoordinator::prepare(velk::v1::AiPurpose purpose,
                            const std::optional<std::string>& findingID, bool reportErrors,
                            std::function<void(std::optional<velk::v1::AiPreparedRequest>)> done) {
  if (configuring_ || networkSuspended_) return done(std::nullopt);
  if (core_ == nullptr) {
    error_ = localize("AI 暂不可用");
    changed();
    return done(std::nullopt);
  }
  const uint64_t generation = configurationGeneration_;
  velk::v1::AiPrepareRequest request;
  request.set_purpose(purpose);
  if (findingID) request.set_finding_id(*findingID);
  std::weak_ptr<int> alive = alive_;
  query(request, generation,
        [this, alive, generation, reportErrors, done = std::move(done)](QueryResult result) {
          if (alive.expired()) return;
          if (const auto* failure = std::get_if<AiFailure>(&result)) {
            if (reportErrors && failure->kind != AiFailure::Kind::cancelled &&
                generation == configurationGeneration_) {
              publishError(*failure);
            }
            return done(std::nullopt);
          }
          const auto& reply = std::get<velk::v1::AiReply>(result);
          error_.reset();
          changed();
          if (!reply.has_prepared()) return done(std::nullopt);
          done(reply.prepared());
        });
}

uint64_t AiCoordinator::cancelAllRequests() {
  ++configurationGeneration_;  // unsigned: wraps at the top of its range
  networkSuspended_ = true;
  for (auto& [id, task] : requests_) task.request_stop();
  resumeAllRemoteWaiters(false);
  requests_.clear();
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

void AiCoordinator::refreshRunningIDs() {
  std::set<std::string> running;
  for (const auto& [id, task] : requests_) running.insert(id);
  if (defaultServiceUsable()) {
    for (const std::string& id : status_.pending_remote_request_ids()) running.insert(id);
  }
  runningIDs_ = std::move(running);
}

}  // namespace velk::app::ai
