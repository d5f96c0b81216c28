#pragma once

// Support for the benchmarks that drive a core handle through its C functions as the
// application does: a store file filled straight through the store (setting up 250,000 rows
// through ingest would take minutes), a wall clock that starts at a chosen time and then runs
// with real time (so the findings throttle behaves as in the field), and observations written
// with the generated message types.

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "bench/bench_records.h"
#include "core/api/test_seams.h"
#include "core/base/uuid.h"
#include "core/store/sqlite_statement.h"
#include "core/store/sqlite_store.h"
#include "velk/v1/observation.pb.h"

namespace velk::bench {

// A fresh directory, removed with everything in it at the end.
class BenchDirectory {
 public:
  BenchDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velk-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~BenchDirectory() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  BenchDirectory(const BenchDirectory&) = delete;
  BenchDirectory& operator=(const BenchDirectory&) = delete;

  bool ok() const { return !path_.empty(); }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The core's wall clock: `start_unix_ms` when installed, then moving with real time.
class RunningClock {
 public:
  explicit RunningClock(int64_t start_unix_ms)
      : start_(std::chrono::steady_clock::now()), start_unix_ms_(start_unix_ms), clock_([this] {
          const int64_t ms = now_unix_ms();
          return api::WallTime{ms / 1'000, (ms % 1'000) * 1'000'000};
        }) {}

  int64_t now_unix_ms() const {
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    return start_unix_ms_ + std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  }

 private:
  std::chrono::steady_clock::time_point start_;
  int64_t start_unix_ms_;
  api::testing::ScopedClock clock_;
};

// Writes flows 0 .. flows-1 and file activities 0 .. activities-1 into a new store file in
// one transaction. `make_flow` and `make_activity` build record n.
template <class MakeFlow, class MakeActivity>
bool fill_store(const std::string& path, size_t flows, size_t activities, MakeFlow make_flow,
                MakeActivity make_activity) {
  auto opened = store::SqliteStore::open(path);
  if (!opened.ok()) return false;
  store::SqliteStore& store = *opened;
  if (!store::exec_batch(store.connection(), "BEGIN").ok()) return false;
  for (size_t n = 0; n < flows; ++n) {
    if (!store.upsert_flow(make_flow(n)).ok()) return false;
  }
  for (size_t n = 0; n < activities; ++n) {
    if (!store.upsert_file_activity(make_activity(n)).ok()) return false;
  }
  return store::exec_batch(store.connection(), "COMMIT").ok();
}

// One report of a new outbound connection, as the network filter sends it.
inline ::velk::v1::ObservationEnvelope flow_opened_envelope(size_t n, int64_t wall_time_unix_ms,
                                                            bool signed_program = true) {
  namespace pb = ::velk::v1;
  pb::ObservationEnvelope e;
  e.set_schema_version(1);
  e.set_observation_id(format_uuid(bench_id(n, 0x0b)));
  e.set_wall_time_unix_ms(wall_time_unix_ms);
  e.set_platform(pb::PLATFORM_MACOS);
  e.set_collector_version("macos-ne/0.1.0");
  pb::CollectorCapabilities* c = e.mutable_capabilities();
  c->set_network_metadata(true);
  c->set_application_attribution(true);
  c->set_application_signature(true);
  c->set_executable_path(true);
  c->set_exact_byte_counters(true);
  pb::NetworkObservation* network = e.mutable_network();
  network->set_flow_id(format_uuid(bench_id(n, 0xf1)));
  network->mutable_destination()->set_hostname("host" + std::to_string(n % 5'000) + ".example.com");
  network->mutable_destination()->set_ip_address("198.51." + std::to_string((n >> 8) % 256) + "." +
                                                 std::to_string(n % 256));
  network->mutable_destination()->set_port(443);
  network->set_transport_protocol(pb::TRANSPORT_PROTOCOL_TCP);
  network->set_direction(pb::FLOW_DIRECTION_OUTBOUND);
  network->set_event_kind(pb::FLOW_EVENT_KIND_OPENED);
  network->set_bytes_sent(517);
  network->set_counter_semantics(pb::COUNTER_SEMANTICS_CUMULATIVE);
  network->set_application_quality(pb::EVIDENCE_QUALITY_EXACT);
  network->set_hostname_quality(pb::EVIDENCE_QUALITY_EXACT);
  const core::ApplicationIdentity identity = bench_application(n % 2'000);
  pb::ApplicationIdentity* app = network->mutable_application();
  app->set_bundle_id(*identity.bundle_id);
  app->set_display_name(*identity.display_name);
  app->set_process_id(*identity.process_id);
  app->set_process_instance_id(*identity.process_instance_id);
  app->set_executable_path(*identity.executable_path);
  app->set_signing_status(signed_program ? pb::SIGNING_STATUS_TRUSTED
                                         : pb::SIGNING_STATUS_UNSIGNED);
  if (signed_program) {
    app->set_signing_identifier(*identity.signing_identifier);
    app->set_team_identifier(*identity.team_identifier);
  }
  app->set_version(*identity.version);
  return e;
}

}  // namespace velk::bench
