// Decoding and validating one network envelope as ingest receives it from the network filter:
// the size bound, the wire decode and the conversion to the engine's observation, for a
// report that carries a full application identity and a host name. Target: at most 2 µs.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "bench/bench_core.h"
#include "core/schema/observation.h"

namespace velk::bench {
namespace {

constexpr double kTargetMicroseconds = 2.0;

void BM_DecodeNetworkEnvelope(benchmark::State& state) {
  const std::string bytes = flow_opened_envelope(7, kBenchStart).SerializeAsString();
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    core::ObservationResult decoded = core::decode_observation(data, bytes.size());
    if (!decoded.ok()) {
      state.SkipWithError("the envelope did not decode");
      break;
    }
    benchmark::DoNotOptimize(decoded);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double us =
      state.iterations() == 0 ? 0 : 1e6 * seconds / static_cast<double>(state.iterations());
  state.counters["envelope_bytes"] = static_cast<double>(bytes.size());
  state.counters["us_per_envelope"] = us;
  state.counters["target_us"] = kTargetMicroseconds;
  if (state.iterations() >= 1'000) {
    std::printf(
        "decode and validate one network envelope of %zu bytes: %.2f us (target at "
        "most %.1f us) %s\n",
        bytes.size(), us, kTargetMicroseconds, us <= kTargetMicroseconds ? "MET" : "MISSED");
  }
}
BENCHMARK(BM_DecodeNetworkEnvelope);

}  // namespace
}  // namespace velk::bench
