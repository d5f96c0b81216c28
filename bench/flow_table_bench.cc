// Flow-table and correlation throughput at the engine's limits: 250,000 flows in the table,
// 250,000 file activities in the log.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/risk/correlation.h"
#include "core/risk/flow_table.h"

namespace velk::risk {
namespace {

constexpr size_t kFlows = 250'000;
constexpr size_t kActivities = 250'000;
constexpr size_t kProcesses = 2'000;
constexpr int64_t kStart = 1'765'800'000'000;
constexpr int64_t kDayMs = 86'400'000;

uint64_t splitmix(uint64_t& state) {
  uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

Uuid make_id(uint64_t n, uint8_t tag) {
  // Spread the counter over all bytes the way random UUIDs vary.
  uint64_t state = (n << 8) | tag;
  Uuid id;
  for (size_t i = 0; i < 16; i += 8) {
    const uint64_t v = splitmix(state);
    for (size_t b = 0; b < 8; ++b) id.bytes[i + b] = static_cast<uint8_t>(v >> (8 * b));
  }
  return id;
}

core::ApplicationIdentity application(size_t process) {
  core::ApplicationIdentity app;
  app.stable_id = "bundle:com.example.app" + std::to_string(process % 300);
  app.display_name = "Example App " + std::to_string(process % 300);
  app.bundle_id = "com.example.app" + std::to_string(process % 300);
  app.process_id = static_cast<uint32_t>(1'000 + process);
  app.process_instance_id = "instance-" + std::to_string(process);
  app.executable_path =
      "/Applications/Example " + std::to_string(process % 300) + ".app/Contents/MacOS/Example";
  app.signing_status = core::SigningStatus::kTrusted;
  app.signing_identifier = app.bundle_id;
  app.team_identifier = "Q7R2M4K8T1";
  app.version = "2.1";
  return app;
}

NormalizedObservation network_observation(size_t flow, int64_t t, core::FlowEventKind event) {
  core::NetworkObservation network;
  network.flow_id = make_id(flow, 0xf0);
  network.application = application(flow % kProcesses);
  network.destination.hostname = "host" + std::to_string(flow % 5'000) + ".example.com";
  network.destination.ip_address =
      IpAddress::v4(203, 0, static_cast<uint8_t>(flow >> 8), static_cast<uint8_t>(flow));
  network.destination.port = 443;
  network.event_kind = event;
  network.counter_semantics = core::CounterSemantics::kCumulative;
  NormalizedObservation observation;
  observation.payload = std::move(network);
  observation.schema_version = 1;
  observation.collector_version = "macos-ne/0.1.0";
  observation.wall_time_unix_ms = t;
  observation.capabilities.network_metadata = true;
  observation.capabilities.application_attribution = true;
  return observation;
}

// Upserts of statistics reports into a table that already holds 250,000 flows; every report
// carries a full application identity and a host name, as the filter's reports do.
void BM_FlowTableUpsert(benchmark::State& state) {
  FlowTable table;
  for (size_t i = 0; i < kFlows; ++i) {
    (void)flow_table_upsert(table, network_observation(i, kStart + static_cast<int64_t>(i),
                                                       core::FlowEventKind::kOpened));
  }
  constexpr size_t kTemplates = 1'024;
  std::vector<NormalizedObservation> templates;
  templates.reserve(kTemplates);
  for (size_t i = 0; i < kTemplates; ++i) {
    templates.push_back(network_observation(i, kStart, core::FlowEventKind::kStatistics));
  }
  std::vector<Uuid> ids(kFlows);
  for (size_t i = 0; i < kFlows; ++i) ids[i] = make_id(i, 0xf0);

  std::mt19937_64 random(7);
  int64_t now = kStart + static_cast<int64_t>(kFlows);
  uint64_t sent = 0;
  for (auto _ : state) {
    NormalizedObservation& observation = templates[random() % kTemplates];
    auto& network = std::get<core::NetworkObservation>(observation.payload);
    network.flow_id = ids[random() % kFlows];
    network.bytes_sent = ++sent;
    observation.wall_time_unix_ms = ++now;
    auto result = flow_table_upsert(table, observation);
    benchmark::DoNotOptimize(result);
  }
  state.counters["flows_in_table"] = static_cast<double>(table.size());
  state.counters["upserts_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FlowTableUpsert)->Unit(benchmark::kMicrosecond);

// A full table of flows last seen at random times over one day.
FlowTable day_of_flows() {
  FlowTable table;
  std::mt19937_64 random(5);
  for (size_t i = 0; i < kFlows; ++i) {
    const int64_t t = kStart + static_cast<int64_t>(random() % static_cast<uint64_t>(kDayMs));
    (void)flow_table_upsert(table, network_observation(i, t, core::FlowEventKind::kOpened));
  }
  return table;
}

// The newest-first copy of a full table that every findings pass starts from.
void BM_FlowTableSorted(benchmark::State& state) {
  const FlowTable table = day_of_flows();
  for (auto _ : state) {
    std::vector<core::NetworkFlow> sorted = flow_table_sorted(table);
    benchmark::DoNotOptimize(sorted.data());
  }
}
BENCHMARK(BM_FlowTableSorted)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same order as pointers into the table, for passes that only read.
void BM_FlowTableSortedRefs(benchmark::State& state) {
  const FlowTable table = day_of_flows();
  for (auto _ : state) {
    std::vector<const core::NetworkFlow*> sorted = flow_table_sorted_refs(table);
    benchmark::DoNotOptimize(sorted.data());
  }
}
BENCHMARK(BM_FlowTableSortedRefs)->Unit(benchmark::kMillisecond)->Iterations(20);

// Correlates 250,000 flows with 250,000 file activities. `spread_ms` is the time over which
// flows and activities are spread: a day (the retention) or one busy hour, where every flow
// has about twenty activities of its process inside its window.
void BM_CorrelateFlows(benchmark::State& state) {
  const int64_t spread_ms = state.range(0);
  std::mt19937_64 random(11);
  FileActivityLog log;
  for (size_t i = 0; i < kActivities; ++i) {
    const size_t process = random() % kProcesses;
    core::FileActivityRecord record;
    record.id = make_id(i, 0xa0);
    record.timestamp_unix_ms = kStart + static_cast<int64_t>(i) * spread_ms / kActivities;
    record.process_instance_id = "instance-" + std::to_string(process);
    record.process_id = static_cast<uint32_t>(1'000 + process);
    record.event_kind =
        (i % 3 == 0) ? core::FileEventKind::kOpenedForRead : core::FileEventKind::kWrote;
    record.path = "/Users/user/Documents/file-" + std::to_string(i) + ".txt";
    record.executable_path = "/Applications/Example.app/Contents/MacOS/Example";
    file_activity_log_push(log, std::move(record));
  }
  std::vector<core::NetworkFlow> flows;
  flows.reserve(kFlows);
  for (size_t i = 0; i < kFlows; ++i) {
    core::NetworkFlow flow;
    flow.id = make_id(i, 0xf0);
    flow.last_seen_unix_ms =
        kStart + static_cast<int64_t>(random() % static_cast<uint64_t>(spread_ms));
    flow.first_seen_unix_ms = flow.last_seen_unix_ms;
    core::ApplicationIdentity app = application(random() % kProcesses);
    if (i % 4 == 0) app.process_instance_id.reset();  // a quarter match on the process id
    flow.application = std::move(app);
    flows.push_back(std::move(flow));
  }
  // Releasing each pass's correlations is part of the measured time, as the engine drops
  // its previous set after every pass.
  for (auto _ : state) {
    std::vector<core::FileFlowCorrelation> pass = correlation_evaluate_flows(log, flows);
    benchmark::DoNotOptimize(pass.data());
  }
  const std::vector<core::FileFlowCorrelation> result = correlation_evaluate_flows(log, flows);
  size_t matched_activities = 0;
  for (const auto& c : result) matched_activities += c.file_event_ids.size();
  state.counters["correlations"] = static_cast<double>(result.size());
  state.counters["matched_activities"] = static_cast<double>(matched_activities);
}
BENCHMARK(BM_CorrelateFlows)
    ->Arg(kDayMs)
    ->Arg(kDayMs / 24)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
}  // namespace velk::risk
