// Observation ingest through the C functions, beside the same flow rows written straight into
// SQLite with the store's own schema, settings and upsert statement. Each run holds a handle
// whose flow table already has 10,000 or 250,000 flows and feeds it reports of new
// connections for three seconds of real time, with the findings passes the throttle allows.
// Targets: ingest at 10,000 flows at least 0.73 of the raw SQLite rate; ingest at 250,000
// flows at least half its rate at 10,000.
//
// Then the sustained load of a busy machine, on the smallest storage limit (10 MB) and the
// default one (50 MB): 2,000 short connections a second, each reported opened and closed (two
// observations), one program in twenty unsigned so that findings hold evidence, and one
// snapshot of the newest 10,000 flows per batch of 250 observations, as the application asks
// after each batch. The core's clock is simulated (a quarter millisecond per observation), so
// the refresh and findings throttles see the load's own pace however fast the machine is, and
// the store fills its limit several times over. Printed: the ingest rate (target at least
// 10,000 observations a second), the rate with the snapshots, and the peak of the database
// file plus its write-ahead log on disk sampled every 50 observations (target at most the
// limit plus 10 %).

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_core.h"
#include "core/api/velk_core.h"
#include "core/store/sqlite_statement.h"
#include "core/store/sqlite_store.h"
#include "velk/v1/local_api.pb.h"

