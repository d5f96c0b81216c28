#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/model/network_flow.h"
#include "velk/v1/observation.pb.h"

namespace velk::app {

// The observation envelope by which a connection enters the core, with a fresh observation
// id and the monotonic clock read now. Always yields an envelope. The program's name travels
// only when there is one: an unnamed program is worded where it is shown, from its process
// id, so the core keeps no words of one language.
velk::v1::ObservationEnvelope observationEnvelope(const NetworkFlow& flow);

// The same with the observation id and the monotonic reading given, for callers that need a
// reproducible envelope.
velk::v1::ObservationEnvelope observationEnvelope(const NetworkFlow& flow,
                                                  const Uuid& observation_id,
                                                  uint64_t monotonic_time_ns);

// The number of an "AS…" text as the schema carries it: every character that is numeric in
// the Unicode sense is kept, the rest dropped, and what remains must be ASCII digits of an
// unsigned 64-bit number; otherwise nothing.
std::optional<uint64_t> autonomousSystemNumberValue(const std::string& text);

// Milliseconds since 1970 of a point in time, truncated toward zero; a value outside the
// signed 64-bit range saturates and a non-number gives 0.
int64_t unixMilliseconds(Date date);

// The collector every converted observation names: the network filter's flows come from
// polling the kernel's socket diagnostics (sock_diag) on Linux, and every observation says
// PLATFORM_LINUX.
inline constexpr const char* kFlowCollectorVersion = "linux-sockdiag/0.1.0";

}  // namespace velk::app
