#include "core/api/ai_operation.h"

#include <utility>

#include "core/ai/ai_error.h"
#include "core/ai/novelty_digest.h"
#include "core/ai/public_profile_catalog.h"
#include "core/api/ai_status.h"
#include "core/catalog/catalog.h"
#include "core/store/ai_state.h"

namespace velk::api {
namespace {

ai::AiSession to_session(store::LocalState loaded) {
  return ai::AiSession{std::move(loaded.metadata),   std::move(loaded.pending),
                       std::move(loaded.audits),     std::move(loaded.assessments),
                       std::move(loaded.candidates), std::move(loaded.profiles)};
}

store::LocalState to_local(ai::AiSession session) {
  return store::LocalState{std::move(session.metadata),   std::move(session.pending),
                           std::move(session.audits),     std::move(session.assessments),
                           std::move(session.candidates), std::move(session.profiles)};
}

}  // namespace

void ai_maintain_session(ai::AiSession& session, int64_t now) {
  const catalog::CatalogData* data = catalog::catalog_get();
  std::optional<ai::PublicProfileCatalog> profiles;
  if (data != nullptr) profiles.emplace(*data);
  ai::MaintenanceContext context;
  context.catalog = profiles ? &*profiles : nullptr;
  context.expire_novelty = [](ai::NoveltyBaseline& baseline, int64_t t) {
    ai::novelty_baseline_expire(baseline, t);
  };
  ai::ai_session_maintain(session, now, context);
}

Result<wire::AiReply> run_ai_operation(CoreState& state, int64_t now,
                                       const AiOperation& operation) {
  (void)now;
  Result<store::LocalState> loaded = store::load_ai_state(state.store);
  if (!loaded.ok()) return std::move(loaded).error();
  ai::AiSession session = to_session(std::move(loaded).value());
  wire::AiReply reply;
  bool save = true;
  std::optional<Error> failure = operation(session, reply, save);
  if (failure && !save) return std::move(*failure);

  store::LocalState saving = to_local(std::move(session));
  Status saved = store::save_ai_state(state.store, saving);
  if (!saved.ok()) return saved.error();
  if (failure) return std::move(*failure);
  session = to_session(std::move(saving));

  Result<std::string> identity = state.store.installation_id();
  ai::AiResult<wire::AiStatus> status = ai_reply_status(session, identity);
  if (!status.ok()) return ai::ai_core_error(status.error());
  reply.status = std::move(status).value();
  return reply;
}

}  // namespace velk::api
