#pragma once

// The AI operations of the engine. Each loads the AI session from the store, brings it up to
// date, applies one operation, saves the session (also when the operation failed) and
// answers with the status of the session as saved.

#include <cstdint>
#include <string_view>

#include "core/ai/ai_error.h"
#include "core/ai/session_state.h"
#include "core/api/core_state.h"
#include "core/base/result.h"
#include "core/schema/ai_messages.h"

namespace velk::api {

// Replaces the configuration after checking it; ends every pending request (as cancelled),
// forgets cached profiles and the lead batch, and with AI off also the host candidates and
// the novelty baseline. A refused configuration changes nothing.
ai::AiStatus ai_session_configure(ai::AiSession& session, ai::Configuration configuration);

// Records "useful" or "false_positive" (exactly) on a stored assessment.
ai::AiStatus ai_session_feedback(ai::AiSession& session, std::string_view assessment_id,
                                 std::string_view value);

// The commands of the maker's remote-job flow, which this system never runs: they refuse with
// ai.disabled, ai.service_unavailable or ai.invalid_request after maintenance.
ai::AiErrorCode ai_session_remote_refusal(const ai::AiSession& session);

// Applies one AiCommand at `now`.
Result<wire::AiReply> engine_ai_command(CoreState& state, wire::AiCommand command, int64_t now);

}  // namespace velk::api
