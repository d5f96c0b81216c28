// The daily leads: observing one connection for novelty (its destination key through the
// shipped Public Suffix List, then the salted digest into a baseline already holding 4,096
// entries) and choosing the connections of one lead batch from 10,000 recent connections.
//
// Targets: one observation within 5 µs; one choice from 10,000 connections within 20 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/ai/lead_batch.h"
#include "core/ai/novelty_digest.h"
#include "core/ai/public_catalog.h"

namespace {

using namespace velk;
using namespace velk::ai;

constexpr int64_t kNow = 1'765'000'000'000;
constexpr double kObserveTargetUs = 5;
constexpr double kSelectTargetMs = 20;

// Loads the catalogue on the first call and keeps it for the life of the process. A failed load
// ends the process, since neither benchmark can make a destination key without it.
const CaseCatalog& catalog() {
  static const CaseCatalog* view = [] {
    AiResult<const CaseCatalog*> loaded = ai_case_catalog();
    if (!loaded.ok()) {
      std::fprintf(stderr, "catalogue unavailable\n");
      std::abort();
    }
    return loaded.value();
  }();
  return *view;
}

// Makes connection n from its number alone, so runs are repeatable. The first two id bytes hold n,
// which keeps ids distinct below 65,536, and each connection is one second older than the one
// before. With 3,000 destinations, connection 3,001 goes where connection 1 goes:
// api1.service1.co.uk at 10.0.1.1.
core::NetworkFlow flow(size_t n, size_t destinations) {
  core::NetworkFlow f;
  f.id.bytes[0] = static_cast<uint8_t>(n >> 8);
  f.id.bytes[1] = static_cast<uint8_t>(n);
  f.id.bytes[6] = 0x40;
  f.last_seen_unix_ms = kNow - static_cast<int64_t>(n) * 1'000;
  f.application.emplace();
  f.application->stable_id = "com.example.app" + std::to_string(n % 40);
  const size_t d = n % destinations;
  // co.uk is a public suffix of two labels, so the registrable domain is service1.co.uk and not
  // co.uk. The suffix list is needed to tell them apart.
  f.destination.hostname =
      "api" + std::to_string(d % 7) + ".service" + std::to_string(d) + ".co.uk";
  f.destination.ip_address =
      IpAddress::v4(10, static_cast<uint8_t>(d >> 8), static_cast<uint8_t>(d), 1);
  f.destination.port = 443;
  return f;
}

NoveltyBaseline full_baseline() {
  NoveltyBaseline baseline;
  for (size_t i = 0; i < kMaxNoveltyEntries; ++i) {
    // The length 7 keeps the zero byte in the key; without it the string would end at "filler".
    novelty_baseline_observe(baseline, std::string("filler\0", 7) + std::to_string(i), kNow - 1'000,
                             kNow);
  }
  return baseline;
}

// The full baseline and the connections are made before the clock starts. The baseline lives
// through all iterations, so after the first 1,024 the same destinations come round again.
void BM_ObserveOneFlow(benchmark::State& state) {
  NoveltyBaseline baseline = full_baseline();
  std::vector<core::NetworkFlow> flows;
  for (size_t i = 0; i < 1'024; ++i) flows.push_back(flow(i, 1'024));
  size_t i = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // 1,023 is 1,024 minus one, so the mask wraps the index: after connection 1,023 comes
    // connection 0. This holds only while the number of connections is a power of two.
    const core::NetworkFlow& f = flows[i++ & 1'023];
    std::optional<std::string> key = novelty_key_for_destination(f, catalog());
    if (key) novelty_baseline_observe(baseline, *key, f.last_seen_unix_ms, kNow);
    benchmark::DoNotOptimize(baseline.entries.size());
  }
  const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
  state.counters["us_per_flow"] = spent.count() / static_cast<double>(state.iterations());
  state.counters["target_us"] = kObserveTargetUs;
}
BENCHMARK(BM_ObserveOneFlow)->Unit(benchmark::kMicrosecond);

void BM_SelectLeadBatch(benchmark::State& state) {
  // 10,000 connections, newest first, to 3,000 destinations of which the baseline knows every
  // one but only every twentieth is still new: fewer than 200 qualify, so the walk looks at every
  // connection.
  std::vector<core::NetworkFlow> flows;
  for (size_t i = 0; i < 10'000; ++i) flows.push_back(flow(i, 3'000));
  Metadata metadata = ai_metadata_default();
  for (size_t i = 0; i < flows.size(); ++i) {
    if (auto key = novelty_key_for_destination(flows[i], catalog())) {
      novelty_baseline_observe(metadata.novelty, *key, kNow - 1'000, kNow);
      // i % 3'000 is the destination number, so all connections to one destination make the same
      // choice. Destinations 0, 20, 40 up to 2,980 stay candidates, 150 in all.
      if ((i % 3'000) % 20 != 0) novelty_forget_candidate(metadata.novelty, *key);
    }
  }
  std::vector<core::SecurityFinding> findings(20);
  for (size_t i = 0; i < findings.size(); ++i) {
    findings[i].application_id = "com.example.app" + std::to_string(i);
    findings[i].related_flow_ids.push_back(flows[i * 37].id);
    // These are the addresses flow() gives destinations 1, 2 and 3, so the evidence points at
    // connections in the list.
    findings[i].evidence.push_back(core::FindingEvidence{
        "network.destinations", "10.0.1.1:443,10.0.2.1:443,10.0.3.1:443", {}, "rule"});
  }
  size_t chosen = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::vector<ChosenFlow> batch =
        lead_batch_select_flows(flows, findings, metadata, catalog(), 200, kNow);
    chosen = batch.size();
    benchmark::DoNotOptimize(batch.data());
  }
  state.counters["chosen"] = static_cast<double>(chosen);
  const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
  state.counters["ms_per_batch"] = spent.count() / static_cast<double>(state.iterations());
  state.counters["target_ms"] = kSelectTargetMs;
}
BENCHMARK(BM_SelectLeadBatch)->Unit(benchmark::kMillisecond);

}  // namespace
