// The database and its write-ahead log on disk, sampled every quarter second while the core
// client takes in a stream of short connections on the real core library and store, with its
// gated snapshot reads as in the window: the largest sum of the two files seen, against the
// storage limit and a tenth (the target), and the largest log alone.
//
// The loads: 1,000 and 2,000 connections a second, each at the 50 MB default limit and at the
// 10 MB minimum. Each connection has two ends, each one flow that is reported open and, 100 ms
// later, closed: four observations per connection; one connection in ten is held open for 20 s
// instead, so its end rewrites flows stored long before, all over the table and its indexes.
// Beside them, as in the road's burst, 5,000 connections open at the start and all close
// together 30 s later (--seconds=S at least 35 for that): ten thousand such rewrites at once.
// Flows reach the client in batches of at most 500, the next once the previous one was taken,
// as the intake hands them on.
//
// With --reader, a second connection of this process reads the database every quarter second
// the way a user's tool polling the file would (a count of the flows and the newest hundred
// records, each its own read): its reads hold the write-ahead log while they last.
//
//   storage_bound_bench [--seconds=S] [--reader] [--benchmark_filter=...]
//   (S: each load's length, 60)

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/client/velk_core_client.h"
#include "app/model/uuid.h"
#include "platform/exec/serial_queue.h"
#include "platform/log/logger.h"

namespace {

using namespace velk;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kLimitSlack = 0.10;
constexpr auto kSampleEvery = std::chrono::milliseconds(250);
constexpr auto kTick = std::chrono::milliseconds(10);
constexpr int64_t kOpenForMs = 100;
constexpr int64_t kHeldForMs = 20'000;
constexpr uint64_t kHeldEvery = 10;
constexpr uint64_t kBurstHeld = 5'000;
constexpr int64_t kBurstHeldForMs = 30'000;
// The burst's connections are numbered apart from the stream's.
constexpr uint64_t kBurstFirst = uint64_t{1} << 40;
constexpr size_t kBatch = 500;
constexpr int kPrograms = 40;

int seconds = 60;
bool withReader = false;
constexpr auto kReadEvery = std::chrono::milliseconds(250);

uint64_t fileBytes(const fs::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

std::string uuidText(uint32_t kind, uint64_t n) {
  char text[40];
  std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012llx", kind,
                static_cast<unsigned long long>(n));
  return text;
}

// One end of connection `n`, open or closed, seen at `now_ms`.
app::NetworkFlow connectionEnd(uint64_t n, int end, int64_t opened_ms, int64_t now_ms,
                               bool closed) {
  app::NetworkFlow flow;
  flow.id = *app::parseUuid(uuidText(static_cast<uint32_t>(1 + end), n));
  flow.timestamp = app::Date{static_cast<double>(now_ms) / 1000.0};
  flow.firstSeen = app::Date{static_cast<double>(opened_ms) / 1000.0};
  const int program = static_cast<int>(n % kPrograms);
  flow.application.name = "load" + std::to_string(program);
  flow.application.executablePath = "/usr/lib/load/bin/load" + std::to_string(program);
  flow.application.processID = 20'000 + program;
  flow.application.processInstanceID = std::to_string(20'000 + program) + ":1";
  flow.application.signingStatus = app::SigningStatus::kTrusted;
  flow.application.attribution = app::AttributionQuality::kExact;
  flow.destination.ipAddress = "127.0.0.1";
  flow.destination.port = end == 0 ? 8'000 + static_cast<int64_t>(n % 1'000)
                                   : 40'000 + static_cast<int64_t>(n % 20'000);
  flow.transportProtocol = app::NetworkTransportProtocol::kTcp;
  flow.direction = end == 0 ? app::FlowDirection::kOutbound : app::FlowDirection::kInbound;
  flow.bytesSent = closed ? 1'200 : 0;
  flow.bytesReceived = closed ? 5'400 : 0;
  flow.state = closed ? app::ConnectionState::kClosed : app::ConnectionState::kEstablished;
  return flow;
}

struct Figures {
  uint64_t largestSum = 0, largestSumDb = 0, largestSumWal = 0;
  double largestSumAtS = 0;
  uint64_t largestWal = 0;
  size_t samples = 0;
  uint64_t endDb = 0, endWal = 0;
  uint64_t observations = 0;
  // Observations the stream had made that the client had not taken yet when the load ended:
  // how far ingest fell behind the stream's pace.
  uint64_t waitingAtEnd = 0;
  uint64_t evictedFlows = 0;
  uint64_t reads = 0;
};

