// Start-up restore through the C functions: velk_core_create on a store that holds 250,000
// flows and 250,000 file activities (the row limits), which opens the store, reads both
// tables back page by page into the flow table and the file-activity log, runs the first
// findings pass and the first refresh. The store is the one a previous run left: one handle
// is created and destroyed before the measured start, so the findings and correlations of
// those rows are already stored, as they are at every start but the very first.
// Target: at most 5 s.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "bench/bench_core.h"
#include "core/api/velk_core.h"

namespace velk::bench {
namespace {

constexpr size_t kFlows = 250'000;
constexpr size_t kActivities = 250'000;
constexpr double kTargetSeconds = 5;

void BM_RestoreAtTheRowLimits(benchmark::State& state) {
  BenchDirectory dir;
  const std::string path = dir.file("core.sqlite");
  if (!dir.ok() || !fill_store(path, kFlows, kActivities, bench_flow, bench_file_activity)) {
    state.SkipWithError("could not fill the store");
    return;
  }
  // Every row inside the retention window.
  RunningClock clock(kBenchStart + static_cast<int64_t>(kFlows) * 300 + 1'000);
  {
    char* error = nullptr;
    CoreHandle previous_run = velk_core_create(path.c_str(), &error);
    if (previous_run == nullptr) {
      state.SkipWithError(error != nullptr ? error : "no handle");
      velk_core_string_free(error);
      return;
    }
    velk_core_destroy(previous_run);
  }
  double seconds = 0;
  for (auto _ : state) {
    char* error = nullptr;
    const auto start = std::chrono::steady_clock::now();
    CoreHandle handle = velk_core_create(path.c_str(), &error);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (handle == nullptr) {
      state.SkipWithError(error != nullptr ? error : "no handle");
      velk_core_string_free(error);
      return;
    }
    velk_core_destroy(handle);
  }
  const double s = state.iterations() == 0 ? 0 : seconds / static_cast<double>(state.iterations());
  state.counters["seconds_per_restore"] = s;
  state.counters["target_seconds"] = kTargetSeconds;
  std::printf("restore of %zu flows and %zu file activities: %.2f s (target at most %.0f s) %s\n",
              kFlows, kActivities, s, kTargetSeconds, s <= kTargetSeconds ? "MET" : "MISSED");
}
BENCHMARK(BM_RestoreAtTheRowLimits)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace velk::bench
