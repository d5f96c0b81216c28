// One pass of the ten flow rules over a full flow table, as the findings evaluation runs it
// at most once a second. Targets: 10,000 flows within 20 ms, 250,000 flows (the table's
// limit) within 500 ms.
//
// The flows mimic a busy machine: a few hundred programs, most of them trusted and talking
// to a handful of services, some unsigned or running from temporary folders, some beaconing,
// uploading or accepting connections, all enriched with country and network operator, with
// host names of which some fall into watched service categories, and file reads correlated
// with a share of the connections. The "one program" variant puts every flow under a single
// application key, the worst case for the per-group sorts.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "core/records/file_activity_record.h"
#include "core/records/flow_record.h"
#include "core/risk/catalog_interface.h"
#include "core/risk/risk_engine.h"

namespace {

using velk::IpAddress;
using velk::Uuid;
namespace core = velk::core;
namespace risk = velk::risk;

// Builds a repeatable table of synthetic flows and file correlations, then times the rule engine
// over it. make_table() draws the flows from a fixed seed, sorts them and attaches correlations;
// run_pass() prepares the engine and its inputs once and repeats only the evaluation inside the
// timing loop. The engine reaches the small in-memory catalog through a callback. Catalog entries
// and table values are chosen to match each other, so changing a name, port or host in one place
// can stop lookups from hitting.
class BenchCatalog final : public risk::CatalogLookup {
 public:
  BenchCatalog() {
    // Matches the identity make_table() gives program 3, and both ports are in its port list. The
    // one-program variant uses program 0, so it has no entry here.
    apps_[{"com.example.app3", "TEAM000003"}] = {8443, 9000};
    categories_ = {
        {"paste.example", "paste"}, {"drop.example", "file_transfer"}, {"news.example", "news"}};
  }
  // The returned span points into the map's own vector, so it stays valid only while the catalog
  // lives and apps_ is unchanged.
  std::optional<std::span<const uint16_t>> find_app_usual_ports(
      std::string_view bundle, std::string_view team) const override {
    auto it = apps_.find({std::string(bundle), std::string(team)});
    if (it == apps_.end()) return std::nullopt;
    return std::span<const uint16_t>(it->second);
  }
  std::optional<std::string_view> domain_category(std::string_view host) const override {
    for (const auto& [key, category] : categories_) {
      // Matches the domain itself or a subdomain at a label boundary: "x.paste.example" has a dot
      // just before "paste.example" and matches, while "xpaste.example" does not. The size test
      // comes first so that the index cannot wrap below zero.
      if (host == key || (host.size() > key.size() && host.ends_with(key) &&
                          host[host.size() - key.size() - 1] == '.')) {
        return std::string_view(category);
      }
    }
    return std::nullopt;
  }

