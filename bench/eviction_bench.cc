// One storage check of the refresh at the row maximum: 250,001 stored flows (one over the
// maximum of 250,000), all also in the in-memory table, within the byte limit. The pass scans
// both key columns, reads every stored finding and correlation, builds the protected sets,
// deletes the oldest 25,001 unprotected flows in one transaction, considers compaction and
// removes the same flows from memory. Target: at most 5 s.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/api/core_state.h"
#include "core/api/detection_state.h"
#include "core/api/housekeeping.h"
#include "core/base/ip_address.h"
#include "core/risk/flow_table.h"
#include "core/store/sqlite_statement.h"
#include "core/store/sqlite_store.h"

namespace velk::api {
namespace {

constexpr size_t kFlows = 250'001;
constexpr size_t kFindings = 300;
constexpr size_t kFlowsPerFinding = 20;
constexpr size_t kCorrelations = 1'000;
constexpr int64_t kStart = 1'765'800'000'000;

uint64_t splitmix(uint64_t& state) {
  uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Ids spread over all bytes the way random UUIDs are.
Uuid make_id(uint64_t n, uint8_t tag) {
  uint64_t state = (n << 8) | tag;
  Uuid id;
  for (size_t i = 0; i < 16; i += 8) {
    const uint64_t v = splitmix(state);
    for (size_t b = 0; b < 8; ++b) id.bytes[i + b] = static_cast<uint8_t>(v >> (8 * b));
  }
  id.bytes[6] = static_cast<uint8_t>(0x40 | (id.bytes[6] & 0x0f));
  id.bytes[8] = static_cast<uint8_t>(0x80 | (id.bytes[8] & 0x3f));
  return id;
}

core::NetworkFlow make_flow(size_t n) {
  core::NetworkFlow flow;
  flow.id = make_id(n, 0xf0);
  // Spread over the retention window, several flows per millisecond at times.
  flow.last_seen_unix_ms = kStart + static_cast<int64_t>(n) * 300;
  flow.first_seen_unix_ms = flow.last_seen_unix_ms - 1'500;
  core::ApplicationIdentity app;
  const std::string k = std::to_string(n % 300);
  app.stable_id = "bundle:com.example.app" + k;
  app.display_name = "Example App " + k;
  app.bundle_id = "com.example.app" + k;
  app.process_id = static_cast<uint32_t>(1'000 + n % 2'000);
  app.process_instance_id = "instance-" + std::to_string(n % 2'000);
  app.executable_path = "/Applications/Example " + k + ".app/Contents/MacOS/Example";
  app.signing_status = core::SigningStatus::kTrusted;
  app.team_identifier = "Q7R2M4K8T1";
  flow.application = app;
  flow.destination.ip_address = *parse_ip_literal("203.0.113." + std::to_string(n % 250));
  flow.destination.hostname = "host" + std::to_string(n % 5'000) + ".example.com";
  flow.destination.port = 443;
  flow.bytes_sent = 1'000 + n;
  flow.bytes_received = 20'000 + n;
  flow.collector_version = "1.4.0";
  return flow;
}

std::string temp_directory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velk-eviction-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

void BM_EvictionPassOver250001Flows(benchmark::State& st) {
  const std::string dir = temp_directory();
  if (dir.empty()) {
    st.SkipWithError("no temporary directory");
    return;
  }
  {
    auto opened = store::SqliteStore::open(dir + "/core.sqlite");
    if (!opened.ok()) {
      st.SkipWithError(opened.error().text().c_str());
      return;
    }
    CoreState state = engine_new(std::move(opened).value(), 86'400'000);
    state.bookkeeping.ready = true;
    state.bookkeeping.limits.database_limit_bytes =
        2'147'483'648;  // the pass is driven by the row count alone

    sqlite3* db = state.store->connection();
    bool loaded = store::exec_batch(db, "BEGIN").ok();
    state.detection->flows.reserve(kFlows);
    for (size_t n = 0; loaded && n < kFlows; ++n) {
      core::NetworkFlow flow = make_flow(n);
      loaded = state.store->upsert_flow(flow).ok();
      risk::flow_table_insert_restored(state.detection->flows, std::move(flow));
    }
    // Findings and correlations over flows spread across the table: the pass must read them
    // and keep their flows.
    std::vector<core::SecurityFinding> findings;
    for (size_t f = 0; f < kFindings; ++f) {
      core::SecurityFinding finding;
      finding.id = "NET-RARE-001|" + std::to_string(f);
      finding.rule_id = "NET-RARE-001";
      finding.detected_at_unix_ms = kStart;
      for (size_t i = 0; i < kFlowsPerFinding; ++i) {
        finding.related_flow_ids.push_back(make_id((f * 811 + i * 37) % kFlows, 0xf0));
      }
      findings.push_back(std::move(finding));
    }
    std::vector<core::FileFlowCorrelation> correlations;
    for (size_t c = 0; c < kCorrelations; ++c) {
      core::FileFlowCorrelation correlation;
      correlation.flow_id = make_id(c * 241 % kFlows, 0xf0);
      correlation.file_event_ids = {make_id(c, 0xfa)};
      correlation.explanation_key = "correlation.file_activity_near_network_flow";
      correlations.push_back(std::move(correlation));
    }
    loaded = loaded && store::exec_batch(db, "COMMIT").ok() &&
             state.store->replace_findings(findings).ok() &&
             state.store->replace_correlations(correlations).ok();
    if (!loaded) {
      st.SkipWithError("could not fill the store");
      return;
    }

    EvictedInMemory evicted;
    for (auto _ : st) {
      auto checked = engine_check_storage(state, kStart + 86'400'000);
      if (!checked.ok()) {
        st.SkipWithError(checked.error().text().c_str());
        break;
      }
      evicted = *checked;
    }
    st.counters["evicted_stored"] = static_cast<double>(state.bookkeeping.evicted_flows);
    st.counters["evicted_in_memory"] = static_cast<double>(evicted.flows);
    st.counters["flows_left"] = static_cast<double>(state.detection->flows.size());
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}
// The pass changes what it measures, so it runs exactly once.
BENCHMARK(BM_EvictionPassOver250001Flows)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace velk::api
