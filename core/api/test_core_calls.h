#pragma once

// Test support for driving a core handle through its C functions as the application does:
// a fixed wall clock, handles on a database in a fresh directory, observations and updates
// written with the generated message types, and snapshots read back with them.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/api/handle.h"
#include "core/api/test_seams.h"
#include "core/api/velk_core.h"
#include "core/base/uuid.h"
#include "core/store/ai_state.h"
#include "core/store/sqlite_store.h"
#include "core/store/test_temp_dir.h"
#include "velk/v1/local_api.pb.h"
#include "velk/v1/observation.pb.h"

namespace velk::api::testing {

namespace pb = ::velk::v1;

inline constexpr int64_t kNow = 1'700'000'000'250;
inline constexpr int64_t kDay = 86'400'000;
inline constexpr uint64_t kAll = ~uint64_t{0};
inline constexpr char kTool[] = "/Applications/Tool.app/Contents/MacOS/Tool";

// A version-4 UUID text that differs only in its last byte.
inline std::string uuid_text(uint8_t n) {
  Uuid id;
  id.bytes[6] = 0x40;
  id.bytes[8] = 0x80;
  id.bytes[15] = n;
  return format_uuid(id);
}

inline pb::ObservationEnvelope envelope(int64_t wall_time) {
  pb::ObservationEnvelope e;
  e.set_schema_version(1);
  e.set_observation_id(uuid_text(250));
  e.set_wall_time_unix_ms(wall_time);
  e.set_platform(pb::PLATFORM_MACOS);
  e.set_collector_version("1.4.0");
  pb::CollectorCapabilities* c = e.mutable_capabilities();
  c->set_network_metadata(true);
  c->set_application_attribution(true);
  c->set_application_signature(true);
  c->set_executable_path(true);
  c->set_exact_byte_counters(true);
  return e;
}

// An outbound TCP flow of an unsigned program at `path`; it raises an APP-SIGN-001 finding
// whose trust subject is (path, "unsigned").
inline pb::ObservationEnvelope unsigned_flow(int64_t wall_time, uint8_t flow,
                                             const std::string& path = kTool,
                                             const std::string& ip = "93.184.216.34",
                                             uint32_t port = 443) {
  pb::ObservationEnvelope e = envelope(wall_time);
  pb::NetworkObservation* n = e.mutable_network();
  n->set_flow_id(uuid_text(flow));
  n->mutable_destination()->set_ip_address(ip);
  n->mutable_destination()->set_port(port);
  n->set_transport_protocol(pb::TRANSPORT_PROTOCOL_TCP);
  n->set_direction(pb::FLOW_DIRECTION_OUTBOUND);
  n->set_event_kind(pb::FLOW_EVENT_KIND_OPENED);
  n->set_bytes_sent(100);
  n->set_counter_semantics(pb::COUNTER_SEMANTICS_CUMULATIVE);
  n->set_application_quality(pb::EVIDENCE_QUALITY_EXACT);
  n->set_hostname_quality(pb::EVIDENCE_QUALITY_EXACT);
  pb::ApplicationIdentity* app = n->mutable_application();
  app->set_executable_path(path);
  app->set_process_instance_id("instance-" + path);
  app->set_signing_status(pb::SIGNING_STATUS_UNSIGNED);
  return e;
}

inline pb::ObservationEnvelope file_read(int64_t wall_time, uint8_t event,
                                         const std::string& instance) {
  pb::ObservationEnvelope e = envelope(wall_time);
  e.mutable_capabilities()->set_file_events(true);
  pb::FileObservation* f = e.mutable_file();
  f->set_event_id(uuid_text(event));
  f->set_process_instance_id(instance);
  f->set_event_kind(pb::FILE_EVENT_KIND_OPENED_FOR_READ);
  f->set_path("/Users/a/Documents/report-" + std::to_string(event) + ".pdf");
  f->set_process_quality(pb::EVIDENCE_QUALITY_EXACT);
  f->set_executable_path(kTool);
  return e;
}

struct Snapshot {
  bool ok = false;
  std::string error;
  std::string bytes;
  pb::SnapshotResponse response;
};

// A handle's life on one database file, with the wall clock held at `now`.
class CoreCallsTest : public ::testing::Test {
 protected:
  CoreCallsTest() : clock_([this] { return WallTime{now / 1000, (now % 1000) * 1'000'000}; }) {}
  ~CoreCallsTest() override {
    for (CoreHandle handle : handles_) velk_core_destroy(handle);
  }

