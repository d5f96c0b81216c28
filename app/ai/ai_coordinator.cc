/*
 * Runs AI exchanges with the core one at a time and folds each accepted reply into the state that
 * the screens read. A request enters through query, waits in coreWaiters_ while another holds the
 * core, goes out in startExchange and comes back through finishExchange or failExchange, which
 * hand the core on before the caller's callback runs. configurationGeneration_ ties work to the
 * configuration it began under: cancelAllRequests raises it, and replies carrying an older number
 * are dropped. networkSuspended_ and configuring_ gate new preparations and sends, and runningIDs_
 * is rebuilt from the send path, the core's pending list and the cancelled ids. Callbacks hold a
 * weak reference from lifetime_ and look at it before they touch the coordinator.
 */
#include "app/ai/ai_coordinator.h"

#include <algorithm>
#include <span>
#include <vector>

#include "app/model/localization.h"

namespace velk::app::ai {

// One call of query, kept whole from queueing to its callback. It is shared because the copyable
// function objects for the waiting turn and for the core's completion both have to hold it.
// Keeping the generation and the stop token here lets them be tested again at later stages.
struct PendingExchange {
  AiCoreRequest request;
  uint64_t generation = 0;
  std::function<void(AiCoordinator::QueryResult)> done;
  std::stop_token stop;
};

namespace {

// Stands in until the first reply of the core is applied. Because enabled is false, configured()
// and defaultServiceUsable() both answer no in the meantime, so nothing starts from these values.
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

}  // namespace

// A core failure without an error attached gives an empty string, which keyForErrorCode turns into
// the generic text. The final return serves a kind outside the enumerators.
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

// The initialisers run in the order of declaration in the class, so environment_ has been filled
// by the time sendPath_ and leads_ read from it. Both receive *this before later members such as
// configurationGeneration_ and lifetime_ are constructed, so their constructors may keep the
// reference but must not call back through it.
AiCoordinator::AiCoordinator(AiCoreClient* core, platform::Executor& main, SaveKey saveKey,
                             ReadKey readKey, AiCoordinatorEnvironment environment)
    : core_(core),
      main_(main),
      saveKey_(std::move(saveKey)),
      environment_(std::move(environment)),
      status_(placeholderStatus()),
      sendPath_(*this, {environment_.sendOverNetwork, environment_.transportQueue,
                        std::move(readKey), environment_.keyStoreQueue}),
      leads_(*this, {environment_.loadLeadsDay, environment_.saveLeadsDay}) {
  if (environment_.startBackgroundTasks) {
    // Posted rather than called, so the refresh starts after construction, on a later turn of the
    // main executor, and does nothing if the coordinator has gone by then.
    main_.post([self = lifetime_.ref()] {
      if (AiCoordinator* me = self.get()) me->refresh();
    });
    leads_.schedule(platform::Nanos(0));
  }
}

AiCoordinator::~AiCoordinator() {
  leads_.stop();
  if (remotePump_) remotePump_->cancel();
  if (retirementTask_) retirementTask_->request_stop();
}

void AiCoordinator::changed() {
  if (onChange_) onChange_();
}

// Words are made at reading time from the stored key and arguments, so a change of language shows
// without the failure happening again. With the argument "429", the %@ in an HTTP text becomes
// 429.
std::string AiShownText::text() const {
  std::vector<FormatArg> filled(args.begin(), args.end());
  return format(localize(key), std::span<const FormatArg>(filled));
}

namespace {

constexpr std::string_view kGenericFailure = "AI 请求失败。本机检测继续正常工作。";

// The Chinese texts are themselves the keys of the localisation table, so the result still has to
// go through localize. Codes absent from the list, among them "cancelled", "network" and the empty
// string, get the generic text. The returned views point at static constants and stay valid.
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

const AiErrorScope kSettingsScope{AiErrorScope::Action::settings, {}};

// Decides which action's error line a preparation may set and later clear. An explanation without
// a finding gets an empty id, and purposes other than the two tested here fall to the default
// scope, which stands for background work.
AiErrorScope scopeOfPreparation(velk::v1::AiPurpose purpose,
                                const std::optional<std::string>& findingID) {
  if (purpose == velk::v1::AI_PURPOSE_CONNECTION_TEST) return kSettingsScope;
  if (purpose == velk::v1::AI_PURPOSE_EXPLANATION) {
    return AiErrorScope{AiErrorScope::Action::explanation, findingID.value_or("")};
  }
  return AiErrorScope{};
}

// Feedback on and the sample of one assessment: their errors belong to it.
AiErrorScope assessmentScope(const std::string& assessmentID) {
  return AiErrorScope{AiErrorScope::Action::assessment, assessmentID};
}

// Prepared requests whose action is remembered; older ones count as background work.
constexpr size_t kRememberedScopes = 256;

}  // namespace

std::string AiCoordinator::messageForErrorCode(std::string_view code) {
  return localize(keyForErrorCode(code));
}

std::string AiCoordinator::errorKeyForCode(std::string_view code) {
  return std::string(keyForErrorCode(code));
}

// The tests go from the most specific cause to the least: key store, network reason, HTTP status,
// then error code. A transport failure that carries a key store failure must be caught first, or
// it would be described by its status or its code instead.
AiShownText AiCoordinator::textForFailure(const AiFailure& failure) {
  if (failure.kind == AiFailure::Kind::transport && failure.keyStore) {
    // Only a store that answered keeps a request back (without one it goes keyless): say what
    // the store said.
    if (failure.keyStore->kind == AiKeyStoreFailure::Kind::locked) {
      return shown("AI 请求没有发出：桌面的密钥存储已锁定，无法读取 API Key，请解锁后重试。");
    }
    return AiShownText{"AI 请求没有发出：桌面的密钥存储出错，无法读取 API Key：%@",
                       {failure.keyStore->detail}};
  }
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
    // The status picks the sentence and is also its argument. For example, 403 gives the text
    // about the API key with "403" filled in, 404 the one about the address, and 500 keeps this
    // first text with "500".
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
  // What is left here is core failures, cancellations, and transport failures with neither a key
  // store failure nor an HTTP status.
  return shown(keyForErrorCode(failure.code()));
}

// The named kinds return a fixed text at once. The kind "other" leaves the switch and quotes the
// store's own detail, or uses a text without a placeholder when that detail is empty.
AiShownText AiCoordinator::textForKeyStoreFailure(const AiKeyStoreFailure& failure) {
  switch (failure.kind) {
    case AiKeyStoreFailure::Kind::noService:
      return shown("API Key 未能保存：桌面上没有运行密钥存储服务（Secret Service）。");
    case AiKeyStoreFailure::Kind::locked:
      return shown("API Key 未能保存：桌面的密钥存储已锁定，请解锁后重试。");
    case AiKeyStoreFailure::Kind::noBus:
      return shown(
          "API Key 未能保存：这个会话没有 D-Bus 会话总线，无法连接桌面的密钥存储（Secret "
          "Service）。");
    case AiKeyStoreFailure::Kind::other:
      break;
  }
  if (!failure.detail.empty()) {
    return AiShownText{"API Key 未能保存：桌面的密钥存储出错：%@", {failure.detail}};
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

// There is one error line, so a new error replaces the old one whatever its scope. Text, source
// and scope are set before changed() so that a listener reads three values that belong together.
void AiCoordinator::showError(AiShownText text, AiErrorSource source, AiErrorScope scope) {
  error_ = std::move(text);
  errorSource_ = source;
  errorScope_ = std::move(scope);
  changed();
}

void AiCoordinator::publishError(const AiFailure& failure, AiErrorScope scope) {
  showError(textForFailure(failure), AiErrorSource::request, std::move(scope));
}

void AiCoordinator::publishError(const AiFailure& failure, const std::string& requestID) {
  publishError(failure, scopeOf(requestID));
}

// Does not notify, so the caller has to follow with changed(). Source and scope keep their last
// values after a clear and mean something only while error_ is set.
void AiCoordinator::clearError(const AiErrorScope& scope) {
  if (error_ && errorScope_ == scope) error_.reset();
}

// An id that was not remembered, or was pushed out by newer ones, falls back to the background
// scope, so its errors still have a place.
AiErrorScope AiCoordinator::scopeOf(const std::string& requestID) const {
  const auto found = requestScopes_.find(requestID);
  return found == requestScopes_.end() ? AiErrorScope{} : found->second;
}

// An id enters the order queue just the first time, so the queue and the map hold the same ids and
// a repeated id keeps its original age. With 256 ids held, a new one makes 257 and the loop drops
// the oldest from both.
void AiCoordinator::rememberScope(const std::string& requestID, AiErrorScope scope) {
  if (!requestScopes_.count(requestID)) requestScopeOrder_.push_back(requestID);
  requestScopes_[requestID] = std::move(scope);
  while (requestScopeOrder_.size() > kRememberedScopes) {
    requestScopes_.erase(requestScopeOrder_.front());
    requestScopeOrder_.pop_front();
  }
}

// The generation and the stop token are not tested here but when the exchange gets its turn, since
// either can change while it waits. With the core free, the exchange starts inside this call, so a
// stale request or a null core makes `done` run before query returns. Callers must be ready for
// that.
void AiCoordinator::query(AiCoreRequest request, uint64_t generation,
                          std::function<void(QueryResult)> done, std::stop_token stop) {
  auto exchange = std::make_shared<PendingExchange>(
      PendingExchange{std::move(request), generation, std::move(done), std::move(stop)});
  if (coreBusy_) {
    // The exchange waits its turn; when resumed it owns the core (coreBusy_ stays set).
    coreWaiters_.push_back([self = lifetime_.ref(), exchange] {
      if (AiCoordinator* me = self.get()) me->startExchange(exchange);
    });
    return;
  }
  coreBusy_ = true;
  startExchange(std::move(exchange));
}

// The core is released before `done`, so a callback may start another query: it begins at once
// when nobody waits and otherwise joins the end of the queue.
void AiCoordinator::failExchange(const std::shared_ptr<PendingExchange>& exchange,
                                 AiFailure failure) {
  releaseCore();
  exchange->done(std::move(failure));
}

void AiCoordinator::startExchange(std::shared_ptr<PendingExchange> exchange) {
  // The first of two staleness tests. An exchange queued under generation 3 whose turn comes after
  // a reset to 4 ends here as cancelled, and the core does not hear of it.
  if (exchange->stop.stop_requested() || exchange->generation != configurationGeneration_) {
    return failExchange(exchange, AiFailure::ofCancel());
  }
  if (core_ == nullptr) {
    return failExchange(exchange, AiFailure::ofTransport(AiTransportError::invalidResponse));
  }
  // The completion shares the exchange, which keeps the request and the callback alive while the
  // core works. The pointers given to finishExchange refer to objects of this call, so they must
  // not be kept beyond it.
  auto completion = [self = lifetime_.ref(), exchange](Result<velk::v1::AiReply> result) {
    // A coordinator that is gone has nobody to tell and no core to give on.
    AiCoordinator* me = self.get();
    if (!me) return;
    if (!result.ok()) {
      ClientError error = result.error();
      me->finishExchange(exchange, &error, nullptr);
    } else {
      me->finishExchange(exchange, nullptr, &result.value());
    }
  };
  // Chooses the core call by the type held in the request. The decay is needed because `message`
  // is a const reference and would match none of the plain types. The last branch takes whatever
  // is neither a command nor a preparation, so a new alternative of AiCoreRequest needs its own
  // branch above it.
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

// Exactly one of `error` and `reply` is set. A core error is passed on as it is even when the
// exchange has gone stale, which is why callers compare it with their generation before they show
// it.
void AiCoordinator::finishExchange(std::shared_ptr<PendingExchange> exchange, ClientError* error,
                                   velk::v1::AiReply* reply) {
  if (error) return failExchange(exchange, AiFailure{AiFailure::Kind::core, std::move(*error), {}});
  // Stale work: the core may have acted, but nothing of its reply is applied.
  if (exchange->stop.stop_requested() || exchange->generation != configurationGeneration_) {
    return failExchange(exchange, AiFailure::ofCancel());
  }
  // A reply without a status counts as invalid, and nothing else it holds is applied.
  if (!reply->has_status()) {
    return failExchange(exchange, AiFailure::ofTransport(AiTransportError::invalidResponse));
  }
  // The order from here on matters. The status is stored first because the send path and
  // refreshRunningIDs work from it, listeners are told once the running ids agree with it, and
  // `done` comes last, so a callback sees the published state with the core already handed on.
  status_ = reply->status();
  statusKnown_ = true;
  // With this provider the fixed service origin is recorded as tested whichever exchange brought
  // the assessment. For other answers the endpoint comes from the send path through
  // answerIngested.
  if (reply->has_assessment() &&
      reply->assessment().purpose() == velk::v1::AI_PURPOSE_CONNECTION_TEST &&
      status_.has_configuration() &&
      status_.configuration().provider() == velk::v1::AI_PROVIDER_VELK) {
    testedEndpoint_ = kAiMakerServiceOrigin;
  }
  // Waits whose request left the pending list end now: yes when its assessment is there.
  sendPath_.statusRead(status_);
  refreshRunningIDs();
  changed();
  releaseCore();
  exchange->done(std::move(*reply));
}

// An exchange must reach this once, on success or failure; a path that skipped it would leave
// coreBusy_ set and later queries waiting. If A runs while B and C wait, the end of A posts B and
// keeps the flag, so a query D made before B starts lines up behind C.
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

// `onCurrentFailure` is called without a test and must be set, while `onSuccess` and `done` may be
// empty. A failure from an outdated generation is swallowed, yet `done` still runs. If the
// coordinator is gone, none of the three runs.
void AiCoordinator::command(velk::v1::AiCommand command, uint64_t generation,
                            std::function<void(AiCoordinator&, const AiFailure&)> onCurrentFailure,
                            std::function<void(AiCoordinator&)> onSuccess,
                            std::function<void()> done) {
  query(std::move(command), generation,
        [self = lifetime_.ref(), generation, onCurrentFailure = std::move(onCurrentFailure),
         onSuccess = std::move(onSuccess), done = std::move(done)](QueryResult result) {
          AiCoordinator* me = self.get();
          if (!me) return;
          if (const auto* failure = std::get_if<AiFailure>(&result)) {
            if (me->current(*failure, generation)) onCurrentFailure(*me, *failure);
          } else if (onSuccess) {
            onSuccess(*me);
          }
          if (done) done();
        });
}

// The pump is considered after success because its pending ids come from the status that this
// exchange has just stored.
void AiCoordinator::refresh(std::function<void()> done) {
  velk::v1::AiCommand status;
  status.set_status(true);
  command(
      std::move(status), configurationGeneration_,
      [](AiCoordinator& me, const AiFailure& failure) { me.publishError(failure, AiErrorScope{}); },
      [](AiCoordinator& me) { me.startRemotePump(); }, std::move(done));
}

// A run already under way is woken, not replaced, so one run at a time works through the pending
// requests. Nothing starts when the core lists no pending ids.
void AiCoordinator::startRemotePump() {
  if (!defaultServiceUsable() || status_.pending_remote_request_ids().empty()) return;
  if (remotePump_) return remotePump_->wake();
  if (environment_.makeRemotePump) {
    remotePump_ = environment_.makeRemotePump(configurationGeneration_);
  }
}

// A run from an older generation was already dropped by cancelAllRequests, and a newer one may sit
// in remotePump_, so its late report must not reset anything.
void AiCoordinator::remotePumpFinished(uint64_t generation) {
  if (generation != configurationGeneration_) return;
  // This destroys the run that reports its end. With the slot empty, the last call can start a
  // fresh run if the core still lists requests. The cancellation marks go first, so ids that are
  // still pending count as running again.
  remotePump_.reset();
  cancelledRemoteIDs_.clear();
  refreshRunningIDs();
  changed();
  startRemotePump();
}

// ---- configuration -----------------------------------------------------------------------

void AiCoordinator::configure(const velk::v1::AiConfiguration& configuration,
                              std::optional<std::string> key, std::function<void(bool)> done) {
  if (!done) done = [](bool) {};
  // A second save is refused and leaves the one under way untouched.
  if (configuring_) return done(false);
  // The reset comes before the save so that work begun under the old configuration turns stale. It
  // also suspends the network, and that is lifted in configurationTookEffect, so a refused save
  // leaves AI network work suspended.
  const uint64_t generation = cancelAllRequests();
  configuring_ = true;
  // The proof of the last connection test goes even if the core then refuses the new settings,
  // because nothing restores it.
  testedEndpoint_.reset();
  changed();

  velk::v1::AiCommand command;
  *command.mutable_configure() = configuration;
  query(command, generation,
        [self = lifetime_.ref(), generation, key = std::move(key),
         done = std::move(done)](QueryResult result) mutable {
          if (AiCoordinator* me = self.get()) {
            me->configurationSaved(generation, std::move(key), std::move(done), result);
          }
        });
}

// The flag falls before `done` runs, so the callback can call configure again, or prepare when the
// change took effect.
void AiCoordinator::endConfiguring(bool tookEffect, const std::function<void(bool)>& done) {
  configuring_ = false;
  changed();
  done(tookEffect);
}

// A reset may have come while the key store was being asked. The suspension then belongs to that
// later reset and must stay, so the save reports false although the core has taken the
// configuration.
void AiCoordinator::configurationTookEffect(uint64_t generation,
                                            const std::function<void(bool)>& done) {
  if (generation != configurationGeneration_) return endConfiguring(false, done);
  networkSuspended_ = false;
  error_.reset();
  retirementMessage_.reset();
  endConfiguring(true, done);
}

// The second step of configure. A failure is shown when it still belongs to the current
// generation, but configuring_ is ended on every path that stops here, or later saves would be
// refused for good.
void AiCoordinator::configurationSaved(uint64_t generation, std::optional<std::string> key,
                                       std::function<void(bool)> done, const QueryResult& result) {
  if (const auto* failure = std::get_if<AiFailure>(&result)) {
    if (current(*failure, generation)) {
      showError(textForFailure(*failure), AiErrorSource::configuration, kSettingsScope);
    }
    return endConfiguring(false, done);
  }
  const auto& reply = std::get<velk::v1::AiReply>(result);
  const velk::v1::AiConfiguration accepted = reply.status().has_configuration()
                                                 ? reply.status().configuration()
                                                 : velk::v1::AiConfiguration();
  // No key given, a provider other than the user's own service, or no way to store a key: in these
  // cases the core's answer completes the save.
  if (!key || accepted.provider() != velk::v1::AI_PROVIDER_BYOS || !saveKey_) {
    return configurationTookEffect(generation, done);
  }
  // The key goes under the endpoint as the core normalised it: the endpoint the send path
  // reads it back for. The secret store may wait on an unlock prompt, so it is asked off the
  // main thread and its answer comes back here.
  if (!environment_.keyStoreQueue) {
    return keyStored(generation, saveKey_(*key, accepted.endpoint()), std::move(done));
  }
  // The closure carries its own copy of the save function and a reference to the executor, not to
  // the coordinator, since it runs on another queue and the coordinator may be destroyed
  // meanwhile. The weak reference is only passed along here and is read back on the main executor.
  environment_.keyStoreQueue->post([self = lifetime_.ref(), save = saveKey_, key = std::move(*key),
                                    endpoint = accepted.endpoint(), generation,
                                    done = std::move(done), &main = main_]() mutable {
    std::optional<AiKeyStoreFailure> refused = save(key, endpoint);
    std::fill(key.begin(), key.end(), '\0');
    main.post([self, generation, refused = std::move(refused), done = std::move(done)]() mutable {
      if (AiCoordinator* me = self.get()) {
        me->keyStored(generation, std::move(refused), std::move(done));
      }
    });
  });
}

// An empty `refused` means the key was stored. After a later reset the refusal is not shown, but
// the save still ends with false.
void AiCoordinator::keyStored(uint64_t generation, std::optional<AiKeyStoreFailure> refused,
                              std::function<void(bool)> done) {
  if (!refused) return configurationTookEffect(generation, done);
  // The core keeps the configuration it took: the endpoint, model and the rest were saved and
  // stay so, and the error says that the key alone was not. Network work stays suspended, so
  // nothing is sent to the new endpoint with a key the user did not mean for it.
  if (generation == configurationGeneration_) {
    retirementMessage_.reset();
    showError(textForKeyStoreFailure(*refused), AiErrorSource::keyStore, kSettingsScope);
  }
  endConfiguring(false, done);
}

void AiCoordinator::prepare(velk::v1::AiPurpose purpose,
                            const std::optional<std::string>& findingID, bool reportErrors,
                            std::function<void(std::optional<velk::v1::AiPreparedRequest>)> done,
                            std::function<void(const velk::v1::AiAssessment&)> storedAnswer) {
  // Turned away without an error line, even when the caller asked for errors to be reported.
  if (configuring_ || networkSuspended_) return done(std::nullopt);
  const AiErrorScope scope = scopeOfPreparation(purpose, findingID);
  if (core_ == nullptr) {
    showError(shown("AI 暂不可用"), AiErrorSource::request, scope);
    return done(std::nullopt);
  }
  const uint64_t generation = configurationGeneration_;
  velk::v1::AiPrepareRequest request;
  request.set_purpose(purpose);
  if (findingID) request.set_finding_id(*findingID);
  query(request, generation,
        [self = lifetime_.ref(), generation, reportErrors, scope, done = std::move(done),
         storedAnswer = std::move(storedAnswer)](QueryResult result) {
          // `done` gets no answer when the coordinator is gone by the time the reply arrives.
          AiCoordinator* me = self.get();
          if (!me) return;
          if (const auto* failure = std::get_if<AiFailure>(&result)) {
            if (reportErrors && me->current(*failure, generation)) {
              me->publishError(*failure, scope);
            }
            return done(std::nullopt);
          }
          const auto& reply = std::get<velk::v1::AiReply>(result);
          me->clearError(scope);
          // The scope must be recorded before `done` runs, because the callback may send the
          // request at once and a failure there looks its scope up by id.
          if (reply.has_prepared()) me->rememberScope(reply.prepared().request_id(), scope);
          me->changed();
          if (!reply.has_prepared()) {
            if (reply.has_assessment() && storedAnswer) storedAnswer(reply.assessment());
            return done(std::nullopt);
          }
          done(reply.prepared());
        });
}

// The generation moves first, so whatever the following calls set off already finds its own number
// outdated. Exchanges in coreWaiters_ are not removed; they end as cancelled when their turn
// comes. configuring_ is left alone too, because a save under way notices the new generation and
// ends itself.
uint64_t AiCoordinator::cancelAllRequests() {
  ++configurationGeneration_;  // unsigned: wraps at the top of its range
  networkSuspended_ = true;
  if (remotePump_) remotePump_->cancel();
  remotePump_.reset();
  if (retirementTask_) retirementTask_->request_stop();
  defaultService_.reset();
  defaultInstallationID_.reset();
  sendPath_.withdrawAll();
  requestScopes_.clear();
  requestScopeOrder_.clear();
  cancelledRemoteIDs_.clear();
  runningIDs_.clear();
  changed();
  return configurationGeneration_;
}

// Milder than cancelAllRequests: the generation and the pump stay. The flag is set first so that
// defaultServiceUsable() already says no when the pump looks and when refreshRunningIDs leaves out
// the core's pending ids. Listeners are told by publishError.
void AiCoordinator::suspendNetwork(const AiFailure& after) {
  networkSuspended_ = true;
  // The maker-service operations in flight stop; their entries go once they have returned.
  if (remotePump_) remotePump_->stopOperations();
  sendPath_.resumeAllRemoteWaiters(false);
  refreshRunningIDs();
  publishError(after, AiErrorScope{});
}

// Stricter than configured(): it also requires that no save or suspension is in force and that the
// configured endpoint equals the fixed service origin.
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

// With a and b cancelled and b and c pending, only b stays marked.
void AiCoordinator::retainCancelledRemoteIDs(const std::set<std::string>& pending) {
  std::erase_if(cancelledRemoteIDs_, [&](const std::string& id) { return !pending.count(id); });
}

// Cancelled ids are taken out last, so a cancellation wins over both sources. With a in the send
// path, b and c pending and c cancelled, the result is a and b. Callers notify the listeners
// themselves.
void AiCoordinator::refreshRunningIDs() {
  std::set<std::string> running;
  sendPath_.addRequestIDs(running);
  if (defaultServiceUsable()) {
    for (const std::string& id : status_.pending_remote_request_ids()) running.insert(id);
  }
  for (const std::string& id : cancelledRemoteIDs_) running.erase(id);
  runningIDs_ = std::move(running);
}

// ---- sending (the send path does the work) ------------------------------------------------

std::shared_ptr<AiSendTask> AiCoordinator::send(const velk::v1::AiPreparedRequest& request) {
  if (configuring_ || networkSuspended_) return nullptr;
  const std::string& id = request.request_id();
  // Asking twice for the same request gives back the task already running, so it is not sent a
  // second time.
  if (std::shared_ptr<AiSendTask> running = sendPath_.running(id)) return running;
  const int provider = static_cast<int>(request.provider());
  const bool usable = provider == velk::v1::AI_PROVIDER_BYOS ||
                      (provider == velk::v1::AI_PROVIDER_VELK && status_.default_service_ready());
  if (!usable) {
    showError(shown("Velk AI 服务暂不可用，可以选择自己的 AI 服务。"), AiErrorSource::request,
              scopeOf(id));
    // The cancel is posted so that the caller gets its null before the withdrawal changes more
    // state. The closure holds its own copy of the id, since `id` refers into the caller's
    // request.
    main_.post([self = lifetime_.ref(), id] {
      if (AiCoordinator* me = self.get()) me->cancel(id);
    });
    return nullptr;
  }
  return sendPath_.start(request);
}

void AiCoordinator::sendStarted(const std::string& requestID) {
  runningIDs_.insert(requestID);
  changed();
}

void AiCoordinator::sendsChanged() {
  refreshRunningIDs();
  changed();
}

void AiCoordinator::answerIngested(const velk::v1::AiReply& reply, const std::string& endpoint,
                                   const std::string& requestID) {
  // Success removes the error line only when it came from the action that this request was
  // prepared for.
  clearError(scopeOf(requestID));
  if (reply.has_assessment() &&
      reply.assessment().purpose() == velk::v1::AI_PURPOSE_CONNECTION_TEST) {
    testedEndpoint_ = endpoint;
  }
  changed();
}

// Without a key store function or queue, `done` runs before this returns. Otherwise the question
// goes to the key store queue and the answer is posted back. That path holds no reference to the
// coordinator, so `done` runs even if the coordinator has gone in the meantime.
void AiCoordinator::keyPresence(const std::string& endpoint,
                                std::function<void(std::optional<AiKeyPresence>)> done) {
  if (!environment_.hasKey) return done(std::nullopt);
  if (!environment_.keyStoreQueue) return done(environment_.hasKey(endpoint));
  environment_.keyStoreQueue->post(
      [has = environment_.hasKey, endpoint, done = std::move(done), &main = main_]() mutable {
        AiKeyPresence presence = has(endpoint);
        main.post([done = std::move(done), presence = std::move(presence)]() mutable {
          done(std::move(presence));
        });
      });
}

void AiCoordinator::cancel(const std::string& requestID, std::function<void()> done) {
  const auto& pending = status_.pending_remote_request_ids();
  // The mark is made only for an id that the core lists as pending while a pump runs, since the
  // pump is what reads it. It has to be in place before the wake below, or the next poll could
  // still pick the request up.
  if (remotePump_ && std::find(pending.begin(), pending.end(), requestID) != pending.end()) {
    cancelledRemoteIDs_.insert(requestID);
  }
  // The pump polls at once and skips the cancelled request.
  if (remotePump_) remotePump_->wake();
  // The task loses its token here, so it reports nothing: the core hears only this cancel.
  sendPath_.withdraw(requestID);
  refreshRunningIDs();
  changed();

  velk::v1::AiCommand cancel;
  cancel.set_cancel(requestID);
  // If the core does not take the cancel, it may still hold the request, so network work is
  // suspended as a whole.
  command(
      std::move(cancel), configurationGeneration_,
      [](AiCoordinator& me, const AiFailure& failure) { me.suspendNetwork(failure); }, {},
      std::move(done));
}

// ---- history, feedback and samples ------------------------------------------------------

void AiCoordinator::clearHistory(std::function<void()> done) {
  // Work in flight is dropped before the core clears, so an answer to an older request is not
  // applied afterwards. The suspension this sets is lifted on success; after a failure it stays.
  const uint64_t generation = cancelAllRequests();
  velk::v1::AiCommand clear;
  clear.set_clear_history(true);
  command(
      std::move(clear), generation,
      [](AiCoordinator& me, const AiFailure& failure) { me.publishError(failure, kSettingsScope); },
      [](AiCoordinator& me) {
        me.networkSuspended_ = false;
        me.retirementMessage_.reset();
        me.changed();
      },
      std::move(done));
}

// `done` runs after success and failure alike and carries no verdict; a failure shows in the error
// line of this assessment.
void AiCoordinator::sendFeedback(const std::string& assessmentID, const std::string& value,
                                 std::function<void()> done) {
  velk::v1::AiCommand command;
  command.mutable_feedback()->set_assessment_id(assessmentID);
  command.mutable_feedback()->set_value(value);
  query(std::move(command), configurationGeneration_,
        [self = lifetime_.ref(), scope = assessmentScope(assessmentID),
         done = std::move(done)](QueryResult result) {
          AiCoordinator* me = self.get();
          if (!me) return;
          if (const auto* failure = std::get_if<AiFailure>(&result)) {
            me->publishError(*failure, scope);
          }
          if (done) done();
        });
}

// The callback gets nothing both for a failure and for a reply without a sample, but only the
// failure sets the error line.
void AiCoordinator::exportSample(const std::string& assessmentID,
                                 std::function<void(std::optional<std::string>)> done) {
  velk::v1::AiCommand command;
  command.set_export_sample(assessmentID);
  query(std::move(command), configurationGeneration_,
        [self = lifetime_.ref(), scope = assessmentScope(assessmentID),
         done = std::move(done)](QueryResult result) {
          AiCoordinator* me = self.get();
          if (!me) return;
          if (const auto* failure = std::get_if<AiFailure>(&result)) {
            me->publishError(*failure, scope);
            return done(std::nullopt);
          }
          const auto& reply = std::get<velk::v1::AiReply>(result);
          if (!reply.has_exported_sample()) return done(std::nullopt);
          done(reply.exported_sample());
        });
}

// ---- what the rest of the application reads -------------------------------------------

bool AiCoordinator::configured() const {
  // Suspension and a save in progress are not considered, so a yes here does not mean that send
  // would accept a request now. The user's own service needs an endpoint, the other provider the
  // core's word that it is ready.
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

// The running ids are rebuilt because the core's pending ids count only while the network is not
// suspended. Lifting the suspension does not start the pump by itself.
void AiCoordinator::setNetworkSuspended(bool suspended) {
  networkSuspended_ = suspended;
  refreshRunningIDs();
  changed();
}

// Without a key the error line is cleared whatever action it came from, unlike clearError.
void AiCoordinator::setError(std::optional<std::string> key) {
  if (!key) {
    error_.reset();
    return changed();
  }
  showError(AiShownText{std::move(*key), {}}, AiErrorSource::request, AiErrorScope{});
}

}  // namespace velk::app::ai
