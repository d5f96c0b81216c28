#pragma once

// The engine's AI preparation and answer intake: gathering the engine's own data for a case,
// reusing an earlier answer where one still fits, and handing the case or the answer to the
// AI session.

#include <cstdint>

#include "core/api/core_state.h"
#include "core/base/result.h"
#include "core/schema/ai_messages.h"

namespace velk::api {

inline constexpr int64_t kFindingsWindowMs = 86'400'000;
inline constexpr int64_t kMaxPreparationFindings = 10'000;
inline constexpr int64_t kConnectionTestLifetimeMs = 120'000;
inline constexpr size_t kMaxExplanationFlows = 8;
inline constexpr size_t kMaxLeadCaseItems = 20;

Result<wire::AiReply> engine_ai_prepare_request(CoreState& state, wire::AiPrepareRequest request,
                                                int64_t now);

Result<wire::AiReply> engine_ai_ingest_response(CoreState& state, wire::AiIngestResponse response,
                                                int64_t now);

}  // namespace velk::api
