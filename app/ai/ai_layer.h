#pragma once

// The application's AI layer as the composition root creates and keeps it: the coordinator,
// wired to the user's own service through libcurl on a queue of its own, to the desktop's
// secret store for the API key, and to the settings for the day of the last daily leads.

#include <memory>

#include "app/ai/ai_coordinator.h"
#include "app/ai/ai_remote_pump.h"
#include "app/ai/ai_transport.h"
#include "app/services/decisions.h"
#include "platform/exec/serial_queue.h"
#include "platform/settings/settings.h"

namespace velk::app::ai {

// It is also what clearing the local data asks of the AI layer (services::AiClearing).
class AiLayer final : public services::AiClearing {
 public:
  // `core` may be null (the core failed to start); it, `main` and `settings` must outlive the
  // layer. Starts the start-up refresh and the daily leads scheduler.
  static std::unique_ptr<AiLayer> create(AiCoreClient* core, platform::Executor& main,
                                         platform::Settings& settings,
                                         AiTransportTimeouts timeouts = {});
  ~AiLayer() override;
  AiLayer(const AiLayer&) = delete;
  AiLayer& operator=(const AiLayer&) = delete;

  // Not after shutDown().
  AiCoordinator& coordinator() { return *coordinator_; }
  // Ends the coordinator (its sends, its pump and a retirement) while the core client it talks
  // to still exists: the application calls it before its dashboard state, which owns that
  // client, goes. Clearing then touches nothing.
  void shutDown() { coordinator_.reset(); }

  uint64_t cancelAllRequests() override;
  uint64_t configurationGeneration() const override;
  void setError(std::string key) override;
  void resumeAfterClearing() override;

 private:
  explicit AiLayer(AiTransportTimeouts timeouts);

  // Declared in this order so the coordinator ends first (it stops its sends, its pump and a
  // retirement), then the queues (the stopped requests return at once), then what they used.
  AiTransport transport_;
  platform::SerialQueue transportQueue_{"org.velk.ai-transport"};
  // The secret store's calls for the API key, which may wait on an unlock prompt.
  platform::SerialQueue keyStoreQueue_{"org.velk.ai-key-store"};
  AiRemotePumps pumps_;
  platform::SerialQueue defaultServiceQueue_{"org.velk.ai-default-service"};
  std::unique_ptr<AiCoordinator> coordinator_;
};

}  // namespace velk::app::ai
