#pragma once

// Observation ingest: the engine's main road.

#include <cstdint>
#include <utility>

#include "core/api/bytes.h"
#include "core/api/core_state.h"
#include "core/base/result.h"
#include "core/records/flow_record.h"

namespace velk::api {

// The engine's verdict on one observation.
enum class IngestVerdict : uint8_t {
  kAccepted,  // applied, or dropped because monitoring is paused
  kRejected,  // refused and already counted in the ingest diagnostics
  kFailed,    // a store step failed; no verdict on the observation, nothing counted
};

struct IngestOutcome {
  IngestVerdict verdict = IngestVerdict::kAccepted;
  Error error;  // empty when accepted

  static IngestOutcome accepted() { return {}; }
  static IngestOutcome rejected(Error error) {
    return {IngestVerdict::kRejected, std::move(error)};
  }
  static IngestOutcome failed(Error error) { return {IngestVerdict::kFailed, std::move(error)}; }
};

// One encoded velk.v1.ObservationEnvelope of 1 to 1,048,576 bytes, at call time `now`:
// refresh when due, decode and validate, refuse wall times more than five minutes ahead or
// (except destination enrichments) older than the retention window, drop it while paused,
// normalize, apply it by kind and ask for findings. Refusals are counted before they are
// returned; store failures are returned as failed and count nothing.
IngestOutcome engine_ingest(CoreState& state, ByteView envelope, int64_t now);

// How far ahead of the call's clock an observation's wall time may be.
inline constexpr int64_t kMaxFutureSkewMs = 300'000;

}  // namespace velk::api
