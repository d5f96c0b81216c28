/*
 * Keeps a model copy of the coordinator's status and passes the views' calls on to it as messages.
 * A change in the coordinator rebuilds the copy first and then tells the view, so a listener reads
 * the new values.
 */
#include "app/ai/ai_views_side.h"

#include <memory>
#include <utility>

#include "app/ai/ai_view_values.h"

namespace velk::app::ai {

// The status is converted here as well, since changed() runs only on later announcements.
AiViewsSide::AiViewsSide(AiCoordinator& coordinator)
    : ai_(coordinator), status_(aiStatusFromMessage(coordinator.status())) {
  ai_.setOnChange([this] { changed(); });
}

// The callback captures this, so it is removed before the object goes away.
AiViewsSide::~AiViewsSide() { ai_.setOnChange({}); }

void AiViewsSide::changed() {
  // The coordinator announces every change of its status, so the values made here are never
  // older than the message they come from.
  status_ = aiStatusFromMessage(ai_.status());
  if (onChange_) onChange_();
}

void AiViewsSide::configure(const AiConfiguration& configuration, std::optional<std::string> key,
                            std::function<void(bool)> done) {
  ai_.configure(aiConfigurationMessage(configuration), std::move(key), std::move(done));
}

void AiViewsSide::prepare(AiPurpose purpose, std::optional<std::string> findingID,
                          std::function<void(AiPreparation)> done) {
  // Shared by both callbacks: the answer callback leaves the id here and the completion reads it,
  // so the answer has to arrive first. A prepared request wins over a stored id.
  auto stored = std::make_shared<std::optional<std::string>>();
  ai_.prepare(
      aiPurposeMessage(purpose), findingID, true,
      [stored, done = std::move(done)](std::optional<velk::v1::AiPreparedRequest> prepared) {
        if (prepared) return done(AiPreparation(aiPreparedRequestFromMessage(*prepared)));
        if (*stored) return done(AiPreparation::stored(**stored));
        done(AiPreparation());
      },
      [stored](const velk::v1::AiAssessment& answer) { *stored = answer.id(); });
}

void AiViewsSide::send(const AiPreparedRequest& request) {
  ai_.send(aiPreparedRequestMessage(request));
}

void AiViewsSide::retire(std::function<void()> done) {
  // The outcome flag is dropped, and an empty done is allowed.
  ai_.retireDefaultService([done = std::move(done)](bool) {
    if (done) done();
  });
}

void AiViewsSide::storedKey(const std::string& endpoint, std::function<void(AiStoredKey)> done) {
  ai_.keyPresence(endpoint, [done = std::move(done)](std::optional<AiKeyPresence> presence) {
    if (!presence) return done(AiStoredKey::unknown);
    // A bool means the store answered: true is stored, false is none.
    if (const bool* found = std::get_if<bool>(&*presence)) {
      return done(*found ? AiStoredKey::stored : AiStoredKey::none);
    }
    switch (std::get<AiKeyStoreFailure>(*presence).kind) {
      case AiKeyStoreFailure::Kind::noBus:
        return done(AiStoredKey::noBus);
      case AiKeyStoreFailure::Kind::noService:
        return done(AiStoredKey::noService);
      case AiKeyStoreFailure::Kind::locked:
      // A locked store says nothing about the key, so it reads as unknown, not as none.
      case AiKeyStoreFailure::Kind::other:
        break;
    }
    done(AiStoredKey::unknown);
  });
}

}  // namespace velk::app::ai
