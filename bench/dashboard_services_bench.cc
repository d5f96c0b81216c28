// The dashboard's per-snapshot work: the application summaries of a full snapshot (10,000
// flows, 2,000 findings; target at most 50 ms), and the lookup of 300 new destinations, which
// must go in two batches of 256 and 44 with one publication each.

#include <benchmark/benchmark.h>

#include "app/services/application_summary.h"
#include "app/services/geolocation_worker.h"
#include "platform/exec/manual_executor.h"

namespace {
using namespace velk::app;
using namespace velk::app::services;

// Feeds synthetic data to two services and times each of them in this process. makeSnapshot fills
// one fixed Snapshot, which the summary benchmark reads unchanged on each iteration. The lookup
// benchmark instead starts each iteration with a fresh clock, executor, Lookup, Host and worker,
// queues its requests, then drains the executor so that the answers travel from Lookup through the
// worker to Host::publishFlows. The targets are only printed beside the results; missing one fails
// nothing.
struct Snapshot {
  std::vector<NetworkFlow> flows;
  std::vector<SecurityFinding> findings;
  std::vector<TrustedBehavior> trusted;
};

Snapshot makeSnapshot() {
  Snapshot s;
  constexpr int kPrograms = 400;
  for (int i = 0; i < 10'000; ++i) {
    NetworkFlow f;
    // Two bytes hold the low 16 bits of i, which keeps ids distinct for up to 65,536 flows.
    f.id.bytes[0] = static_cast<uint8_t>(i);
    f.id.bytes[1] = static_cast<uint8_t>(i >> 8);
    const int program = i % kPrograms;
    f.application.name = "App " + std::to_string(program);
    f.application.stableID = "id-" + std::to_string(program);
    f.application.executablePath = "/usr/bin/app" + std::to_string(program);
    f.timestamp = Date{1'700'000'000.0 + i};
    f.destination.domain = "host" + std::to_string(i % 97) + ".example";
    f.destination.ipAddress = "8.8." + std::to_string(i % 256) + ".1";
    f.destination.port = 443 + i % 3;
    f.bytesSent = i;
    f.bytesReceived = 2 * i;
    // kPrograms is even, so i and its program share parity: all 25 flows of App 3 are established,
    // all 25 of App 4 closed.
    f.state = i % 2 ? ConnectionState::kEstablished : ConnectionState::kClosed;
    s.flows.push_back(std::move(f));
  }
  for (int i = 0; i < 2'000; ++i) {
    SecurityFinding f;
    f.id = "finding-" + std::to_string(i);
    f.severity = static_cast<RiskLevel>(i % 4);
    // 7 and 400 share no factor, so the findings reach every program, five each. At i = 1,429 the
    // product is 10,003, which wraps to flow 3.
    f.application = s.flows[(i * 7) % s.flows.size()].application;
    s.findings.push_back(std::move(f));
  }
  for (int i = 0; i < 50; ++i) {
    TrustedBehavior t;
    t.subject.executablePath = "/usr/bin/app" + std::to_string(i * 3);
    t.suppressedFindings = 2;
    s.trusted.push_back(std::move(t));
  }
  return s;
}

void BM_ApplicationSummaries(benchmark::State& state) {
  const Snapshot s = makeSnapshot();
  const SummaryOrder order(QLocale(QLocale::English, QLocale::UnitedStates));
  size_t rows = 0;
  for (auto _ : state) {
    auto summaries = computeApplicationSummaries(s.flows, s.findings, s.trusted, order);
    rows = summaries.size();
    benchmark::DoNotOptimize(summaries);
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["target_ms"] = 50;
  state.SetLabel("10,000 flows, 2,000 findings; target <= 50 ms per rebuild");
}
BENCHMARK(BM_ApplicationSummaries)->Unit(benchmark::kMillisecond);

class Lookup final : public IPGeolocating {
 public:
  void lookup(std::string address, velk::platform::Executor& resume_on,
              LookupCompletion completion) override {
    // Posted rather than called inline, so the answer arrives when the executor runs; by then both
    // parameters are gone, hence the captures by value.
    resume_on.post([address, completion] {
      IPGeolocation g;
      g.ipAddress = address;
      g.countryCode = "US";
      completion(std::optional<IPGeolocation>(g));
    });
  }
};

class Host final : public GeolocationHost {
 public:
  const std::vector<NetworkFlow>& flows() const override { return flows_; }
  // Records, per publication, how many connections gained a location: the batch's size.
  void publishFlows(std::vector<NetworkFlow> flows) override {
    // Must run before the move, while flows_ is still the previous list: 256 - 0, then 300 - 256 =
    // 44. The subtraction is unsigned, so a publication must not lose locations.
    batches.push_back(located(flows) - located(flows_));
    flows_ = std::move(flows);
  }
  static size_t located(const std::vector<NetworkFlow>& flows) {
    size_t n = 0;
    for (const auto& f : flows) n += f.destination.geolocation ? 1 : 0;
    return n;
  }
  std::vector<NetworkFlow> flows_;
  std::vector<size_t> batches;
};

void BM_GeolocateNewAddresses(benchmark::State& state) {
  std::vector<size_t> batches;
  for (auto _ : state) {
    state.PauseTiming();
    velk::platform::FakeClock clock;
    velk::platform::ManualExecutor main(clock);
    Lookup lookup;
    Host host;
    for (int i = 0; i < 300; ++i) {
      NetworkFlow f;
      f.destination.ipAddress =
          "8." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".9";
      host.flows_.push_back(f);
    }
    // Declared last and so destroyed first, ahead of the lookup, executor and host it was given.
    GeolocationWorker worker(&lookup, main, host);
    worker.setDatabasesAvailable(true);
    state.ResumeTiming();
    // This loop walks host.flows_, which publishFlows replaces, so no publication may come before
    // it ends.
    for (const auto& f : host.flows_) worker.requestGeolocations(f);
    main.run_until_idle();
    batches = host.batches;
  }
  state.counters["publications"] = static_cast<double>(batches.size());
  std::string sizes;
  for (size_t b : batches) sizes += (sizes.empty() ? "" : " and ") + std::to_string(b);
  state.SetLabel("batches of " + sizes + "; expected 256 and 44");
}
BENCHMARK(BM_GeolocateNewAddresses)->Unit(benchmark::kMicrosecond);

}  // namespace
