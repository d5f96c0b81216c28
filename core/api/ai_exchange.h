#pragma once

// The AI exchanges behind the boundary: decode the message, run the engine operation, encode
// its reply. Runs on the caller's thread with the state to itself.

#include <cstdint>

#include "core/api/bytes.h"
#include "core/api/core_state.h"
#include "core/base/result.h"

namespace velk::api {

enum class AiExchange : uint8_t { kCommand, kPrepareRequest, kIngestResponse };

// One AI exchange at time `now`: decodes velk.v1.AiCommand, AiPrepareRequest or
// AiIngestResponse (any failure: "ai.invalid_request" "Invalid AI protobuf"), runs the
// operation and encodes its velk.v1.AiReply.
Result<Bytes> ai_exchange_protobuf(CoreState& state, AiExchange exchange, ByteView input,
                                   int64_t now);

}  // namespace velk::api
