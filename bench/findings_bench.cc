// One findings pass over 250,000 flows in memory: the pass the engine runs at most once a
// second while observations stream in. The flows come from 2,000 programs (a few hundred of
// them unsigned, so the rules have findings to keep), and the store already holds the pass's
// findings and correlations, as it does between two passes. Two cases: no file activity, and
// 250,000 file activities of the same processes, which correlate with every flow (the most
// the log holds, and the most the correlation table can be asked to hold).
// Target: at most 300 ms per pass.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "bench/bench_core.h"
#include "core/api/core_state.h"
#include "core/api/detection_state.h"
#include "core/api/engine_findings.h"
#include "core/api/findings_evaluation.h"
#include "core/risk/correlation.h"
#include "core/risk/flow_table.h"

namespace velk::bench {
namespace {

constexpr size_t kFlows = 250'000;
constexpr double kTargetMs = 300;

core::NetworkFlow varied_flow(size_t n) {
  core::NetworkFlow flow = bench_flow(n);
  // One program in seven is unsigned; one flow in 50 goes to a rarely used port.
  if (n % 2'000 % 7 == 0) {
    flow.application->signing_status = core::SigningStatus::kUnsigned;
    flow.application->signature_kind = core::SignatureKind::kUnknown;
    flow.application->team_identifier.reset();
  }
  if (n % 50 == 0) flow.destination.port = static_cast<uint16_t>(40'000 + n % 1'000);
  return flow;
}

void BM_FindingsPassOver250000Flows(benchmark::State& st) {
  const auto activities = static_cast<size_t>(st.range(0));
  BenchDirectory dir;
  auto opened = store::SqliteStore::open(dir.file("core.sqlite"));
  if (!dir.ok() || !opened.ok()) {
    st.SkipWithError("no store");
    return;
  }
  api::CoreState state = api::engine_new(std::move(opened).value(), 86'400'000);
  state.detection->flows.reserve(kFlows);
  for (size_t n = 0; n < kFlows; ++n)
    risk::flow_table_insert_restored(state.detection->flows, varied_flow(n));
  for (size_t n = 0; n < activities; ++n) {
    risk::file_activity_log_push(state.detection->correlator, bench_file_activity(n));
  }
  state.detection->capabilities = state.detection->flows.find(bench_id(0, 0xf0))->capabilities;
  state.detection->capabilities.file_events = activities > 0;
  state.bookkeeping.now_unix_ms = kBenchStart + static_cast<int64_t>(kFlows) * 300;

  api::FindingsEngine engine = api::findings_engine_for(state);
  auto first = api::engine_evaluate_findings(engine);  // fills the store
  if (!first.ok()) {
    st.SkipWithError(first.error().text().c_str());
    return;
  }
  size_t findings = first->findings.size();
  size_t correlations = first->correlations.size();
  double seconds = 0;
  for (auto _ : st) {
    const auto start = std::chrono::steady_clock::now();
    auto pass = api::engine_evaluate_findings(engine);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!pass.ok()) {
      st.SkipWithError(pass.error().text().c_str());
      return;
    }
    findings = pass->findings.size();
    correlations = pass->correlations.size();
  }
  const double ms = st.iterations() == 0 ? 0 : 1e3 * seconds / static_cast<double>(st.iterations());
  st.counters["findings"] = static_cast<double>(findings);
  st.counters["correlations"] = static_cast<double>(correlations);
  st.counters["ms_per_pass"] = ms;
  st.counters["target_ms"] = kTargetMs;
  st.counters["file_activities"] = static_cast<double>(activities);
  std::printf(
      "findings pass over %zu flows, %zu file activities (%zu findings, %zu "
      "correlations): %.1f ms (target at most %.0f ms) %s\n",
      kFlows, activities, findings, correlations, ms, kTargetMs,
      ms <= kTargetMs ? "MET" : "MISSED");
}
BENCHMARK(BM_FindingsPassOver250000Flows)
    ->Arg(0)
    ->Arg(250'000)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace velk::bench
