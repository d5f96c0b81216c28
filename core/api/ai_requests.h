#pragma once

// The life of one AI request in the session: preparation within the capacities and the daily
// budget, the hand-over for sending, the answer's ingestion, and the redacted sample of an
// answered request.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai/ai_error.h"
#include "core/ai/case_material.h"
#include "core/ai/session_state.h"

namespace velk::api {

inline constexpr size_t kMaxPendingRequests = 16;
inline constexpr size_t kMaxRequestsWithHistory = 256;
inline constexpr int64_t kLeadsLifetimeMs = 1'800'000;
inline constexpr int64_t kRequestLifetimeMs = 600'000;
inline constexpr uint32_t kMaxCaseCount = 20;
inline constexpr size_t kMaxResponseBytes = 131'072;

// One pseudonymized case on its way to becoming a request.
struct RequestCase {
  ai::BuiltCase built;
  std::vector<std::string> candidate_keys;
  int64_t source_expires_at = 0;
  uint32_t case_count = 0;
};

// One pending request for the case; reads the session and changes nothing.
ai::AiResult<ai::PendingRequest> ai_session_create_request(
    const ai::AiSession& session, RequestCase request_case, core::AiPurpose purpose,
    std::optional<std::string> finding_id, int64_t now, std::optional<std::string> lead_batch_id);

// An explanation or connection test: capacities first, then the request; appended on success.
ai::AiResult<ai::PreparedRequest> ai_session_prepare_explanation(
    ai::AiSession& session, ai::BuiltCase built, core::AiPurpose purpose,
    std::optional<std::string> finding_id, int64_t now, int64_t source_expires_at,
    uint32_t case_count);

// A whole lead batch under the gate, the daily budget and the capacities; all or nothing.
ai::AiResult<std::vector<ai::PreparedRequest>> ai_session_check_can_prepare(
    ai::AiSession& session, std::vector<RequestCase> cases, int64_t now);

// Takes a pending request out for sending after checking that its body is still exactly what
// the current configuration and its stored case give.
ai::AiResult<ai::PreparedRequest> ai_session_begin_send(ai::AiSession& session,
                                                        std::string_view request_id, int64_t now);

// The `content` text of a chat-completions reply with one finished assistant message and
// nothing else the model could have asked for; ai.invalid_response otherwise.
ai::AiResult<std::string> ai_chat_answer_content(std::string_view body);

// Takes the answer to a sent request: the request is consumed once found, whatever follows.
ai::AiResult<ai::StoredAssessment> ai_session_ingest_response(ai::AiSession& session,
                                                              std::string_view request_id,
                                                              std::string_view response,
                                                              int64_t now);

// The redacted sample of one stored assessment, compact JSON with its keys in byte order.
ai::AiResult<std::string> ai_session_export_sample(const ai::AiSession& session,
                                                   std::string_view assessment_id);

}  // namespace velk::api
