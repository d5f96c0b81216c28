// Taking in a burst of 20,000 flow events from the network filter and draining them on the
// main thread in batches of 500, every program already in the identity cache: decoding,
// checks, the cache hit and the conversion into a connection. Target: at most 200 ms.
// Sustained intake: 5,000 connections held open with their statistics every second and 1,000
// short ones a second, arriving a second at a time and drained after each; the events per
// second the whole intake (arrival and drain) takes in, with nothing dropped. Target: at least
// 5,000 events a second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "app/collection/real_network_flow_provider.h"
#include "app/collection/testing/fakes.h"
#include "platform/clock/clock.h"
#include "platform/exec/manual_executor.h"
#include "platform/log/capturing_log_sink.h"
#include "platform/process/process_token.h"

namespace {

using namespace velk::app::collection;
namespace fakes = velk::app::collection::testing;

// Each of the 50 programs stands behind 400 of the 20,000 events, so after the warm-up the
// identity lookups should be cache hits.
constexpr double kTargetMs = 200.0;
constexpr int kEvents = 20'000;
constexpr int kPrograms = 50;

// A provider registered with a fake filter connection, its events drained on `main` by hand,
// every flow it delivers counted in `flows`.
struct RegisteredProvider {
  // The steps build on one another: the filter bundle is on disk before anything can open it, the
  // activation is reported complete, and draining `main` then lets the provider make its
  // connection. Only after that does `links.back()` have an element to answer. The second drain
  // lets the provider act on the accepted registration, so events sent by a benchmark meet a
  // registered provider.
  explicit RegisteredProvider(const char* bundle_name)
      : bundle_root(std::filesystem::temp_directory_path() / bundle_name) {
    // The sink is set for the whole process. This one keeps log lines in memory, so printing them
    // does not weigh on the timings.
    velk::platform::set_log_sink(std::make_shared<velk::platform::CapturingLogSink>());
    fakes::write_filter_bundle(bundle_root, fakes::filter_bundle_body("/run/velk/bench.sock"));
    identities->exact = true;
    ProviderDependencies deps;
    deps.main = &main;
    // This lambda and the two callbacks below hold `this`, so the object has to stay at one
    // address for as long as the provider lives.
    deps.extensionBundle = [this] { return velk::platform::Bundle::open(bundle_root); };
    deps.extensionManager = manager;
    deps.preferences = std::make_shared<fakes::FakePreferences>();
    deps.connector = connector;
    deps.peerRequirement = [](std::string_view) { return std::optional<std::string>("req"); };
    deps.identitySystem = identities;
    provider = RealNetworkFlowProvider::create(std::move(deps));
    // Drops add up from registration onwards and are never reset, so a drop in an early iteration
    // still shows at the end.
    provider->onFlowEventsDropped() = [this](int64_t n) { dropped += n; };
    provider->start([this](const velk::app::NetworkFlow&) { ++flows; }, nullptr, nullptr);
    manager->finish(0, kActivationCompleted);
    main.run_until_idle();
    connector->links.back()->register_replies.back()(true);
    main.run_until_idle();
  }
  // The provider goes first because its callbacks write into this object and its bundle lookup
  // reads `bundle_root`.
  ~RegisteredProvider() {
    provider.reset();
    std::filesystem::remove_all(bundle_root);
    velk::platform::set_log_sink(nullptr);
  }

