#pragma once

// Observation ingest: the engine's main road. engine_ingest itself is declared with the
// other boundary operations (engine_calls.h); this header holds what it shares.

#include <cstdint>

#include "core/records/flow_record.h"

namespace velk::api {

// How far ahead of the call's clock an observation's wall time may be.
inline constexpr int64_t kMaxFutureSkewMs = 300'000;

// The stored form of a flow as the flow table holds it: every field copied, except that
// location data is never stored (no country code, no AS number, the destination_enrichment
// capability false), wherever it came from.
core::NetworkFlow persistable(const core::NetworkFlow& flow);

}  // namespace velk::api
