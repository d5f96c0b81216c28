/*
 * Applies one user decision at a time: a rule setting, a blocked program or an approval. The
 * protobuf entry points decode the bytes, read the clock where an entry needs a time, and hand
 * over to the engine functions. Those edit a local copy of the record in state.decisions and move
 * it back only after the store has accepted it, so an early return needs no undo. Rule and trust
 * changes end with a findings pass, which has to follow that move to see the new decision.
 */
#include "core/api/decisions.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/api/blockable.h"
#include "core/api/clock.h"
#include "core/api/decision_state.h"
#include "core/api/engine.h"
#include "core/api/engine_findings.h"
#include "core/api/host_inventory.h"
#include "core/base/error_codes.h"
#include "core/risk/rule_metadata.h"
#include "core/store/sqlite_store.h"

namespace velk::api {
namespace {

// Rule and subject must match on the same finding. A subject that differs in any compared part,
// such as the signature beside an equal path, does not count.
bool any_finding_names(const std::vector<core::SecurityFinding>& findings,
                       const core::TrustRequest& request) {
  return std::any_of(findings.begin(), findings.end(), [&](const core::SecurityFinding& finding) {
    return finding.rule_id == request.rule_id && finding.trust_subject == request.subject;
  });
}

}  // namespace

Status engine_update_rule_setting(CoreState& state, std::string_view rule_id,
                                  const core::RuleSetting& setting) {
  if (!risk::is_known_rule_id(rule_id)) return errors::core::unknown_rule(rule_id);
  core::RuleSettings settings = state.decisions->rule_settings;
  settings.set(rule_id, setting);
  // Saved before it is put in force: if the save fails, the local copy is dropped and the engine
  // keeps the old settings.
  VELK_RETURN_IF_ERROR(state.store->save_rule_settings(settings));
  state.decisions->rule_settings = std::move(settings);
  // From here on the new settings are stored and in force, whatever follows.
  VELK_RETURN_IF_ERROR(engine_persist_host_state(state));
  return engine_request_findings_now(state);
}

Status engine_update_block_list(CoreState& state, const core::BlockRequest& request, int64_t now) {
  core::EnforcementState enforcement = state.decisions->enforcement;
  const std::string& path = request.executable_path;
  // Compares whole path strings. Both branches use it, so blocking and unblocking agree on what
  // counts as the same program.
  const auto same_path = [&](const core::BlockedProgram& program) {
    return program.executable_path == path;
  };
  if (!request.blocked) {
    // No blockable check on this side, so a path that could never be blocked can still be recorded
    // as allowed.
    std::erase_if(enforcement.blocked_programs, same_path);
    enforcement.user_allowed_paths.insert(path);
  } else {
    if (!is_blockable(path)) return errors::core::not_blockable(path);
    enforcement.user_allowed_paths.erase(path);
    // An existing entry keeps its source, rule and time, and needs no room.
    const bool listed = std::any_of(enforcement.blocked_programs.begin(),
                                    enforcement.blocked_programs.end(), same_path);
    if (!listed) {
      // With 1,023 entries one more fits; with 1,024 this returns, and the allowance erased above
      // is lost only from the copy.
      if (enforcement.blocked_programs.size() >= core::kMaxBlockedPrograms)
        return errors::core::block_list_full();
      enforcement.blocked_programs.push_back(
          core::BlockedProgram{path, core::BlockSource::kManual, request.rule_id, now});
    }
  }
  VELK_RETURN_IF_ERROR(state.store->save_enforcement_state(enforcement));
  state.decisions->enforcement = std::move(enforcement);
  return Status::Ok();
}

Status engine_update_trust_list(CoreState& state, const core::TrustRequest& request, int64_t now) {
  {
    // The owed pass runs before the stored findings are read, so that a finding due from data
    // already taken in can be approved.
    FindingsEngine findings = findings_engine_for(state);
    VELK_RETURN_IF_ERROR(engine_force_pending_findings(findings));
  }
  core::TrustState trust = state.decisions->trust;
  if (request.trusted) {
    // Tested before the findings, because an approval hides its own findings and the search below
    // could then come up empty.
    if (trust_state_contains(trust, request.rule_id, request.subject)) return Status::Ok();
    auto stored = state.store->recent_findings(std::numeric_limits<int64_t>::min(), -1);
    VELK_RETURN_IF_ERROR(stored);
    if (!any_finding_names(*stored, request)) return errors::core::not_trustable();
    if (trust.behaviors.size() >= core::kMaxTrustedBehaviors)
      return errors::core::trust_list_full();
    trust.behaviors.push_back(core::TrustedBehavior{request.rule_id, request.subject, now});
  } else {
    // Approvals of the same subject under other rules stay.
    std::erase_if(trust.behaviors, [&](const core::TrustedBehavior& behavior) {
      return behavior.rule_id == request.rule_id && behavior.subject == request.subject;
    });
  }
  VELK_RETURN_IF_ERROR(state.store->save_trust_state(trust));
  state.decisions->trust = std::move(trust);
  return engine_request_findings_now(state);
}

Status update_block_list_protobuf(CoreState& state, ByteView update) {
  auto request = core::decode_block_update(update);
  if (!request.ok()) return errors::api::invalid_request(request.error().message);
  auto now = clock_now_unix_ms();
  VELK_RETURN_IF_ERROR(now);
  return engine_update_block_list(state, request.value(), *now);
}

// Needs no clock, since a rule setting carries no time.
Status update_rule_setting_protobuf(CoreState& state, ByteView update) {
  auto request = core::decode_rule_setting_update(update);
  if (!request.ok()) return errors::api::invalid_request(request.error().message);
  return engine_update_rule_setting(state, request->rule_id, request->setting);
}

Status update_trust_list_protobuf(CoreState& state, ByteView update) {
  auto request = core::decode_trust_update(update);
  if (!request.ok()) return errors::api::invalid_request(request.error().message);
  auto now = clock_now_unix_ms();
  VELK_RETURN_IF_ERROR(now);
  return engine_update_trust_list(state, request.value(), *now);
}

}  // namespace velk::api