  // The clock precedes `main`, which is built on it, and both precede `provider`. Members are
  // destroyed in reverse order, so the executor outlives the provider that posts to it.
  velk::platform::FakeClock clock;
  velk::platform::ManualExecutor main{clock};
  const std::filesystem::path bundle_root;
  std::shared_ptr<fakes::FakeExtensionManager> manager =
      std::make_shared<fakes::FakeExtensionManager>();
  std::shared_ptr<fakes::FakeConnector> connector = std::make_shared<fakes::FakeConnector>();
  std::shared_ptr<fakes::CountingIdentitySystem> identities =
      std::make_shared<fakes::CountingIdentitySystem>();
  std::shared_ptr<RealNetworkFlowProvider> provider;
  size_t flows = 0;
  int64_t dropped = 0;
};

// The whole burst is received before the drain starts, so all 20,000 events wait at once. Encoding
// them happens before the timing and is not part of the figure.
void BM_DrainTwentyThousandCachedEvents(benchmark::State& state) {
  RegisteredProvider p("velk-collection-bench");
  auto& provider = p.provider;
  auto& main = p.main;
  auto& flows = p.flows;
  std::vector<std::string> events;
  for (int i = 0; i < kEvents; ++i) {
    velk::macos::v1::CapturedFlowEvent e;
    // Starting at 100000000000 keeps the last group twelve digits long, as a UUID needs: event
    // 19,999 ends in 100000019999.
    e.set_id("6f1c1d2e-3a4b-4c5d-8e6f-" + std::to_string(100000000000 + i));
    e.set_timestamp_unix_ms(1'700'000'000'000 + i);
    // The process id repeats every 50 events: events 0, 50 and 100 all carry process 1000. The
    // first 50 events therefore name each program exactly once, which the warm-up relies on.
    e.set_source_process_audit_token(velk::platform::encode_process_token(
        velk::platform::ProcessToken{static_cast<uint32_t>(1000 + i % kPrograms), 1000, 7, 1, 2}));
    e.set_remote_address("93.184.216.34");
    e.set_remote_hostname("example.org");
    e.set_remote_port(443);
    e.set_transport_protocol(velk::v1::TRANSPORT_PROTOCOL_TCP);
    e.set_direction(velk::v1::FLOW_DIRECTION_OUTBOUND);
    e.set_event_kind(velk::v1::FLOW_EVENT_KIND_STATISTICS);
    e.set_bytes_sent(1234);
    e.set_bytes_received(5678);
    events.push_back(e.SerializeAsString());
  }
  // Warm the cache: every program resolved once.
  for (int i = 0; i < kPrograms; ++i) provider->receiveFlowEvent(events[i]);
  // The warm-up events are drained before the clock starts, so resolving the programs stays out of
  // the measured time.
  main.run_until_idle();

  std::chrono::duration<double, std::milli> total{0};
  for (auto _ : state) {
    // Clears the flows counted by the warm-up or the previous iteration. Without this the check
    // below would fail.
    flows = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& bytes : events) provider->receiveFlowEvent(bytes);
    main.run_until_idle();
    total += std::chrono::steady_clock::now() - start;
    // Each event must yield exactly one delivered flow. A lost or rejected event would make the
    // drain look faster than it is, so the run is refused.
    if (flows != static_cast<size_t>(kEvents)) {
      state.SkipWithError("not every event became a connection");
      break;
    }
  }
  const double ms = state.iterations() == 0 ? 0.0 : total.count() / state.iterations();
  state.counters["ms_per_20000_events"] = ms;
  state.counters["target_ms"] = kTargetMs;
  // Counts signature lookups over the warm-up and all iterations together. A figure that grows
  // with the iterations means the cache was missed.
  state.counters["resolutions"] = p.identities->signature_calls;
  std::printf("collection: draining %d events with cached identities: %.1f ms, target <= %.0f ms\n",
              kEvents, ms, kTargetMs);
}
BENCHMARK(BM_DrainTwentyThousandCachedEvents)->Unit(benchmark::kMillisecond);

// One iteration carries 5,000 opening events and then ten seconds of 5,000 statistics, 1,000
// openings and 1,000 closings: 5,000 + 10 * 7,000 = 75,000 events. At the target rate that may
// take 15 seconds.
constexpr double kTargetEventsPerSecond = 5'000.0;
constexpr uint32_t kHeldOpen = 5'000;
constexpr uint32_t kShortPerSecond = 1'000;
constexpr int kSeconds = 10;

