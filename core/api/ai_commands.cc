/*
 * Turns one decoded AI command into a change of the AI session and a reply. The entry point gives
 * run_ai_operation a callback, which first maintains the session and then switches on the kind of
 * command. The branches call the configure, feedback and refusal functions defined here or the
 * session functions of the ai namespace. Those report an AiErrorCode, which is wrapped into an
 * Error on the way out, while a store error passes through unchanged.
 */
#include "core/api/ai_commands.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/ai/endpoint.h"
#include "core/ai/novelty_digest.h"
#include "core/api/ai_operation.h"
#include "core/api/ai_requests.h"
#include "core/api/ai_status.h"
#include "core/api/detection_state.h"
#include "core/base/error_codes.h"
#include "core/risk/flow_table.h"
#include "core/store/sqlite_store.h"

namespace velk::api {
namespace {

using Command = wire::AiCommand;

// The time history is cleared up to: the newest flow the core has seen, stored or in memory,
// or now when that is earlier.
Result<int64_t> clear_time(CoreState& state, int64_t now) {
  auto ages = state.store->flow_ages();
  if (!ages.ok()) return ages.error();
  // Starting from now covers the case without flows, and a flow stamped later than now raises the
  // result. With now at 5,000, a stored flow at 4,000 and one in memory at 7,000, the answer is
  // 7,000.
  int64_t t = now;
  for (const store::AgeRow& row : *ages) t = std::max(t, row.unix_ms);
  for (const core::NetworkFlow* flow : risk::flow_table_sorted_refs(state.detection->flows)) {
    t = std::max(t, flow->last_seen_unix_ms);
  }
  return t;
}

// The request is what the command asks for; an error is recorded and the session still saved.
std::optional<Error> apply(CoreState& state, ai::AiSession& session, Command& command, int64_t now,
                           wire::AiReply& reply) {
  const auto refuse = [](ai::AiErrorCode kind) { return ai::ai_core_error(kind); };
  // Adapts the status of a session function to the callback's convention, in which an empty
  // optional means success.
  const auto result = [&](ai::AiStatus status) -> std::optional<Error> {
    if (status.ok()) return std::nullopt;
    return refuse(status.error());
  };
  // The constants are positions in the variant and are used again as the index of std::get, so
  // they must keep the order of its alternatives.
  switch (command.command.index()) {
    case Command::kNoCommand:
      return refuse(ai::AiErrorCode::kInvalidRequest);
    case Command::kStatus:
      // The flag only selects the command. A false value asks for nothing and is refused like an
      // empty command.
      if (!std::get<Command::kStatus>(command.command))
        return refuse(ai::AiErrorCode::kInvalidRequest);
      return std::nullopt;
    case Command::kConfigure: {
      wire::AiConfiguration& in = std::get<Command::kConfigure>(command.command);
      std::optional<core::AiProvider> provider = ai_provider_from_proto(in.provider);
      if (!provider) return refuse(ai::AiErrorCode::kInvalidRequest);
      ai::Configuration configuration;
      configuration.enabled = in.enabled;
      configuration.provider = *provider;
      // The strings and the mask list are moved out, so the command must not be read again after
      // this branch.
      configuration.endpoint = std::move(in.endpoint);
      configuration.model_id = std::move(in.model_id);
      configuration.daily_case_limit = in.daily_case_limit;
      configuration.always_mask = std::move(in.always_mask);
      configuration.daily_leads_enabled = in.daily_leads_enabled;
      return result(ai_session_configure(session, std::move(configuration)));
    }
    case Command::kCancel:
      ai::ai_session_end_request(session, std::get<Command::kCancel>(command.command), "cancelled",
                                 std::nullopt);
      return std::nullopt;
    case Command::kFailed:
      ai::ai_session_end_request(session, std::get<Command::kFailed>(command.command), "failed",
                                 "ai.transport");
      return std::nullopt;
    case Command::kClearHistory: {
      if (!std::get<Command::kClearHistory>(command.command)) {
        return refuse(ai::AiErrorCode::kInvalidRequest);
      }
      // Worked out before anything is cleared, so a failed store read returns with the history
      // still in place.
      Result<int64_t> t = clear_time(state, now);
      if (!t.ok()) return t.error();
      ai::ai_session_clear_history(session, *t);
      return std::nullopt;
    }
    case Command::kFeedback: {
      const wire::AiFeedback& feedback = std::get<Command::kFeedback>(command.command);
      return result(ai_session_feedback(session, feedback.assessment_id, feedback.value));
    }
    case Command::kResumeRemote:
      if (!std::get<Command::kResumeRemote>(command.command)) {
        return refuse(ai::AiErrorCode::kInvalidRequest);
      }
      // A true flag is refused as well. Only the reason depends on the configuration.
      return refuse(ai_session_remote_refusal(session));
    case Command::kRemoteResponse:
    case Command::kRemoteFailure:
      return refuse(ai_session_remote_refusal(session));
    case Command::kBeginSend: {
      ai::AiResult<ai::PreparedRequest> prepared =
          ai_session_begin_send(session, std::get<Command::kBeginSend>(command.command), now);
      // On a refusal reply.prepared is left unset, so the caller gets no body to send.
      if (!prepared) return refuse(prepared.error());
      reply.prepared = ai_prepared_request_to_proto(prepared.value(), session);
      return std::nullopt;
    }
    case Command::kExportSample: {
      ai::AiResult<std::string> sample =
          ai_session_export_sample(session, std::get<Command::kExportSample>(command.command));
      if (!sample) return refuse(sample.error());
      reply.exported_sample = wire::Bytes(sample->begin(), sample->end());
      return std::nullopt;
    }
    default:
      break;
  }
  return refuse(ai::AiErrorCode::kInvalidRequest);
}

}  // namespace

ai::AiStatus ai_session_configure(ai::AiSession& session, ai::Configuration configuration) {
  // Checked before the first change to the session, so a refusal leaves the configuration, the
  // pending requests and the audits as they were.
  ai::AiResult<ai::Configuration> checked = ai::ai_configuration_validate(std::move(configuration));
  if (!checked) return checked.error();
  // Every pending request ends, sent or not: it was written for the old configuration.
  for (const ai::PendingRequest& pending : session.pending) {
    ai::ai_audit_set_status(session.audits, pending.prepared.id, "cancelled", std::nullopt);
  }
  // Must follow the loop, which still needs the ids of the pending requests to find their audit
  // records.
  session.pending.clear();
  ai::Metadata& metadata = session.metadata;
  metadata.configuration = std::move(checked).value();
  session.profiles.clear();
  metadata.lead_batch.reset();
  if (!metadata.configuration.enabled) {
    session.candidates.clear();
    ai::novelty_baseline_reset(metadata.novelty);
  }
  return {};
}

ai::AiStatus ai_session_feedback(ai::AiSession& session, std::string_view assessment_id,
                                 std::string_view value) {
  // The word is checked before the id is looked up, so a wrong word on an unknown id is an invalid
  // request and not an expired one.
  if (value != "useful" && value != "false_positive") return ai::AiErrorCode::kInvalidRequest;
  for (ai::StoredAssessment& stored : session.assessments) {
    if (stored.id == assessment_id) {
      stored.feedback = std::string(value);
      return {};
    }
  }
  // An id that matches no stored assessment counts as expired.
  return ai::AiErrorCode::kExpired;
}

ai::AiErrorCode ai_session_remote_refusal(const ai::AiSession& session) {
  const ai::Configuration& configuration = session.metadata.configuration;
  // Being off is tested first, so it wins over the provider: with AI off and the provider kVelk
  // the answer is kDisabled.
  if (!configuration.enabled) return ai::AiErrorCode::kDisabled;
  if (configuration.provider == core::AiProvider::kVelk)
    return ai::AiErrorCode::kServiceUnavailable;
  return ai::AiErrorCode::kInvalidRequest;
}

Result<wire::AiReply> engine_ai_command(CoreState& state, wire::AiCommand command, int64_t now) {
  return run_ai_operation(
      state, now, [&](ai::AiSession& session, wire::AiReply& reply, bool&) -> std::optional<Error> {
        // Maintenance runs before the command, so the command works on a session already brought
        // up to `now`.
        ai_maintain_session(session, now);
        return apply(state, session, command, now, reply);
      });
}

}  // namespace velk::api