 private:
  std::map<std::pair<std::string, std::string>, std::vector<uint16_t>> apps_;
  std::map<std::string, std::string> categories_;
};

const BenchCatalog& bench_catalog() {
  static const BenchCatalog catalog;
  return catalog;
}

struct Table {
  std::vector<core::NetworkFlow> flows;
  std::vector<core::FileFlowCorrelation> correlations;
};

Table make_table(size_t count, size_t programs) {
  // The fixed seed gives the same table on every run, so timings stay comparable. Adding, removing
  // or reordering a draw changes every value drawn after it.
  std::mt19937_64 rng(42);
  Table table;
  table.flows.reserve(count);
  core::CollectorCapabilities caps;
  for (size_t i = 0; i < core::kCapabilityCount; ++i) caps[static_cast<core::Capability>(i)] = true;
  const uint16_t ports[] = {443, 443, 443, 80, 53, 22, 8443, 9000, 5223, 6667};
  const char* countries[] = {"US", "US", "US", "DE", "NL", "IE", "JP", "FR"};
  const char* hosts[] = {"api.service.example", "cdn.example", "x.paste.example", "up.drop.example",
                         "news.example"};
  constexpr int64_t kNow = 1'765'800'000'000;
  std::vector<uint32_t> beacons(programs, 0);
  for (size_t n = 0; n < count; ++n) {
    core::NetworkFlow f;
    f.id.bytes[0] = 0x42;
    // Spreads n over the last eight bytes, lowest byte first, which makes each id unique: n = 258
    // gives bytes[8] = 2 and bytes[9] = 1.
    for (int b = 0; b < 8; ++b) f.id.bytes[8 + b] = static_cast<uint8_t>(n >> (8 * b));
    const size_t program = programs == 1 ? 0 : rng() % programs;
    core::ApplicationIdentity app;
    app.stable_id = "bundle:com.example.app" + std::to_string(program);
    app.bundle_id = "com.example.app" + std::to_string(program);
    // Pads the number to six digits, so program 42 becomes "TEAM000042". The min keeps the
    // unsigned subtraction from wrapping when the number is longer than six digits.
    app.team_identifier =
        "TEAM" + std::string(6 - std::min<size_t>(6, std::to_string(program).size()), '0') +
        std::to_string(program);
    // Program 0 satisfies both this test and the % 23 test below, so in the one-program variant
    // every identity is unsigned and runs from Downloads.
    app.signing_status =
        program % 17 == 0 ? core::SigningStatus::kUnsigned : core::SigningStatus::kTrusted;
    app.executable_path = program % 23 == 0 ? "/Users/a/Downloads/app" + std::to_string(program)
                                            : "/Applications/App" + std::to_string(program) +
                                                  ".app/Contents/MacOS/App";
    app.process_instance_id = "proc-" + std::to_string(program);
    // About one flow in fifty has no application, so the rules also meet unattributed traffic.
    if (rng() % 50 != 0) f.application = std::move(app);
    f.capabilities = caps;
    f.application_quality = core::EvidenceQuality::kExact;
    f.hostname_quality =
        rng() % 4 == 0 ? core::EvidenceQuality::kInferred : core::EvidenceQuality::kExact;
    f.destination.hostname = hosts[rng() % 5];
    const uint32_t host = static_cast<uint32_t>(rng() % 4096);
    // One flow in eight goes to a 10.x.x.7 address, the others to a first octet from 34 to 93. For
    // example, host 4095 gives 49.255.255.7.
    f.destination.ip_address =
        IpAddress::v4(static_cast<uint8_t>(rng() % 8 == 0 ? 10 : 34 + host % 60),
                      static_cast<uint8_t>(host >> 4), static_cast<uint8_t>(host), 7);
    f.destination.port = ports[rng() % 10];
    f.destination.country_code = countries[rng() % 8];
    f.destination.autonomous_system_number = 13'000 + rng() % 40;
    f.direction = rng() % 20 == 0 ? core::FlowDirection::kInbound : core::FlowDirection::kOutbound;
    // About one flow in a hundred sends 6 to 7 million bytes; the others stay below 200,000.
    f.bytes_sent = rng() % 100 == 0 ? 6'000'000 + rng() % 1'000'000 : rng() % 200'000;
    // Spread over the last day; every 64th program beacons to one address once a minute.
    int64_t start = kNow - static_cast<int64_t>(rng() % 86'400'000);
    // With 300 programs this selects 5, 69, 133, 197 and 261; program 0 never qualifies, so the
    // one-program variant has no beacons.
    if (program % 64 == 5 && f.application) {
      f.destination.ip_address = IpAddress::v4(34, 200, 0, static_cast<uint8_t>(program));
      f.destination.port = 443;
      f.direction = core::FlowDirection::kOutbound;
      // Starts are one minute apart from the beginning of the day, with up to 499 ms of jitter: a
      // program's third flow begins 120,000 ms in. The remainder wraps after 1,440 flows, which
      // keeps starts within the 24 hours.
      start = kNow - 86'400'000 + static_cast<int64_t>(beacons[program]++ % 1'440) * 60'000 +
              static_cast<int64_t>(rng() % 500);
    }
    f.first_seen_unix_ms = start;
    f.last_seen_unix_ms = start + static_cast<int64_t>(rng() % 30'000);
    f.bytes_sent_changed_unix_ms = f.last_seen_unix_ms;
    f.bytes_sent_increased_after_unix_ms = f.first_seen_unix_ms;
    table.flows.push_back(std::move(f));
  }
  // The engine hands the flows newest first.
  std::sort(table.flows.begin(), table.flows.end(),
            [](const core::NetworkFlow& a, const core::NetworkFlow& b) {
              return a.last_seen_unix_ms > b.last_seen_unix_ms;
            });
  // Every twentieth flow of the sorted table gets a correlation, so 10,000 flows yield 500, spread
  // evenly from newest to oldest. Running this before the sort would pick different flows.
  for (size_t n = 0; n < count; n += 20) {
    core::FileFlowCorrelation c;
    c.flow_id = table.flows[n].id;
    c.file_event_kinds = {core::FileEventKind::kOpenedForRead, core::FileEventKind::kWrote};
    c.paths = {"/Users/a/Documents/report" + std::to_string(n % 97) + ".pdf", "/tmp/cache"};
    c.confidence = 0.85f;
    c.quality = core::EvidenceQuality::kCorrelated;
    // Puts the read one second before the flow was first seen, so the file access precedes the
    // connection.
    c.earliest_read_unix_ms = table.flows[n].first_seen_unix_ms - 1'000;
    table.correlations.push_back(std::move(c));
  }
  return table;
}

void run_pass(benchmark::State& state, size_t programs, double target_ms) {
  const Table table = make_table(static_cast<size_t>(state.range(0)), programs);
  // The callback returns the address of a function-local static, so the pointer stays valid for as
  // long as the engine may use it.
  const risk::FlowRuleEngine engine =
      risk::risk_flow_engine_new([]() -> const risk::CatalogLookup* { return &bench_catalog(); });
  core::CollectorCapabilities caps;
  for (size_t i = 0; i < core::kCapabilityCount; ++i) caps[static_cast<core::Capability>(i)] = true;
  // Prepared once outside the loop, so this step is not part of the measured pass. The table is
  // const and outlives the flows passed to the engine.
  const risk::FlowRefs flows = risk::risk_flow_refs(table.flows);
  size_t findings = 0;
  for (auto _ : state) {
    risk::RuleEvaluation result =
        risk::risk_evaluate_flows(engine, flows, table.correlations, caps);
    // Keeps the count from the last pass. A count that changes between builds shows that the
    // timings no longer cover the same work.
    findings = result.findings.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["findings"] = static_cast<double>(findings);
  state.counters["target_ms"] = target_ms;
}

void BM_FlowRulesPass(benchmark::State& state) {
  // The target is only published as a counter beside the measured time; nothing here fails when a
  // pass exceeds it.
  run_pass(state, /*programs=*/300, state.range(0) <= 10'000 ? 20.0 : 500.0);
}
void BM_FlowRulesPassOneProgram(benchmark::State& state) {
  run_pass(state, /*programs=*/1, state.range(0) <= 10'000 ? 20.0 : 500.0);
}

BENCHMARK(BM_FlowRulesPass)->Arg(10'000)->Arg(250'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlowRulesPassOneProgram)->Arg(10'000)->Arg(250'000)->Unit(benchmark::kMillisecond);

}  // namespace
