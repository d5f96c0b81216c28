// Taking in a burst of 20,000 flow events from the network filter and draining them on the
// main thread in batches of 500, every program already in the identity cache: decoding,
// checks, the cache hit and the conversion into a connection. Target: at most 200 ms.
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

constexpr double kTargetMs = 200.0;
constexpr int kEvents = 20'000;
constexpr int kPrograms = 50;

void BM_DrainTwentyThousandCachedEvents(benchmark::State& state) {
  velk::platform::set_log_sink(std::make_shared<velk::platform::CapturingLogSink>());
  velk::platform::FakeClock clock;
  velk::platform::ManualExecutor main(clock);
  const auto bundle_root = std::filesystem::temp_directory_path() / "velk-collection-bench";
  fakes::write_filter_bundle(bundle_root, fakes::filter_bundle_body("/run/velk/bench.sock"));
  auto manager = std::make_shared<fakes::FakeExtensionManager>();
  auto connector = std::make_shared<fakes::FakeConnector>();
  auto identities = std::make_shared<fakes::CountingIdentitySystem>();
  identities->exact = true;
  ProviderDependencies deps;
  deps.main = &main;
  deps.extensionBundle = [&] { return velk::platform::Bundle::open(bundle_root); };
  deps.extensionManager = manager;
  deps.preferences = std::make_shared<fakes::FakePreferences>();
  deps.connector = connector;
  deps.peerRequirement = [](std::string_view) { return std::optional<std::string>("req"); };
  deps.identitySystem = identities;
  auto provider = RealNetworkFlowProvider::create(std::move(deps));
  size_t flows = 0;
  provider->start([&](const velk::app::NetworkFlow&) { ++flows; }, nullptr, nullptr);
  manager->finish(0, kActivationCompleted);
  main.run_until_idle();
  connector->links.back()->register_replies.back()(true);
  main.run_until_idle();

  std::vector<std::string> events;
  for (int i = 0; i < kEvents; ++i) {
    velk::macos::v1::CapturedFlowEvent e;
    e.set_id("6f1c1d2e-3a4b-4c5d-8e6f-" + std::to_string(100000000000 + i));
    e.set_timestamp_unix_ms(1'700'000'000'000 + i);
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
  main.run_until_idle();

  std::chrono::duration<double, std::milli> total{0};
  for (auto _ : state) {
    flows = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& bytes : events) provider->receiveFlowEvent(bytes);
    main.run_until_idle();
    total += std::chrono::steady_clock::now() - start;
    if (flows != static_cast<size_t>(kEvents)) {
      state.SkipWithError("not every event became a connection");
      break;
    }
  }
  const double ms = state.iterations() == 0 ? 0.0 : total.count() / state.iterations();
  state.counters["ms_per_20000_events"] = ms;
  state.counters["target_ms"] = kTargetMs;
  state.counters["resolutions"] = identities->signature_calls;
  std::printf("collection: draining %d events with cached identities: %.1f ms, target <= %.0f ms\n",
              kEvents, ms, kTargetMs);
  std::filesystem::remove_all(bundle_root);
  velk::platform::set_log_sink(nullptr);
}
BENCHMARK(BM_DrainTwentyThousandCachedEvents)->Unit(benchmark::kMillisecond);

}  // namespace
