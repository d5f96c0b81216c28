// Writing and reading the stored JSON of 10,000 flow records, as a snapshot or a start-up
// restore reads them back. Targets: all 10,000 written within 20 ms, all read within 15 ms,
// and the reader at 300 MB/s or more on flow records.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_records.h"
#include "core/records/flow_record.h"

namespace velk::bench {
namespace {

// Times two passes over one fixed set of records, adding up steady-clock seconds by hand. The
// writer serializes flows(), and the reader parses texts(), which is made from flows(), so it
// reads exactly what the writer produces. Both benchmarks fetch their input before the timing
// loop, so building it is not measured. Each leaves its total in the seconds_total counter, which
// report() turns into a mean per pass and compares with the target.
constexpr size_t kFlows = 10'000;
constexpr double kWriteTargetMs = 20;
constexpr double kReadTargetMs = 15;
constexpr double kReadTargetMbPerSecond = 300;

// Built on the first call and kept until the program ends, so the repeated calls the library makes
// to settle an iteration count reuse the same records.
const std::vector<core::NetworkFlow>& flows() {
  static const std::vector<core::NetworkFlow> all = [] {
    std::vector<core::NetworkFlow> made;
    made.reserve(kFlows);
    for (size_t n = 0; n < kFlows; ++n) made.push_back(bench_flow(n));
    return made;
  }();
  return all;
}

const std::vector<std::string>& texts() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> written;
    written.reserve(kFlows);
    for (const core::NetworkFlow& flow : flows()) {
      std::string json;
      flow.serialize(json);
      written.push_back(std::move(json));
    }
    return written;
  }();
  return all;
}

// The caller must set seconds_total first; it is erased here so that only the mean is shown. For
// example, 0.36 s over 20 iterations gives 18 ms, which meets a target of 20. Zero iterations give
// 0 instead of a division by zero.
void report(benchmark::State& state, double target_ms, const char* what) {
  const double ms = state.iterations() == 0 ? 0
                                            : 1e3 * state.counters["seconds_total"].value /
                                                  static_cast<double>(state.iterations());
  state.counters.erase("seconds_total");
  state.counters["ms_per_10k"] = ms;
  state.counters["target_ms"] = target_ms;
  std::printf("%s 10,000 flow records: %.2f ms (target at most %.0f ms) %s\n", what, ms, target_ms,
              ms <= target_ms ? "MET" : "MISSED");
}

void BM_WriteFlowRecords(benchmark::State& state) {
  const std::vector<core::NetworkFlow>& all = flows();
  double seconds = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // Reset on each pass, because bytes_per_record divides by kFlows alone and so needs the size
    // of a single pass.
    bytes = 0;
    for (const core::NetworkFlow& flow : all) {
      // A new string for each record, so the time includes growing and freeing its buffer.
      std::string json;
      flow.serialize(json);
      bytes += json.size();
      benchmark::DoNotOptimize(json.data());
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["seconds_total"] = seconds;
  state.counters["bytes_per_record"] = static_cast<double>(bytes) / kFlows;
  report(state, kWriteTargetMs, "write");
}
BENCHMARK(BM_WriteFlowRecords)->Unit(benchmark::kMillisecond);

void BM_ReadFlowRecords(benchmark::State& state) {
  const std::vector<std::string>& all = texts();
  size_t total_bytes = 0;
  for (const std::string& text : all) total_bytes += text.size();
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& text : all) {
      Result<core::NetworkFlow> flow = core::NetworkFlow::from_json(text);
      if (!flow.ok()) state.SkipWithError("a written flow record did not read back");
      benchmark::DoNotOptimize(flow);
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // Megabytes here are 1e6 bytes. If the texts came to 6 MB, 20 passes in 0.3 s would give 400
  // MB/s.
  const double mb_per_second = seconds == 0
                                   ? 0
                                   : static_cast<double>(total_bytes) *
                                         static_cast<double>(state.iterations()) / seconds / 1e6;
  state.counters["seconds_total"] = seconds;
  state.counters["reader_MB_per_s"] = mb_per_second;
  state.counters["reader_target_MB_per_s"] = kReadTargetMbPerSecond;
  report(state, kReadTargetMs, "read");
  std::printf("reader throughput on flow records: %.0f MB/s (target at least %.0f MB/s) %s\n",
              mb_per_second, kReadTargetMbPerSecond,
              mb_per_second >= kReadTargetMbPerSecond ? "MET" : "MISSED");
}
BENCHMARK(BM_ReadFlowRecords)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velk::bench
