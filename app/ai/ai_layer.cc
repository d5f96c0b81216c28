#include "app/ai/ai_layer.h"

#include "app/ai/ai_api_key_store.h"

namespace velk::app::ai {

AiLayer::AiLayer(AiTransportTimeouts timeouts) : transport_(timeouts) {}

AiLayer::~AiLayer() = default;

std::unique_ptr<AiLayer> AiLayer::create(AiCoreClient* core, platform::Executor& main,
                                         platform::Settings& settings,
                                         AiTransportTimeouts timeouts) {
  std::unique_ptr<AiLayer> layer(new AiLayer(timeouts));
  AiCoordinatorEnvironment environment;
  const AiTransport& transport = layer->transport_;
  environment.sendOverNetwork = [&transport](std::string_view body, const std::string& url,
                                             const std::optional<std::string>& apiKey,
                                             std::stop_token stop) {
    return transport.send(body, url, apiKey, stop);
  };
  environment.transportQueue = &layer->transportQueue_;
  environment.loadLeadsDay = [&settings] { return settings.integer(kAiLeadsDaySettingKey); };
  environment.saveLeadsDay = [&settings](int64_t day) { settings.set(kAiLeadsDaySettingKey, day); };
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

}  // namespace velk::app::ai