// The client's log lines (the evictions it notes) are not this benchmark's figures.
class SilentLogSink final : public platform::LogSink {
 public:
  void write(const platform::LogRecord&) override {}
};

void runLoad(benchmark::State& state) {
  platform::set_log_sink(std::make_shared<SilentLogSink>());
  const int rate = static_cast<int>(state.range(0));
  const int limitMB = static_cast<int>(state.range(1));
  const uint64_t limitBytes = static_cast<uint64_t>(limitMB) * 1'048'576;
  Figures figures;
  for (auto _ : state) {
    std::string pattern = (fs::temp_directory_path() / "velk-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      state.SkipWithError("no temporary folder");
      return;
    }
    const fs::path home = pattern;
    const fs::path database = home / "velk" / "velk-core.sqlite3";
    const fs::path wal = home / "velk" / "velk-core.sqlite3-wal";
    {
      platform::SerialQueue main("main");
      app::VelkCoreClient::Options options;
      options.mainExecutor = &main;
      options.coreLibrary = VELK_CORE_LIBRARY;
      options.dataHome = [home] { return std::optional<fs::path>(home); };
      auto made = app::VelkCoreClient::create(options);
      if (!made.ok()) {
        state.SkipWithError("the core could not be opened");
        return;
      }
      std::unique_ptr<app::VelkCoreClient> client = std::move(made).value();
      std::atomic<bool> limitSet{false};
      client->setDatabaseLimit(limitBytes,
                               [&](app::Result<app::CoreSnapshotProjection>) { limitSet = true; });
      while (!limitSet) std::this_thread::sleep_for(std::chrono::milliseconds(1));

      std::atomic<bool> stop{false};
      std::atomic<uint64_t> evicted{0};
      const auto started = Clock::now();
      std::thread sampler([&] {
        auto next = started + kSampleEvery;
        while (!stop) {
          std::this_thread::sleep_until(next);
          next += kSampleEvery;
          const uint64_t db = fileBytes(database), log = fileBytes(wal);
          ++figures.samples;
          figures.largestWal = std::max(figures.largestWal, log);
          if (db + log > figures.largestSum) {
            figures.largestSum = db + log;
            figures.largestSumDb = db;
            figures.largestSumWal = log;
            figures.largestSumAtS = std::chrono::duration<double>(Clock::now() - started).count();
          }
        }
      });

      // The outside reader: its own connection, opened once the core has made the file.
      std::thread reader([&] {
        if (!withReader) return;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
          sqlite3_close(db);
          return;
        }
        sqlite3_busy_timeout(db, 1'000);
        auto next = started + kReadEvery;
        while (!stop) {
          std::this_thread::sleep_until(next);
          next += kReadEvery;
          for (const char* sql : {"SELECT COUNT(*) FROM network_flows",
                                  "SELECT record_json FROM network_flows ORDER BY "
                                  "last_seen_unix_ms DESC LIMIT 100"}) {
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
              while (sqlite3_step(statement) == SQLITE_ROW) {
              }
              ++figures.reads;
            }
            sqlite3_finalize(statement);
          }
        }
        sqlite3_close(db);
      });

      // The stream: every tick the connections that open in it, and the ends of those that
      // opened 100 ms before, waiting here until the client has taken the previous batch.
      std::deque<app::NetworkFlow> waiting;
      std::atomic<bool> inFlight{false};
      struct Open {
        uint64_t n;
        int64_t openedMs;
      };
      std::deque<Open> open, held;
      uint64_t next = 0;
      bool burstOpened = false, burstClosed = false;
      int64_t burstOpenedMs = 0;
      const auto wallMs = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
      };
      const auto end = started + std::chrono::seconds(seconds);
      auto tick = started;
      while (Clock::now() < end) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
        const auto due = static_cast<uint64_t>(elapsed * rate);
        const int64_t now = wallMs();
        if (!burstOpened || (!burstClosed && now - burstOpenedMs >= kBurstHeldForMs)) {
          for (uint64_t n = kBurstFirst; n < kBurstFirst + kBurstHeld; ++n) {
            for (int e = 0; e < 2; ++e) {
              waiting.push_back(connectionEnd(n, e, burstOpened ? burstOpenedMs : now, now,
                                              /*closed=*/burstOpened));
            }
          }
          if (burstOpened) burstClosed = true;
          burstOpened = true;
          burstOpenedMs = burstOpenedMs == 0 ? now : burstOpenedMs;
        }
        for (; next < due; ++next) {
          for (int e = 0; e < 2; ++e) waiting.push_back(connectionEnd(next, e, now, now, false));
          (next % kHeldEvery == 0 ? held : open).push_back({next, now});
        }
        for (auto [list, forMs] : {std::pair{&open, kOpenForMs}, std::pair{&held, kHeldForMs}}) {
          while (!list->empty() && now - list->front().openedMs >= forMs) {
            for (int e = 0; e < 2; ++e) {
              waiting.push_back(
                  connectionEnd(list->front().n, e, list->front().openedMs, now, true));
            }
            list->pop_front();
          }
        }
        if (!inFlight && !waiting.empty()) {
          const size_t take = std::min(kBatch, waiting.size());
          std::vector<app::NetworkFlow> batch(std::make_move_iterator(waiting.begin()),
                                              std::make_move_iterator(waiting.begin() + take));
          waiting.erase(waiting.begin(), waiting.begin() + take);
          figures.observations += take;
          inFlight = true;
          client->ingestFlows(
              std::move(batch),
              [&](app::Result<app::CoreSnapshotProjection> result) {
                if (result.ok() && result.value().storage)
                  evicted = result.value().storage->evictedFlows;
              },
              [&] { inFlight = false; });
        }
        tick += kTick;
        std::this_thread::sleep_until(tick);
      }
      figures.waitingAtEnd = waiting.size();
      stop = true;
      sampler.join();
      reader.join();
      while (inFlight) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      figures.evictedFlows = evicted;
      client.reset();
    }
    figures.endDb = fileBytes(database);
    figures.endWal = fileBytes(wal);
    std::error_code ignored;
    fs::remove_all(home, ignored);
  }
  const double target = static_cast<double>(limitBytes) * (1 + kLimitSlack);
  const bool ok = static_cast<double>(figures.largestSum) <= target;
  std::printf(
      "%d connections a second for %d s, limit %d MB (%.1f MB): %llu observations, %llu still "
      "waiting at the end (%.1f s of the stream behind), %llu flows evicted; database + log "
      "sampled every 0.25 s (%zu samples): largest %.1f MB (database "
      "%.1f + log %.1f, at %.1f s), largest log %.1f MB, at the end %.1f + %.1f MB%s "
      "(target <= %.1f MB) %s\n",
      rate, seconds, limitMB, static_cast<double>(limitBytes) / 1e6,
      static_cast<unsigned long long>(figures.observations),
      static_cast<unsigned long long>(figures.waitingAtEnd),
      static_cast<double>(figures.waitingAtEnd) / (4.0 * rate),
      static_cast<unsigned long long>(figures.evictedFlows), figures.samples,
      static_cast<double>(figures.largestSum) / 1e6,
      static_cast<double>(figures.largestSumDb) / 1e6,
      static_cast<double>(figures.largestSumWal) / 1e6, figures.largestSumAtS,
      static_cast<double>(figures.largestWal) / 1e6, static_cast<double>(figures.endDb) / 1e6,
      static_cast<double>(figures.endWal) / 1e6,
      withReader
          ? (", beside a reader polling every 0.25 s (" + std::to_string(figures.reads) + " reads)")
                .c_str()
          : "",
      target / 1e6, ok ? "ok" : "OVER");
  std::fflush(stdout);
  state.counters["db_wal_largest_mb"] = static_cast<double>(figures.largestSum) / 1e6;
  state.counters["wal_largest_mb"] = static_cast<double>(figures.largestWal) / 1e6;
  state.counters["target_mb"] = target / 1e6;
  state.counters["waiting_at_end"] = static_cast<double>(figures.waitingAtEnd);
}
BENCHMARK(runLoad)
    ->Name("BM_StorageBound")
    ->Args({1'000, 50})
    ->Args({1'000, 10})
    ->Args({2'000, 50})
    ->Args({2'000, 10})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.rfind("--seconds=", 0) == 0) {
      seconds = std::clamp(std::atoi(argv[i] + 10), 5, 3'600);
      continue;
    }
    if (arg == "--reader") {
      withReader = true;
      continue;
    }
    argv[kept++] = argv[i];
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
