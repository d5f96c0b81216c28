// The core client's speed figures: projecting a full snapshot (10,000 flows and 2,000
// findings, the limits every snapshot read asks for), how many snapshot reads a burst of 1,000
// ingests costs, and, on the real core library, the flows a second the client takes in, the
// memory a backlog holds and how long the client takes to end with work waiting: one task per
// flow posted at once (the road as it was: nothing bounds the backlog, and ending it meant
// running it all) against batches of 500 handed over one at a time (the road as it is).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/client/snapshot_projection.h"
#include "app/client/testing/fake_core.h"
#include "app/client/velk_core_client.h"
#include "app/model/uuid.h"
#include "platform/exec/manual_executor.h"
#include "schema/message_util.h"

namespace {

using namespace velk;

// `kind` fills the first group and `n` the last, so ids of different kinds never meet: kind 1 with
// number 255 gives 00000001-0000-4000-8000-0000000000ff. The buffer holds 36 characters and the
// terminating zero.
std::string uuidText(uint32_t kind, uint32_t n) {
  char text[37];
  std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012x", kind, n);
  return text;
}

const char* const kRules[] = {"NET-BEACON-001", "NET-PORT-001",   "APP-SIGN-001",
                              "FILE-NET-001",   "NET-UPLOAD-001", "NET-ASN-001"};

// The records refer to each other by rebuilt ids: kind 1 is a flow and kind 2 a file activity.
// Changing a count or a kind means checking the references below, so that they still point at
// records in the response.
velk::v1::SnapshotResponse fullSnapshot() {
  velk::v1::SnapshotResponse r;
  for (uint32_t i = 0; i < 10'000; ++i) {
    velk::v1::NetworkFlow* f = r.add_flows();
    f->set_id(uuidText(1, i));
    f->set_first_seen_unix_ms(1'800'000'000'000 + i);
    f->set_last_seen_unix_ms(1'800'000'000'500 + i);
    velk::v1::ApplicationIdentity* a = f->mutable_application();
    // Identity, path and process id all follow `i % 300`, so flows of one application agree on
    // every field.
    a->set_stable_id("app-" + std::to_string(i % 300));
    a->set_executable_path("/opt/app" + std::to_string(i % 300) + "/bin/app");
    a->set_process_id(1000 + i % 300);
    a->set_signing_status(velk::v1::SIGNING_STATUS_TRUSTED);
    f->set_application_quality(velk::v1::EVIDENCE_QUALITY_EXACT);
    velk::v1::Destination* d = f->mutable_destination();
    // The two last address parts together are unique for each flow: flow 300 gets 203.0.44.1.
    d->set_ip_address("203.0." + std::to_string(i % 256) + "." + std::to_string(i / 256 % 256));
    d->set_port(443);
    d->set_hostname("host" + std::to_string(i % 500) + ".example.com");
    d->set_autonomous_system_number(13335);
    f->set_bytes_sent(1000 + i);
    f->set_bytes_received(5000 + i);
    f->set_state(velk::v1::FLOW_STATE_ESTABLISHED);
    velk::v1::DestinationContext* c = f->mutable_destination_context();
    c->set_address_scope(velk::v1::ADDRESS_SCOPE_PUBLIC);
    c->set_address_block_key("public");
    c->set_service_key("https");
    c->add_caveat_keys("shared_hosting");
  }
  for (uint32_t i = 0; i < 2'000; ++i) {
    velk::v1::FileActivityRecord* a = r.add_file_activities();
    a->set_id(uuidText(2, i));
    a->set_process_instance_id("1000:1800000000:" + std::to_string(i));
    a->set_path("/home/user/Documents/file" + std::to_string(i));
    velk::v1::FileFlowCorrelation* c = r.add_file_flow_correlations();
    // Links activity `i` to every fifth flow, from 0 up to 9,995, which stays within the 10,000
    // flows.
    c->set_flow_id(uuidText(1, i * 5));
    c->add_file_event_ids(uuidText(2, i));
    c->set_confidence(0.6f);
  }
  for (uint32_t i = 0; i < 2'000; ++i) {
    velk::v1::SecurityFinding* f = r.add_findings();
    f->set_id(std::string(kRules[i % 6]) + "|" + std::to_string(i));
    f->set_rule_id(kRules[i % 6]);
    f->set_severity(velk::v1::SEVERITY_MEDIUM);
    f->set_application_id("app-" + std::to_string(i % 300));
    // Finding `i` names three neighbouring flows, starting at the same flow as correlation `i`.
    // The last finding names 9,995 to 9,997, so the modulo does not wrap at the present counts.
    // The number of ids must match the related flow count set next.
    for (uint32_t k = 0; k < 3; ++k) f->add_related_flow_ids(uuidText(1, (i * 5 + k) % 10'000));
    f->set_related_flow_count(3);
    f->set_confidence(0.8f);
    const char* keys[] = {"process.executable_path", "network.bytes_sent", "network.destination",
                          "code_signing.signer"};
    for (const char* key : keys) {
      velk::v1::FindingEvidence* e = f->add_evidence();
      e->set_key(key);
      e->set_value("value-" + std::to_string(i));
      e->set_quality(velk::v1::EVIDENCE_QUALITY_EXACT);
      e->set_source("risk_engine");
    }
  }
  for (const char* rule : kRules) r.add_rules()->set_rule_id(rule);
  return r;
}

void BM_ProjectFullSnapshot(benchmark::State& state) {
  const velk::v1::SnapshotResponse response = fullSnapshot();
  // The response is built and encoded once, outside the timing, and each iteration decodes the
  // same bytes.
  const std::string bytes = *schema::encode(response);
  double worst_ms = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // What a snapshot read does after the core answered: decode, then project.
    velk::v1::SnapshotResponse decoded;
    schema::decode(bytes, decoded);
    app::Result<app::CoreSnapshotProjection> projection = app::projectSnapshot(decoded);
    benchmark::DoNotOptimize(projection);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The target is held against the slowest iteration, not the mean, because a single slow read
    // is what a user would notice.
    worst_ms = std::max(worst_ms, ms);
    if (!projection.ok()) state.SkipWithError("projection failed");
  }
  state.counters["worst_ms"] = worst_ms;
  state.counters["target_ms"] = 150;
  std::printf(
      "decode + projection of 10,000 flows and 2,000 findings: worst %.1f ms (target <= 150 ms)\n",
      worst_ms);
}
BENCHMARK(BM_ProjectFullSnapshot)->Unit(benchmark::kMillisecond)->Iterations(10);

// 1,000 ingests: all at once, or one each millisecond for one second. Each is answered by
// the gate; the figure is how many snapshot reads the whole burst caused.
void BM_IngestBurst(benchmark::State& state) {
  // Both executors are driven by hand on a fake clock, so the second over which the spread burst
  // runs is simulated and takes no real second.
  const bool spread = state.range(0) != 0;
  int reads = 0;
  for (auto _ : state) {
    app::testing::FakeCore fake;
    platform::FakeClock clock;
    platform::ManualExecutor main(clock);
    platform::ManualExecutor core(clock);
    app::VelkCoreClient::Options options;
    options.mainExecutor = &main;
    options.coreQueue = &core;
    // The fake core's functions stand in for the library and count the calls made to them, which
    // is where the figure comes from.
    options.functions = &fake.functions();
    options.dataHome = [] {
      return std::optional<std::filesystem::path>(std::filesystem::temp_directory_path());
    };
    auto client = std::move(app::VelkCoreClient::create(options)).value();
    int answered = 0;
    for (int i = 0; i < 1'000; ++i) {
      client->ingestObservation("observation",
                                [&](app::Result<app::CoreSnapshotProjection>) { ++answered; });
      if (spread) core.advance(std::chrono::milliseconds(1));
      // The core queue runs before the main one, so an answer it posts to `main` is delivered in
      // the same round. Both are emptied after every ingest; in the all-at-once case no fake time
      // passes between two ingests.
      core.run_until_idle();
      main.run_until_idle();
    }
    // Moves five more seconds on, so that snapshot reads put off by a delay happen and are
    // counted. Work on one executor can post to the other, hence the inner loop repeats until
    // neither ran a task. The sum makes sure both are drained on every pass.
    for (int step = 0; step < 5; ++step) {
      core.advance(std::chrono::seconds(1));
      while (core.run_until_idle() + main.run_until_idle() > 0) {
      }
    }
    reads = fake.count("snapshot");
    benchmark::DoNotOptimize(answered);
    // The client ends here, while `answered` and the executors its callbacks use still exist.
    client.reset();
  }
  state.counters["snapshot_reads"] = reads;
  state.counters["target_max_reads"] = 2;
  std::printf("burst of 1,000 ingests (%s): %d snapshot read(s) (target <= 2)\n",
              spread ? "one per millisecond" : "all at once", reads);
}
BENCHMARK(BM_IngestBurst)->Arg(0)->Arg(1)->Iterations(1);

#ifdef VELK_CORE_LIBRARY
// Resident memory of this process, in megabytes.
double residentMegabytes() {
  // The second number in statm is the resident size in pages: 256 pages of 4,096 bytes give 1.0.
  // When the file cannot be opened or read the result is 0.
  long pages = 0;
  long resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// Distinct short connections, each ended, as the intake hands them on.
std::vector<app::NetworkFlow> connections(uint32_t count, uint32_t salt) {
  std::vector<app::NetworkFlow> flows;
  flows.reserve(count);
  // Dates are in seconds, so the milliseconds are divided as a double to keep the fraction. All
  // flows of one call share this moment and began 0.2 seconds before it.
  const double now = static_cast<double>(platform::SystemClock::instance().wall_unix_ms()) / 1000;
  for (uint32_t i = 0; i < count; ++i) {
    app::NetworkFlow flow;
    // `salt` becomes the first group of the id. Calls with different salts yield distinct
    // connections, so the second lot is new work for the core and not an update of the first.
    flow.id = *app::parseUuid(uuidText(salt, i));
    flow.timestamp = app::Date{now};
    flow.firstSeen = app::Date{now - 0.2};
    flow.application.name = "curl";
    flow.application.executablePath = "/usr/bin/curl";
    flow.application.processID = 4000 + static_cast<int64_t>(i % 50);
    flow.destination.ipAddress = "127.0.0." + std::to_string(1 + i % 200);
    flow.destination.port = 8000 + static_cast<int64_t>(i % 1000);
    flow.state = app::ConnectionState::kClosed;
    flow.bytesSent = 100 + i;
    flow.bytesReceived = 900 + i;
    flows.push_back(std::move(flow));
  }
  return flows;
}

struct RealCoreClient {
  // Every object gets its own empty data directory. If the client cannot be created, `client`
  // stays null and the caller has to check it.
  RealCoreClient() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velk-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) home = pattern;
    app::VelkCoreClient::Options options;
    options.mainExecutor = &main;
    options.coreLibrary = VELK_CORE_LIBRARY;
    // The lambda reads `home` through `this`, so the object must not move while the client lives.
    options.dataHome = [this] { return std::optional<std::filesystem::path>(home); };
    auto made = app::VelkCoreClient::create(options);
    if (made.ok()) client = std::move(made).value();
  }
  ~RealCoreClient() {
    // The client is ended before its data directory is removed, so the core no longer works on
    // files that are being deleted.
    client.reset();
    std::filesystem::remove_all(home);
  }
  // `client` is declared last and `main` before it, as the client holds a pointer to the executor.
  platform::FakeClock clock;
  platform::ManualExecutor main{clock};
  std::filesystem::path home;
  std::unique_ptr<app::VelkCoreClient> client;
};

// The batched road hands over 20,000 / 500 = 40 batches.
constexpr uint32_t kRoadFlows = 20'000;
constexpr size_t kRoadBatch = 500;

// arg 0: one task per flow, all posted at once; arg 1: batches of 500, the next handed over once
// the previous one was taken. Then, with the same amount waiting again, the client is ended.
void BM_RealCoreIngestRoad(benchmark::State& state) {
  const bool batched = state.range(0) != 0;
  double per_second = 0;
  double backlog_mb = 0;
  double quit_ms = 0;
  for (auto _ : state) {
    RealCoreClient road;
    if (!road.client) {
      state.SkipWithError("the core library could not be opened");
      return;
    }
    // Taken once the client is open, so the core's own memory is left out of the difference. The
    // flows are built after this point and after the clock starts, on both roads; the batched
    // road's list therefore counts towards its memory.
    const double rss_before = residentMegabytes();
    double rss_peak = rss_before;
    std::atomic<bool> done{false};
    const auto start = std::chrono::steady_clock::now();
    if (!batched) {
      for (app::NetworkFlow& flow : connections(kRoadFlows, 1)) {
        road.client->ingest(flow, [](app::Result<app::CoreSnapshotProjection>) {});
      }
      // Sampled right after the last post, before `main` has run, when the backlog is near its
      // largest.
      rss_peak = std::max(rss_peak, residentMegabytes());
      // The snapshot is asked for after the last ingest, so its answer marks the end of the whole
      // backlog.
      road.client->loadSnapshot([&](app::Result<app::CoreSnapshotProjection>) { done = true; });
      while (!done) {
        // Sleeps only when there was nothing to run, so waiting for the core does not take a
        // processor from it.
        if (road.main.run_until_idle() == 0)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    } else {
      std::vector<app::NetworkFlow> all = connections(kRoadFlows, 1);
      size_t next = 0;
      // A plain flag, so the callback that clears it must run on this thread, from within
      // `road.main.run_until_idle()`.
      bool in_flight = false;
      // The second condition keeps the loop going after the last batch is handed over, until that
      // batch has been taken too.
      while (next < all.size() || in_flight) {
        if (!in_flight) {
          const size_t end = std::min(all.size(), next + kRoadBatch);
          // Moves the flows out of `all` instead of copying them, so a batch does not add a second
          // copy of its texts to the measured memory. The range is clamped to the end of the list.
          std::vector<app::NetworkFlow> batch(std::make_move_iterator(all.begin() + next),
                                              std::make_move_iterator(all.begin() + end));
          next = end;
          // Set before the call, so that a callback arriving early is not overwritten.
          in_flight = true;
          road.client->ingestFlows(
              std::move(batch), [](app::Result<app::CoreSnapshotProjection>) {},
              [&] { in_flight = false; });
          rss_peak = std::max(rss_peak, residentMegabytes());
        }
        if (road.main.run_until_idle() == 0)
          std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The time ends at the snapshot's answer on the first road and at the last batch being taken
    // on the second.
    per_second = kRoadFlows / seconds;
    backlog_mb = rss_peak - rss_before;

    // Ending with the same amount waiting: one task per flow (the backlog the old road built),
    // or the batch in hand.
    if (!batched) {
      for (app::NetworkFlow& flow : connections(kRoadFlows, 2)) {
        road.client->ingest(flow, [](app::Result<app::CoreSnapshotProjection>) {});
      }
    } else {
      // No callback for the taken batch is needed, as no further batch follows.
      road.client->ingestFlows(
          connections(kRoadBatch, 2), [](app::Result<app::CoreSnapshotProjection>) {}, nullptr);
    }
    const auto quit_start = std::chrono::steady_clock::now();
    // Only ending the client is timed. `road` removes the data directory later, in its destructor,
    // outside this figure.
    road.client.reset();
    quit_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - quit_start)
            .count();
  }
  state.counters["flows_per_second"] = per_second;
  state.counters["backlog_resident_mb"] = backlog_mb;
  state.counters["quit_ms"] = quit_ms;
  std::printf(
      "real core, %u flows, %s: %.0f flows/s taken in, %.1f MB resident held by the backlog at "
      "its peak, ending the client with work waiting took %.0f ms (target <= 3000 ms)\n",
      kRoadFlows, batched ? "batches of 500, one at a time" : "one task per flow, all at once",
      per_second, backlog_mb, quit_ms);
  if (!batched) {
    // This figure is worked out from the intake rate, not measured: at 10,000 flows a second the
    // 20,000 waiting tasks would take 2,000 ms.
    std::printf("  (ending used to run every waiting task: %.0f ms for this backlog)\n",
                kRoadFlows / per_second * 1000);
  }
}
// One iteration per road, as the figures are overwritten by each iteration and not averaged.
BENCHMARK(BM_RealCoreIngestRoad)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
