/*
 * Wraps each change to the stored AI state in the same path: load it, turn it into a session, let
 * one step change the session, turn it back and save it. A refresh, a host inventory and a
 * caller's own operation each take that path with a different step in the middle. Maintenance
 * borrows the public catalogue and the novelty window for the length of one call. The state is
 * read from the store at the start of each run, so nothing is kept here between calls.
 */
#include "core/api/ai_operation.h"

#include <utility>
#include <vector>

#include "core/ai/ai_error.h"
#include "core/ai/lead_batch.h"
#include "core/ai/novelty_digest.h"
#include "core/ai/public_catalog.h"
#include "core/ai/public_profile_catalog.h"
#include "core/api/ai_status.h"
#include "core/api/detection_state.h"
#include "core/catalog/catalog.h"
#include "core/risk/flow_table.h"
#include "core/store/ai_state.h"
#include "core/store/sqlite_store.h"

namespace velk::api {
namespace {

// The parts are passed by position, so their order must match AiSession's. `loaded` is used up by
// the moves.
ai::AiSession to_session(store::LocalState loaded) {
  return ai::AiSession{std::move(loaded.metadata),   std::move(loaded.pending),
                       std::move(loaded.audits),     std::move(loaded.assessments),
                       std::move(loaded.candidates), std::move(loaded.profiles)};
}

// The reverse of to_session. A part carried by only one of the two would be lost on the way to the
// save.
store::LocalState to_local(ai::AiSession session) {
  return store::LocalState{std::move(session.metadata),   std::move(session.pending),
                           std::move(session.audits),     std::move(session.assessments),
                           std::move(session.candidates), std::move(session.profiles)};
}

// Runs `work` with the maintenance context of this process: the public catalogue's profiles
// (none when it cannot be loaded) and the novelty window.
template <class Work>
void with_maintenance_context(Work work) {
  const catalog::CatalogData* data = catalog::catalog_get();
  // context.catalog points into this local, so `work` must not keep the context after it returns.
  std::optional<ai::PublicProfileCatalog> profiles;
  if (data != nullptr) profiles.emplace(*data);
  ai::MaintenanceContext context;
  context.catalog = profiles ? &*profiles : nullptr;
  context.expire_novelty = [](ai::NoveltyBaseline& baseline, int64_t t) {
    ai::novelty_baseline_expire(baseline, t);
  };
  work(context);
}

}  // namespace

void ai_maintain_session(ai::AiSession& session, int64_t now) {
  with_maintenance_context([&](const ai::MaintenanceContext& context) {
    ai::ai_session_maintain(session, now, context);
  });
}

void ai_observe_flow_novelty(const risk::FlowTable& flows, ai::AiSession& session,
                             const ai::CaseCatalog& catalog, int64_t now) {
  ai::Metadata& metadata = session.metadata;
  if (!metadata.configuration.enabled) {
    ai::novelty_baseline_reset(metadata.novelty);
    return;
  }
  ai::novelty_baseline_expire(metadata.novelty, now);
  for (const core::NetworkFlow* flow : risk::flow_table_sorted_refs(flows)) {
    if (flow->state == core::FlowState::kAttempted || flow->establishment_unconfirmed) continue;
    // Activity up to the last clearing of the history stays forgotten.
    if (metadata.network_observations_after &&
        flow->last_seen_unix_ms <= *metadata.network_observations_after) {
      continue;
    }
    // A destination without a key is passed over and leaves the novelty memory as it was.
    std::optional<std::string> key = ai::novelty_key_for_destination(*flow, catalog);
    if (key) ai::novelty_baseline_observe(metadata.novelty, *key, flow->last_seen_unix_ms, now);
  }
}

Status ai_refresh_session(CoreState& state, int64_t t) {
  Result<store::LocalState> loaded = store::load_ai_state(*state.store);
  if (!loaded.ok()) return loaded.error();
  ai::AiSession session = to_session(std::move(loaded).value());
  ai_maintain_session(session, t);
  if (session.metadata.configuration.enabled) {
    // Without the catalogue no destination has a key: the feed waits for a later refresh.
    ai::AiResult<const ai::CaseCatalog*> catalog = ai::ai_case_catalog();
    // A catalogue that does not load skips only this feed. The maintained session is still saved
    // below and the refresh can still succeed.
    if (catalog) ai_observe_flow_novelty(state.detection->flows, session, *catalog.value(), t);
  }
  return store::save_ai_state(*state.store, to_local(std::move(session)));
}

Status ai_note_host_inventory(CoreState& state, const core::HostInventory* previous,
                              const core::HostInventory& current, int64_t wall_time, int64_t now) {
  // Loaded even with AI off: an unreadable AI state fails the ingest either way.
  Result<store::LocalState> loaded = store::load_ai_state(*state.store);
  if (!loaded.ok()) return loaded.error();
  // Checked before the state is moved into a session, so the AI-off path ends without a write and
  // a refused save cannot hold back the inventory.
  if (!loaded.value().metadata.configuration.enabled) return Status::Ok();
  ai::AiSession session = to_session(std::move(loaded).value());
  // Two clocks are in play: `wall_time` dates the candidates, while `now` is the time at which the
  // session notes them. An inventory taken five seconds before the call gives candidates five
  // seconds older than the noting.
  std::vector<ai::HostCandidate> candidates =
      ai::remote_jobs_collect_host_candidates(previous, current, wall_time);
  with_maintenance_context([&](const ai::MaintenanceContext& context) {
    ai::ai_session_note_inventory(session, std::move(candidates), now, context);
  });
  return store::save_ai_state(*state.store, to_local(std::move(session)));
}

Result<wire::AiReply> run_ai_operation(CoreState& state, int64_t now,
                                       const AiOperation& operation) {
  (void)now;
  Result<store::LocalState> loaded = store::load_ai_state(*state.store);
  if (!loaded.ok()) return std::move(loaded).error();
  ai::AiSession session = to_session(std::move(loaded).value());
  wire::AiReply reply;
  bool save = true;
  std::optional<Error> failure = operation(session, reply, save);
  // `save` counts only together with a failure. An operation that succeeds is saved even if it
  // cleared the flag.
  if (failure && !save) return std::move(*failure);

  // The session is empty of its parts from here until it is rebuilt after the save, so nothing in
  // between may read it. A named local keeps the state alive for that rebuild.
  store::LocalState saving = to_local(std::move(session));
  Status saved = store::save_ai_state(*state.store, saving);
  if (!saved.ok()) return saved.error();
  if (failure) return std::move(*failure);
  session = to_session(std::move(saving));

  Result<std::string> identity = state.store->installation_id();
  // `identity` is handed over as a Result, so a failed read of the installation id reaches
  // ai_reply_status instead of ending the call here.
  ai::AiResult<wire::AiStatus> status = ai_reply_status(session, identity);
  // The save has already happened: an error here fails the reply, but the operation's changes stay
  // stored.
  if (!status.ok()) return ai::ai_core_error(status.error());
  reply.status = std::move(status).value();
  return reply;
}

}  // namespace velk::api