// The id is fixed by `n` alone, so events with the same `n` belong to one connection. The number
// is printed as twelve hex digits: 5,000 ends the id in 000000001388. `sent` fills both byte
// counters.
std::string intake_event(uint32_t n, velk::v1::FlowEventKind kind, int64_t at_ms, uint64_t sent) {
  velk::macos::v1::CapturedFlowEvent e;
  char id[37];
  std::snprintf(id, sizeof(id), "6F1C1D2E-3A4B-4C5D-8E6F-%012X", n);
  e.set_id(id);
  e.set_timestamp_unix_ms(at_ms);
  e.set_source_process_audit_token(velk::platform::encode_process_token(
      velk::platform::ProcessToken{1000 + n % kPrograms, 1000, 7, 1, 2}));
  e.set_remote_address("127.0.0.1");
  e.set_remote_port(8000);
  e.set_transport_protocol(velk::v1::TRANSPORT_PROTOCOL_TCP);
  e.set_direction(velk::v1::FLOW_DIRECTION_OUTBOUND);
  e.set_event_kind(kind);
  e.set_bytes_sent(sent);
  e.set_bytes_received(sent);
  return e.SerializeAsString();
}

void BM_SustainedIntakeWithoutADrop(benchmark::State& state) {
  RegisteredProvider p("velk-intake-bench");
  auto& provider = p.provider;
  auto& main = p.main;
  auto& flows = p.flows;
  auto& dropped = p.dropped;

  // Every second of traffic, encoded up front: the filter's own work is not measured here.
  constexpr int64_t kStart = 1'700'000'000'000;
  // Slot 0 holds only the openings of the held connections; slots 1 to 10 hold the seconds of
  // traffic.
  std::vector<std::vector<std::string>> seconds(kSeconds + 1);
  for (uint32_t n = 0; n < kHeldOpen; ++n) {
    seconds[0].push_back(intake_event(n, velk::v1::FLOW_EVENT_KIND_OPENED, kStart, 0));
  }
  // Runs on across the seconds and starts above the held connections, so no id is used twice:
  // second 1 takes 5,000 to 5,999 and second 10 takes 14,000 to 14,999.
  uint32_t next_short = kHeldOpen;
  for (int s = 1; s <= kSeconds; ++s) {
    const int64_t at = kStart + s * 1000;
    std::vector<std::string>& second = seconds[s];
    for (uint32_t n = 0; n < kHeldOpen; ++n) {
      // The counters are running totals that grow by `n` bytes a second. Connection 3 reports 3,
      // 6, 9 and so on, while connection 0 stays at 0.
      second.push_back(
          intake_event(n, velk::v1::FLOW_EVENT_KIND_STATISTICS, at, static_cast<uint64_t>(s) * n));
    }
    for (uint32_t k = 0; k < kShortPerSecond; ++k, ++next_short) {
      second.push_back(intake_event(next_short, velk::v1::FLOW_EVENT_KIND_OPENED, at, 0));
      second.push_back(intake_event(next_short, velk::v1::FLOW_EVENT_KIND_CLOSED, at + 5, 10));
    }
  }
  size_t total_events = 0;
  for (const auto& second : seconds) total_events += second.size();

  // Nothing is warmed up here, so the first iteration also pays for resolving the 50 programs.
  std::chrono::duration<double> busy{0};
  for (auto _ : state) {
    flows = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const auto& second : seconds) {
      for (const std::string& bytes : second) provider->receiveFlowEvent(bytes);
      // Draining after each second limits the waiting events to one second's worth, at most 7,000.
      // The seconds follow each other without a pause, so the figure is the rate the intake can
      // reach, not the rate of the simulated traffic.
      main.run_until_idle();
    }
    busy += std::chrono::steady_clock::now() - start;
    if (flows != total_events || dropped != 0) {
      state.SkipWithError("an event was dropped or did not become a connection");
      break;
    }
  }
  const double seconds_busy = busy.count();
  const double rate = seconds_busy <= 0
                          ? 0.0
                          : static_cast<double>(total_events) * state.iterations() / seconds_busy;
  state.counters["events_per_second"] = rate;
  state.counters["target_events_per_second"] = kTargetEventsPerSecond;
  state.counters["dropped"] = static_cast<double>(dropped);
  std::printf(
      "collection: sustained intake %.0f events a second with %lld dropped, target >= %.0f "
      "events a second\n",
      rate, static_cast<long long>(dropped), kTargetEventsPerSecond);
}
BENCHMARK(BM_SustainedIntakeWithoutADrop)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
