/*
 * Pins each named entry point to one record type of the generic codec, so callers use plain
 * functions and these template instantiations happen here.
 */
#include "core/schema/codec.h"

namespace velk::wire {

DecodeResult<ObservationEnvelope> schema_decode_envelope(ByteView bytes) {
  return decode_message<ObservationEnvelope>(bytes);
}

// Despite "merge" in the name, no existing record goes in. The result is built from the bytes
// alone, so absent fields hold defaults, not earlier settings.
DecodeResult<BlockUpdate> api_merge_block_update(ByteView bytes) {
  return decode_message<BlockUpdate>(bytes);
}

DecodeResult<TrustUpdate> api_merge_trust_update(ByteView bytes) {
  return decode_message<TrustUpdate>(bytes);
}

DecodeResult<RuleSettingUpdate> api_merge_rule_setting_update(ByteView bytes) {
  return decode_message<RuleSettingUpdate>(bytes);
}

DecodeResult<AiCommand> api_decode_ai_command(ByteView bytes) {
  return decode_message<AiCommand>(bytes);
}

DecodeResult<AiPrepareRequest> api_decode_ai_prepare_request(ByteView bytes) {
  return decode_message<AiPrepareRequest>(bytes);
}

DecodeResult<AiIngestResponse> api_decode_ai_ingest_response(ByteView bytes) {
  return decode_message<AiIngestResponse>(bytes);
}

Bytes api_encode_snapshot_response(const SnapshotResponse& message) {
  return encode_message(message);
}

Bytes encode_ai_reply(const AiReply& message) { return encode_message(message); }

Bytes encode_ip_location(const IpLocation& message) { return encode_message(message); }

}  // namespace velk::wire
