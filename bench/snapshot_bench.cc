// A snapshot through the C functions, as the application's screens take it: 10,000 flows,
// 10,000 file activities and 2,000 findings read back from the store, converted and encoded
// as one velk.v1.SnapshotResponse. The flows come from 2,000 unsigned programs, so the rules
// keep one finding per program. Target: at most 50 ms per snapshot (printed as the average of
// all snapshots, and apart for the first one after start-up and the later ones).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "bench/bench_core.h"
#include "core/api/velk_core.h"
#include "velk/v1/local_api.pb.h"

namespace velk::bench {
namespace {

constexpr size_t kFlows = 10'000;
constexpr size_t kActivities = 10'000;
constexpr size_t kPrograms = 2'000;
constexpr size_t kFindingLimit = 2'000;
constexpr double kTargetMs = 50;

// Flow n of program n % 2,000: an unsigned tool outside any bundle.
core::NetworkFlow unsigned_program_flow(size_t n) {
  core::NetworkFlow flow = bench_flow(n);
  const std::string p = std::to_string(n % kPrograms);
  core::ApplicationIdentity& app = *flow.application;
  app.stable_id = "path:/opt/tools/tool-" + p + "/bin/tool";
  app.display_name = "tool-" + p;
  app.bundle_id.reset();
  app.executable_path = "/opt/tools/tool-" + p + "/bin/tool";
  app.signing_status = core::SigningStatus::kUnsigned;
  app.signature_kind = core::SignatureKind::kUnknown;
  app.signing_identifier.reset();
  app.team_identifier.reset();
  return flow;
}

void BM_Snapshot(benchmark::State& state) {
  BenchDirectory dir;
  const std::string path = dir.file("core.sqlite");
  if (!dir.ok() ||
      !fill_store(path, kFlows, kActivities, unsigned_program_flow, bench_file_activity)) {
    state.SkipWithError("could not fill the store");
    return;
  }
  const int64_t now = kBenchStart + static_cast<int64_t>(kFlows) * 300 + 1'000;
  RunningClock clock(now);
  char* error = nullptr;
  CoreHandle handle = velk_core_create(path.c_str(), &error);
  if (handle == nullptr) {
    state.SkipWithError(error != nullptr ? error : "no handle");
    velk_core_string_free(error);
    return;
  }
  const int64_t since = now - 86'400'000;
  size_t bytes = 0;
  double seconds = 0;
  double first_seconds = -1;
  bool counted = false;
  for (auto _ : state) {
    uint8_t* data = nullptr;
    size_t len = 0;
    const auto start = std::chrono::steady_clock::now();
    const bool ok =
        velk_core_snapshot_protobuf(handle, since, kFlows, kFindingLimit, &data, &len, &error);
    const double taken =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    seconds += taken;
    if (first_seconds < 0) first_seconds = taken;
    if (!ok) {
      state.SkipWithError(error != nullptr ? error : "snapshot failed");
      velk_core_string_free(error);
      break;
    }
    bytes = len;
    if (!counted) {
      counted = true;
      ::velk::v1::SnapshotResponse response;
      if (response.ParseFromArray(data, static_cast<int>(len))) {
        state.counters["flows"] = response.flows_size();
        state.counters["file_activities"] = response.file_activities_size();
        state.counters["findings"] = response.findings_size();
        state.counters["correlations"] = response.file_flow_correlations_size();
      }
    }
    velk_core_bytes_free(data, len);
  }
  velk_core_destroy(handle);
  const double ms =
      state.iterations() == 0 ? 0 : 1e3 * seconds / static_cast<double>(state.iterations());
  // The first snapshot after start-up decodes and encodes every row; the following ones
  // reuse the encoded rows whose stored text is unchanged. Shown apart, beside the average.
  const double first_ms = first_seconds < 0 ? 0 : 1e3 * first_seconds;
  const double later_ms = state.iterations() <= 1 ? 0
                                                  : 1e3 * (seconds - first_seconds) /
                                                        static_cast<double>(state.iterations() - 1);
  state.counters["first_ms"] = first_ms;
  state.counters["later_ms"] = later_ms;
  state.counters["response_bytes"] = static_cast<double>(bytes);
  state.counters["ms_per_snapshot"] = ms;
  state.counters["target_ms"] = kTargetMs;
  std::printf(
      "snapshot of %.0f flows, %.0f file activities, %.0f findings: %.1f ms (target at "
      "most %.0f ms) %s\n",
      state.counters["flows"].value, state.counters["file_activities"].value,
      state.counters["findings"].value, ms, kTargetMs, ms <= kTargetMs ? "MET" : "MISSED");
  std::printf("  first snapshot after start-up %.1f ms (target at most %.0f ms) %s\n", first_ms,
              kTargetMs, first_ms <= kTargetMs ? "MET" : "MISSED");
  std::printf("  each later one %.1f ms (target at most %.0f ms) %s\n", later_ms, kTargetMs,
              later_ms <= kTargetMs ? "MET" : "MISSED");
}
BENCHMARK(BM_Snapshot)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace velk::bench