namespace velk::bench {
namespace {

constexpr double kIngestSeconds = 3.0;
constexpr double kRawRatioTarget = 0.73;
constexpr double kScaleRatioTarget = 0.5;

double g_rate_at_10k = 0;  // observations per second with 10,000 flows in memory

struct StoredRow {
  std::string id;
  int64_t first_seen = 0;
  int64_t last_seen = 0;
  std::optional<std::string> application_id;
  std::string destination_ip;
  int64_t destination_port = 0;
  std::string record_json;
};

constexpr char kUpsertFlowSql[] =
    "INSERT INTO network_flows( id, first_seen_unix_ms, last_seen_unix_ms, application_id, "
    "destination_ip, destination_port, record_json ) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON "
    "CONFLICT(id) DO UPDATE SET first_seen_unix_ms=excluded.first_seen_unix_ms, "
    "last_seen_unix_ms=excluded.last_seen_unix_ms, application_id=excluded.application_id, "
    "destination_ip=excluded.destination_ip, destination_port=excluded.destination_port, "
    "record_json=excluded.record_json";

// The rows ingest wrote: every flow last seen at or after `since`.
std::vector<StoredRow> rows_written_since(const std::string& path, int64_t since) {
  std::vector<StoredRow> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT id, first_seen_unix_ms, last_seen_unix_ms, application_id, "
                     "destination_ip, destination_port, record_json FROM network_flows "
                     "WHERE last_seen_unix_ms >= ?1 ORDER BY last_seen_unix_ms",
                     -1, &select, nullptr);
  sqlite3_bind_int64(select, 1, since);
  const auto text = [&](int column) {
    return std::string(reinterpret_cast<const char*>(sqlite3_column_text(select, column)),
                       static_cast<size_t>(sqlite3_column_bytes(select, column)));
  };
  while (sqlite3_step(select) == SQLITE_ROW) {
    StoredRow row;
    row.id = text(0);
    row.first_seen = sqlite3_column_int64(select, 1);
    row.last_seen = sqlite3_column_int64(select, 2);
    if (sqlite3_column_type(select, 3) != SQLITE_NULL) row.application_id = text(3);
    row.destination_ip = text(4);
    row.destination_port = sqlite3_column_int64(select, 5);
    row.record_json = text(6);
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
  return rows;
}

// Writes the rows one autocommit upsert each, into a fresh store file opened by the store
// itself (schema, write-ahead log, synchronous=NORMAL, secure delete). Ingest used to commit
// each row so; it now groups its writes into shared transactions, so it runs well above this
// figure, which stays as the floor it must not fall back to.
double raw_rows_per_second(const std::string& path, const std::vector<StoredRow>& rows) {
  auto opened = store::SqliteStore::open(path);
  if (!opened.ok() || rows.empty()) return 0;
  sqlite3* db = opened->connection();
  sqlite3_stmt* upsert = nullptr;
  if (sqlite3_prepare_v2(db, kUpsertFlowSql, -1, &upsert, nullptr) != SQLITE_OK) return 0;
  const auto start = std::chrono::steady_clock::now();
  for (const StoredRow& row : rows) {
    sqlite3_bind_text(upsert, 1, row.id.data(), static_cast<int>(row.id.size()), SQLITE_STATIC);
    sqlite3_bind_int64(upsert, 2, row.first_seen);
    sqlite3_bind_int64(upsert, 3, row.last_seen);
    if (row.application_id) {
      sqlite3_bind_text(upsert, 4, row.application_id->data(),
                        static_cast<int>(row.application_id->size()), SQLITE_STATIC);
    } else {
      sqlite3_bind_null(upsert, 4);
    }
    sqlite3_bind_text(upsert, 5, row.destination_ip.data(),
                      static_cast<int>(row.destination_ip.size()), SQLITE_STATIC);
    sqlite3_bind_int64(upsert, 6, row.destination_port);
    sqlite3_bind_text(upsert, 7, row.record_json.data(), static_cast<int>(row.record_json.size()),
                      SQLITE_STATIC);
    if (sqlite3_step(upsert) != SQLITE_DONE) break;
    sqlite3_reset(upsert);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  sqlite3_finalize(upsert);
  return static_cast<double>(rows.size()) / seconds;
}

void BM_IngestBesideRawSqlite(benchmark::State& state) {
  const auto flows_in_memory = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    BenchDirectory dir;
    const std::string path = dir.file("core.sqlite");
    if (!dir.ok() || !fill_store(path, flows_in_memory, 0, bench_flow, bench_file_activity)) {
      state.SkipWithError("could not fill the store");
      return;
    }
    const int64_t start_unix_ms = kBenchStart + static_cast<int64_t>(flows_in_memory) * 300 + 1'000;
    RunningClock clock(start_unix_ms);
    char* error = nullptr;
    CoreHandle handle = velk_core_create(path.c_str(), &error);
    // The largest limit, so that the store of 250,000 flows (about 600 MB) is within it: this
    // run measures the flow table's scale, not the eviction that a smaller limit would start
    // between refreshes (the sustained runs below measure that).
    if (handle != nullptr && !velk_core_set_database_limit(handle, 2'147'483'648, &error)) {
      velk_core_destroy(handle);
      handle = nullptr;
    }
    if (handle == nullptr) {
      state.SkipWithError(error != nullptr ? error : "no handle");
      velk_core_string_free(error);
      return;
    }
    // One report before the clock starts: creating a handle on 250,000 flows takes long
    // enough that the first report after it finds the half-minute refresh due (with its
    // eviction at the row limit), which is start-up work, not the ingest rate.
    // Its time is printed: a refresh that takes longer than the half-minute throttle (a heavily
    // loaded machine) makes the next report refresh again, and the rate then falls to a few
    // observations, which this line explains.
    double warm_up_seconds = 0;
    {
      const auto warm_up_start = std::chrono::steady_clock::now();
      const std::string bytes =
          flow_opened_envelope(flows_in_memory + 1'000'000, clock.now_unix_ms())
              .SerializeAsString();
      if (velk_core_ingest_protobuf(handle, reinterpret_cast<const uint8_t*>(bytes.data()),
                                    bytes.size(), &error) != 1) {
        state.SkipWithError(error != nullptr ? error : "observation rejected");
        velk_core_string_free(error);
        velk_core_destroy(handle);
        return;
      }
      warm_up_seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - warm_up_start).count();
    }
    const int64_t ingest_start_unix_ms = clock.now_unix_ms();
    size_t accepted = 0;
    const auto start = std::chrono::steady_clock::now();
    double seconds = 0;
    for (size_t i = 0; seconds < kIngestSeconds; ++i) {
      const std::string bytes =
          flow_opened_envelope(flows_in_memory + i, clock.now_unix_ms()).SerializeAsString();
      const int32_t result = velk_core_ingest_protobuf(
          handle, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &error);
      if (result != 1) {
        state.SkipWithError(error != nullptr ? error : "observation rejected");
        velk_core_string_free(error);
        velk_core_destroy(handle);
        return;
      }
      ++accepted;
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    velk_core_destroy(handle);
    const double rate = static_cast<double>(accepted) / seconds;
    state.counters["flows_in_memory"] = static_cast<double>(flows_in_memory);
    state.counters["ingest_per_s"] = rate;
    std::printf(
        "ingest with %zu flows in memory: %.0f observations/s (%zu in %.2f s; first report with "
        "its refresh %.2f s)\n",
        flows_in_memory, rate, accepted, seconds, warm_up_seconds);

    if (flows_in_memory <= 10'000) {
      g_rate_at_10k = rate;
      const std::vector<StoredRow> rows = rows_written_since(path, ingest_start_unix_ms);
      const double raw = raw_rows_per_second(dir.file("raw.sqlite"), rows);
      const double ratio = raw == 0 ? 0 : rate / raw;
      state.counters["raw_sqlite_rows_per_s"] = raw;
      state.counters["ratio_to_raw"] = ratio;
      state.counters["ratio_target"] = kRawRatioTarget;
      std::printf(
          "same %zu flow rows straight into SQLite: %.0f rows/s; ingest/raw = %.2f (target at "
          "least %.2f) %s\n",
          rows.size(), raw, ratio, kRawRatioTarget, ratio >= kRawRatioTarget ? "MET" : "MISSED");
    } else if (g_rate_at_10k > 0) {
      const double ratio = rate / g_rate_at_10k;
      state.counters["ratio_to_10k"] = ratio;
      state.counters["ratio_target"] = kScaleRatioTarget;
      std::printf("ingest at %zu flows / ingest at 10,000 flows = %.2f (target at least %.2f) %s\n",
                  flows_in_memory, ratio, kScaleRatioTarget,
                  ratio >= kScaleRatioTarget ? "MET" : "MISSED");
    }
  }
}
// Each run builds its own store and measures for a fixed time, so it runs once.
BENCHMARK(BM_IngestBesideRawSqlite)
    ->Arg(10'000)
    ->Arg(250'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

constexpr double kSustainedSeconds = 20.0;   // simulated
constexpr int64_t kObservationStepUs = 250;  // 2,000 connections a second, two ends each
constexpr size_t kCloseLag = 20;             // a connection closes 20 connections later
constexpr size_t kBatch = 250;
constexpr size_t kSampleEvery = 50;
constexpr double kIngestTarget = 10'000;
constexpr double kDiskAllowance = 1.10;

uint64_t file_bytes(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Connection n's report of its close, once its bytes are known.
::velk::v1::ObservationEnvelope flow_closed_envelope(size_t n, int64_t wall_time_unix_ms,
                                                     bool signed_program) {
  ::velk::v1::ObservationEnvelope e = flow_opened_envelope(n, wall_time_unix_ms, signed_program);
  e.set_observation_id(format_uuid(bench_id(n, 0x0c)));
  ::velk::v1::NetworkObservation* network = e.mutable_network();
  network->set_event_kind(::velk::v1::FLOW_EVENT_KIND_CLOSED);
  network->set_bytes_sent(517 + n % 4'000);
  network->set_bytes_received(3'000 + n % 90'000);
  return e;
}

void BM_SustainedLoadAtStorageLimit(benchmark::State& state) {
  const uint64_t limit_bytes = static_cast<uint64_t>(state.range(0)) * 1'048'576;
  for (auto _ : state) {
    BenchDirectory dir;
    const std::string path = dir.file("core.sqlite");
    int64_t sim_us = kBenchStart * 1'000;
    api::testing::ScopedClock clock([&sim_us] {
      return api::WallTime{sim_us / 1'000'000, (sim_us % 1'000'000) * 1'000};
    });
    char* error = nullptr;
    CoreHandle handle = dir.ok() ? velk_core_create(path.c_str(), &error) : nullptr;
    if (handle == nullptr || !velk_core_set_database_limit(handle, limit_bytes, &error)) {
      state.SkipWithError(error != nullptr ? error : "no handle");
      velk_core_string_free(error);
      velk_core_destroy(handle);
      return;
    }
    const auto ingest = [&](const ::velk::v1::ObservationEnvelope& e) {
      const std::string bytes = e.SerializeAsString();
      return velk_core_ingest_protobuf(handle, reinterpret_cast<const uint8_t*>(bytes.data()),
                                       bytes.size(), &error) == 1;
    };
    const size_t observations =
        static_cast<size_t>(kSustainedSeconds * 1e6 / static_cast<double>(kObservationStepUs));
    double ingest_seconds = 0;
    double snapshot_seconds = 0;
    uint64_t peak_disk = 0;
    size_t snapshots = 0;
    bool ok = true;
    for (size_t i = 0; ok && i < observations; ++i) {
      // Even observations open connection i / 2; odd ones close the connection opened
      // kCloseLag connections earlier.
      const size_t connection = i / 2;
      const bool opening = i % 2 == 0 || connection < kCloseLag;
      const size_t n = opening ? connection : connection - kCloseLag;
      const bool signed_program = n % 20 != 7;
      const int64_t t = sim_us / 1'000;
      const ::velk::v1::ObservationEnvelope e = opening
                                                    ? flow_opened_envelope(n, t, signed_program)
                                                    : flow_closed_envelope(n, t, signed_program);
      const auto start = std::chrono::steady_clock::now();
      ok = ingest(e);
      ingest_seconds +=
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      sim_us += kObservationStepUs;
      if (i % kSampleEvery == 0) {
        peak_disk = std::max(peak_disk, file_bytes(path) + file_bytes(path + "-wal"));
      }
      if (ok && i % kBatch == kBatch - 1) {
        uint8_t* out = nullptr;
        size_t out_len = 0;
        const auto snap_start = std::chrono::steady_clock::now();
        ok = velk_core_snapshot_protobuf(handle, 0, 10'000, 2'000, &out, &out_len, &error);
        snapshot_seconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - snap_start).count();
        velk_core_bytes_free(out, out_len);
        ++snapshots;
        peak_disk = std::max(peak_disk, file_bytes(path) + file_bytes(path + "-wal"));
      }
    }
    if (!ok) {
      state.SkipWithError(error != nullptr ? error : "observation rejected");
      velk_core_string_free(error);
      velk_core_destroy(handle);
      return;
    }
    uint8_t* out = nullptr;
    size_t out_len = 0;
    ::velk::v1::SnapshotResponse last;
    if (velk_core_snapshot_protobuf(handle, 0, 0, 2'000, &out, &out_len, &error)) {
      last.ParseFromArray(out, static_cast<int>(out_len));
    }
    velk_core_bytes_free(out, out_len);
    velk_core_string_free(error);
    velk_core_destroy(handle);

    const double rate = static_cast<double>(observations) / ingest_seconds;
    const double with_snapshots =
        static_cast<double>(observations) / (ingest_seconds + snapshot_seconds);
    const double disk_ratio = static_cast<double>(peak_disk) / static_cast<double>(limit_bytes);
    state.counters["ingest_per_s"] = rate;
    state.counters["with_snapshots_per_s"] = with_snapshots;
    state.counters["peak_db_wal_MB"] = static_cast<double>(peak_disk) / 1'048'576;
    std::printf(
        "sustained load, limit %llu MB: %zu observations (%.0f simulated s) ingested at %.0f/s "
        "(target at least %.0f) %s; with %zu snapshots %.0f/s (snapshot %.1f ms on average)\n",
        static_cast<unsigned long long>(state.range(0)), observations, kSustainedSeconds, rate,
        kIngestTarget, rate >= kIngestTarget ? "MET" : "MISSED", snapshots, with_snapshots,
        snapshots == 0 ? 0.0 : snapshot_seconds * 1e3 / static_cast<double>(snapshots));
    std::printf(
        "sustained load, limit %llu MB: database + write-ahead log peak %.1f MB = %.2f of the "
        "limit (target at most %.2f) %s; %llu flows and %llu findings stored, %llu evicted\n",
        static_cast<unsigned long long>(state.range(0)), static_cast<double>(peak_disk) / 1'048'576,
        disk_ratio, kDiskAllowance, disk_ratio <= kDiskAllowance ? "MET" : "MISSED",
        static_cast<unsigned long long>(last.storage().flow_count()),
        static_cast<unsigned long long>(last.storage().finding_count()),
        static_cast<unsigned long long>(last.storage().evicted_flows()));
  }
}
BENCHMARK(BM_SustainedLoadAtStorageLimit)
    ->Arg(10)
    ->Arg(50)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace velk::bench
