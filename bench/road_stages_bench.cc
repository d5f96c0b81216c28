// The road of one connection on the thread that carries it, stage by stage: the core client
// builds and serializes each flow's envelope, the core decodes, normalizes, folds it into the
// flow table, stores it, runs the findings and the size check, and about once a second the
// gated reload reads and projects a snapshot. The client runs on the core library linked into
// this program (the same objects as libvelk_core.so), so one stage ledger sees both sides;
// each stage's figure is the core thread's time inside it (monotonic clock), its nested stages
// not counted; "outside the stages" is the rest of the thread's CPU time over the run (the
// queue, the write settling), and the shares are of the two together. Run it on a core of its own
// (taskset) so that time in a stage is the thread's CPU time: the line below the table says
// how far the two differ, and what the ledger's own clock reads cost.
//
// Arg: connections a second handed to the client in batches of 500 as the intake does (0: as
// fast as the client takes them). Each connection is one ended flow.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/client/core_functions.h"
#include "app/client/velk_core_client.h"
#include "app/model/uuid.h"
#include "core/api/velk_core.h"
#include "core/base/stage_timer.h"
#include "platform/clock/clock.h"
#include "platform/exec/manual_executor.h"

namespace {

using namespace velk;
using stage::Stage;

const app::CoreFunctions& linkedCore() {
  static const app::CoreFunctions table = [] {
    app::CoreFunctions t{};
    t.create = velk_core_create;
    t.destroy = velk_core_destroy;
    t.freeBuffer = velk_core_bytes_free;
    t.freeError = velk_core_string_free;
    t.ingestObservation = velk_core_ingest_protobuf;
    t.snapshot = velk_core_snapshot_protobuf;
    t.updateBlockList = velk_core_update_block_protobuf;
    t.updateRuleSetting = velk_core_update_rule_protobuf;
    t.updateTrustList = velk_core_update_trust_protobuf;
    t.setPaused = velk_core_set_paused;
    t.setDatabaseLimit = velk_core_set_database_limit;
    t.clearLocalData = velk_core_clear;
    t.ai[0] = velk_core_ai_command;
    t.ai[1] = velk_core_ai_prepare_request;
    t.ai[2] = velk_core_ai_ingest_response;
    t.openLocationDatabases = velk_core_open_geoip;
    t.locateAddress = velk_core_locate_protobuf;
    t.readLocationDatabase = velk_core_geoip_build_epoch;
    t.installLocationDatabase = velk_core_geoip_install_gzip;
    return t;
  }();
  return table;
}

// Distinct short connections, each ended, as the intake hands them on; fresh ids and the
// current time for every batch, so the store keeps growing as under a steady load.
std::vector<app::NetworkFlow> connections(size_t count, uint32_t first) {
  std::vector<app::NetworkFlow> flows;
  flows.reserve(count);
  const double now = static_cast<double>(platform::SystemClock::instance().wall_unix_ms()) / 1000;
  for (size_t k = 0; k < count; ++k) {
    const uint32_t i = first + static_cast<uint32_t>(k);
    app::NetworkFlow flow;
    flow.id = app::randomUuid();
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

constexpr size_t kBatch = 500;
constexpr uint32_t kConnections = 20'000;

void BM_RoadStages(benchmark::State& state) {
  const int64_t rate = state.range(0);
  stage::StageLedger ledger;
  double seconds = 0;
  int64_t threadNs = 0;
  uint64_t snapshots = 0;
  for (auto _ : state) {
    std::string pattern = (std::filesystem::temp_directory_path() / "velk-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      state.SkipWithError("no temporary folder");
      return;
    }
    const std::filesystem::path home = pattern;
    platform::FakeClock clock;
    platform::ManualExecutor main{clock};
    app::VelkCoreClient::Options options;
    options.mainExecutor = &main;
    options.functions = &linkedCore();
    options.dataHome = [home] { return std::optional<std::filesystem::path>(home); };
    auto made = app::VelkCoreClient::create(options);
    if (!made.ok()) {
      state.SkipWithError("the core could not be opened");
      std::filesystem::remove_all(home);
      return;
    }
    std::unique_ptr<app::VelkCoreClient> client = std::move(made).value();

    stage::activeLedger.store(&ledger);
    const auto start = std::chrono::steady_clock::now();
    uint32_t next = 0;
    bool inFlight = false;
    while (next < kConnections || inFlight) {
      if (!inFlight && next < kConnections) {
        // Paced: a batch is handed over no sooner than the rate allows.
        const auto due =
            start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(rate > 0 ? double(next) / rate : 0));
        if (std::chrono::steady_clock::now() >= due) {
          const size_t count = std::min<size_t>(kBatch, kConnections - next);
          inFlight = true;
          client->ingestFlows(
              connections(count, next),
              [&snapshots](app::Result<app::CoreSnapshotProjection> result) {
                if (result.ok()) ++snapshots;
              },
              [&inFlight] { inFlight = false; });
          next += static_cast<uint32_t>(count);
        }
      }
      if (main.run_until_idle() == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // The last reload the gate owes, then the thread's time is read.
    bool done = false;
    client->loadSnapshot([&](app::Result<app::CoreSnapshotProjection>) { done = true; });
    while (!done) {
      if (main.run_until_idle() == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    threadNs = ledger.boundThreadNs() - ledger.boundAt;
    stage::activeLedger.store(nullptr);
    client.reset();
    std::filesystem::remove_all(home);
  }

  int64_t staged = 0;
  for (const int64_t ns : ledger.ns) staged += ns;
  // What one clock read costs here, to say what the ledger itself adds.
  const int64_t calibrationStart = stage::StageLedger::monotonicNs();
  for (int i = 0; i < 100'000; ++i) benchmark::DoNotOptimize(stage::StageLedger::monotonicNs());
  const double readNs =
      static_cast<double>(stage::StageLedger::monotonicNs() - calibrationStart) / 100'000;
  const double perConnectionUs = static_cast<double>(threadNs) / 1000.0 / kConnections;
  state.counters["connections_per_second"] = kConnections / seconds;
  state.counters["core_thread_cores"] = static_cast<double>(threadNs) / 1e9 / seconds;
  state.counters["core_us_per_connection"] = perConnectionUs;
  std::printf(
      "road of %u connections, %s: %.0f connections/s, the core thread used %.3f of a core, "
      "%.1f us of its CPU a connection, %llu snapshot(s) delivered\n",
      kConnections, rate > 0 ? (std::to_string(rate) + " a second").c_str() : "unpaced",
      kConnections / seconds, static_cast<double>(threadNs) / 1e9 / seconds, perConnectionUs,
      static_cast<unsigned long long>(snapshots));
  std::printf("  %-20s %7s %10s %12s %9s\n", "stage", "share", "calls", "us a call", "us a conn");
  const int64_t outside = std::max<int64_t>(threadNs - staged, 0);
  const int64_t whole = staged + outside;
  const auto row = [&](std::string_view name, int64_t ns, uint64_t calls) {
    std::printf("  %-20.*s %6.1f%% %10llu %12.2f %9.2f\n", static_cast<int>(name.size()),
                name.data(),
                whole > 0 ? 100.0 * static_cast<double>(ns) / static_cast<double>(whole) : 0.0,
                static_cast<unsigned long long>(calls),
                calls > 0 ? static_cast<double>(ns) / 1000.0 / static_cast<double>(calls) : 0.0,
                static_cast<double>(ns) / 1000.0 / kConnections);
  };
  for (size_t i = 0; i < ledger.ns.size(); ++i)
    row(stage::kStageNames[i], ledger.ns[i], ledger.calls[i]);
  row("outside the stages", outside, 0);
  std::printf(
      "  time in the stages is %.1f%% of the thread's CPU time; the ledger's %llu clock "
      "reads cost about %.1f%% of it (%.0f ns each)\n",
      threadNs > 0 ? 100.0 * static_cast<double>(staged) / static_cast<double>(threadNs) : 0.0,
      static_cast<unsigned long long>(ledger.clockReads),
      threadNs > 0
          ? 100.0 * readNs * static_cast<double>(ledger.clockReads) / static_cast<double>(threadNs)
          : 0.0,
      readNs);
}
BENCHMARK(BM_RoadStages)->Arg(0)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
