#pragma once

// The core's decoders for every message that arrives through its boundary functions and
// its encoders for every message that leaves. Each decoder reads one whole input (no
// framing) from a default record with the full nesting budget; callers bound the input's
// size before decoding. Encoding cannot fail and allocates once, at the exact size.

#include "core/schema/ai_messages.h"
#include "core/schema/api_messages.h"
#include "core/schema/observation_messages.h"
#include "core/schema/wire_codec.h"
#include "core/schema/wire_format.h"

namespace velk::wire {

// Inbound.
DecodeResult<ObservationEnvelope> schema_decode_envelope(ByteView bytes);
DecodeResult<BlockUpdate> api_merge_block_update(ByteView bytes);
DecodeResult<TrustUpdate> api_merge_trust_update(ByteView bytes);
DecodeResult<RuleSettingUpdate> api_merge_rule_setting_update(ByteView bytes);
DecodeResult<AiCommand> api_decode_ai_command(ByteView bytes);
DecodeResult<AiPrepareRequest> api_decode_ai_prepare_request(ByteView bytes);
DecodeResult<AiIngestResponse> api_decode_ai_ingest_response(ByteView bytes);

// Outbound.
Bytes api_encode_snapshot_response(const SnapshotResponse& message);
Bytes encode_ai_reply(const AiReply& message);
Bytes encode_ip_location(const IpLocation& message);

}  // namespace velk::wire
