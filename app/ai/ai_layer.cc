/*
 * Builds the AI coordinator and gives it its surroundings: transport, queues, settings, API key
 * storage and the factory for the signed service client. The layer owns the transport, the queues
 * and the coordinator, while the callbacks hold plain pointers and references. The remaining
 * methods forward to the coordinator and tolerate its absence.
 */
#include "app/ai/ai_layer.h"

#include "app/ai/ai_api_key_store.h"
#include "app/ai/ai_default_service.h"

namespace velk::app::ai {

AiLayer::AiLayer(AiTransportTimeouts timeouts) : transport_(timeouts) {}

AiLayer::~AiLayer() = default;

std::unique_ptr<AiLayer> AiLayer::create(AiCoreClient* core, platform::Executor& main,
                                         platform::Settings& settings,
                                         AiTransportTimeouts timeouts) {
  std::unique_ptr<AiLayer> layer(new AiLayer(timeouts));
  AiCoordinatorEnvironment environment;
  // Refers to a member of the heap-allocated layer, so it stays valid when the returned unique_ptr
  // is moved.
  const AiTransport& transport = layer->transport_;
  environment.sendOverNetwork = [&transport](std::string_view body, const std::string& url,
                                             const std::optional<std::string>& apiKey,
                                             std::stop_token stop) {
    return transport.send(body, url, apiKey, stop);
  };
  environment.transportQueue = &layer->transportQueue_;
  environment.keyStoreQueue = &layer->keyStoreQueue_;
  environment.hasKey = [](const std::string& endpoint) { return hasAPIKey(endpoint); };
  // Settings are captured by reference here and in the next callback, so they must outlive the
  // coordinator's use of both.
  environment.loadLeadsDay = [&settings] { return settings.integer(kAiLeadsDaySettingKey); };
  environment.saveLeadsDay = [&settings](int64_t day) { settings.set(kAiLeadsDaySettingKey, day); };
  // The maker's service: a signed client per need, its blocking calls on a queue of their own.
  AiLayer* built = layer.get();
  // Dereferences coordinator_, which is assigned only at the end of this function, so the callback
  // must not run before then.
  environment.makeRemotePump = [built](uint64_t generation) {
    return built->pumps_.start(*built->coordinator_, generation);
  };
  environment.makeDefaultService = [](const AiInstallationMetadata& metadata) {
    return makeAiDefaultService(metadata);
  };
  environment.clientVersion = VELK_CLIENT_VERSION;
  environment.defaultServiceQueue = &layer->defaultServiceQueue_;
  environment.startBackgroundTasks = true;
  layer->coordinator_ = std::make_unique<AiCoordinator>(
      core, main,
      // The endpoint as the core normalised it is the item's account.
      [](const std::string& key, const std::string& endpoint) {
        return storeAPIKey(key, endpoint);
      },
      [](const std::string& endpoint) { return loadAPIKey(endpoint); }, std::move(environment));
  return layer;
}

// Returns 0 when there is no coordinator.
uint64_t AiLayer::cancelAllRequests() {
  return coordinator_ ? coordinator_->cancelAllRequests() : 0;
}

uint64_t AiLayer::configurationGeneration() const {
  return coordinator_ ? coordinator_->configurationGeneration() : 0;
}

void AiLayer::setError(std::string key) {
  if (coordinator_) coordinator_->setError(std::move(key));
}

// Lifts the suspension before refreshing, so that the refresh does not start while the network is
// still marked as suspended.
void AiLayer::resumeAfterClearing() {
  if (!coordinator_) return;
  coordinator_->setNetworkSuspended(false);
  coordinator_->refresh();
}

}  // namespace velk::app::ai