  CoreHandle create() {
    char* error = nullptr;
    CoreHandle handle = velk_core_create(path().c_str(), &error);
    EXPECT_NE(handle, nullptr) << (error ? error : "");
    // Tests read and write the file beside the handle after each call, so their handles
    // commit every ingest write at once unless a test asks for the grouping of production.
    if (handle != nullptr && !group_ingest_writes) handle->state.store->set_write_grouping(false);
    velk_core_string_free(error);
    if (handle != nullptr) handles_.push_back(handle);
    return handle;
  }
  void destroy(CoreHandle handle) {
    std::erase(handles_, handle);
    velk_core_destroy(handle);
  }
  std::string path() const { return dir_.file("core.sqlite"); }
  // Commits the ingest writes each handle holds in its open group, as the application's next
  // call would: a test that writes the file beside a handle needs the write lock.
  void commit_ingest_writes() const {
    for (CoreHandle handle : handles_) EXPECT_TRUE(handle->state.store->commit_write_group().ok());
  }

  // The stored AI state, read beside the handles' own connections.
  store::LocalState stored_ai_state() const {
    return with_stored_ai_state([](store::SqliteStore&, store::LocalState&) {});
  }
  // Reads, changes and writes the stored AI state beside the handles' own connections;
  // returns the state as written.
  store::LocalState seed_ai_state(const std::function<void(store::LocalState&)>& change) {
    return with_stored_ai_state([&](store::SqliteStore& store, store::LocalState& state) {
      change(state);
      EXPECT_TRUE(store::save_ai_state(store, state).ok());
    });
  }

  static int32_t ingest(CoreHandle handle, const pb::ObservationEnvelope& e) {
    const std::string bytes = e.SerializeAsString();
    char* error = nullptr;
    const int32_t result = velk_core_ingest_protobuf(
        handle, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &error);
    EXPECT_EQ(result, 1) << (error ? error : "");
    velk_core_string_free(error);
    return result;
  }

  static Snapshot snapshot(CoreHandle handle, int64_t since = kNow - kDay,
                           size_t flow_limit = 10'000, size_t finding_limit = 2'000) {
    Snapshot out;
    uint8_t* data = nullptr;
    size_t len = 0;
    char* error = nullptr;
    out.ok =
        velk_core_snapshot_protobuf(handle, since, flow_limit, finding_limit, &data, &len, &error);
    if (error != nullptr) out.error = error;
    velk_core_string_free(error);
    if (out.ok) {
      out.bytes.assign(reinterpret_cast<const char*>(data), len);
      EXPECT_TRUE(out.response.ParseFromString(out.bytes));
    }
    velk_core_bytes_free(data, len);
    EXPECT_TRUE(out.ok) << out.error;
    return out;
  }

  // "" on success, else the error text.
  using Update = bool (*)(CoreHandle, const uint8_t*, size_t, char**);
  static std::string update(Update call, CoreHandle handle, const std::string& bytes) {
    char* error = nullptr;
    const bool ok =
        call(handle, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &error);
    std::string text = error ? error : "";
    velk_core_string_free(error);
    EXPECT_EQ(ok, text.empty());
    return text;
  }
  static std::string block(CoreHandle handle, const std::string& path, bool blocked,
                           std::optional<std::string> rule_id = std::nullopt) {
    pb::BlockUpdate u;
    u.set_executable_path(path);
    u.set_blocked(blocked);
    if (rule_id) u.set_rule_id(*rule_id);
    return update(velk_core_update_block_protobuf, handle, u.SerializeAsString());
  }
  static std::string trust(CoreHandle handle, const std::string& rule_id, const std::string& path,
                           const std::string& signer, bool trusted) {
    pb::TrustUpdate u;
    u.set_rule_id(rule_id);
    u.mutable_subject()->set_executable_path(path);
    u.mutable_subject()->set_signer(signer);
    u.set_trusted(trusted);
    return update(velk_core_update_trust_protobuf, handle, u.SerializeAsString());
  }
  static std::string rule(CoreHandle handle, const std::string& rule_id, bool enabled,
                          std::optional<pb::Severity> severity = std::nullopt,
                          bool auto_block = false) {
    pb::RuleSettingUpdate u;
    u.set_rule_id(rule_id);
    u.set_enabled(enabled);
    if (severity) u.set_severity_override(*severity);
    u.set_auto_block(auto_block);
    return update(velk_core_update_rule_protobuf, handle, u.SerializeAsString());
  }

  int64_t now = kNow;
  // Whether handles made by create() group their ingest writes as velk_core_create sets them
  // up (SqliteStore::set_write_grouping).
  bool group_ingest_writes = false;
  velk::testing::TempDir dir_;

 private:
  // Opens the store and loads its AI state, hands both to `then`, and returns the state as
  // `then` left it; a failed open or load fails the test and returns the empty state.
  store::LocalState with_stored_ai_state(
      const std::function<void(store::SqliteStore&, store::LocalState&)>& then) const {
    commit_ingest_writes();
    auto store = store::SqliteStore::open(path());
    EXPECT_TRUE(store.ok());
    if (!store.ok()) return {};
    auto state = store::load_ai_state(*store);
    EXPECT_TRUE(state.ok());
    if (!state.ok()) return {};
    then(*store, *state);
    return std::move(state).value();
  }

  ScopedClock clock_;
  std::vector<CoreHandle> handles_;
};

}  // namespace velk::api::testing
