#pragma once

// What the housekeeping tests share: the fixture that drives a handle through the C functions
// and reaches its engine state, the limits, and the rows and observations the tests store.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/ai/lead_batch.h"
#include "core/ai/novelty_digest.h"
#include "core/ai/public_catalog.h"
#include "core/ai/session_state.h"
#include "core/api/ai_operation.h"
#include "core/api/detection_state.h"
#include "core/api/engine.h"
#include "core/api/housekeeping.h"
#include "core/api/storage_status.h"
#include "core/api/test_core_calls.h"
#include "core/base/ip_address.h"
#include "core/risk/flow_table.h"
#include "core/store/ai_state.h"
#include "core/store/maintenance.h"
#include "core/store/sqlite_store.h"
#include "core/store/test_raw_db.h"
#include "velk/v1/ai.pb.h"

namespace velk::api::housekeeping_fixture {

using testing::CoreCallsTest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::kDay;
using testing::kNow;
using testing::kTool;
using testing::uuid_text;
using velk::testing::RawDb;
namespace pb = ::velk::v1;

constexpr uint64_t kMiB = 1'048'576;
constexpr uint64_t kMinLimit = 10'485'760;
constexpr char kInvalidLimit[] =
    "core.invalid_storage_limit: the database limit must be between 10485760 and 2147483648 bytes";

// An observation of a connection that never got established: it raises no finding and joins
// no correlation, so nothing protects its flow from eviction.
inline pb::ObservationEnvelope attempted_flow(int64_t wall_time, uint8_t flow) {
  pb::ObservationEnvelope e = testing::unsigned_flow(wall_time, flow);
  e.mutable_network()->set_event_kind(pb::FLOW_EVENT_KIND_ATTEMPTED);
  return e;
}

inline core::NetworkFlow stored_flow(const std::string& id, int64_t last_seen) {
  core::NetworkFlow f;
  f.id = *parse_uuid(id);
  f.first_seen_unix_ms = last_seen;
  f.last_seen_unix_ms = last_seen;
  f.destination.ip_address = *parse_ip_literal("203.0.113.9");
  f.destination.port = 443;
  f.collector_version = "1.4.0";
  return f;
}

inline core::FileActivityRecord stored_activity(const std::string& id, int64_t at) {
  core::FileActivityRecord a;
  a.id = *parse_uuid(id);
  a.timestamp_unix_ms = at;
  a.process_instance_id = "instance";
  a.path = "/Users/a/report.pdf";
  a.executable_path = kTool;
  return a;
}

// A version-4 UUID text numbered by two bytes, for tables of more than 255 rows.
inline std::string wide_id(int n) {
  Uuid id;
  id.bytes[6] = 0x40;
  id.bytes[8] = 0x80;
  id.bytes[14] = static_cast<uint8_t>(n >> 8);
  id.bytes[15] = static_cast<uint8_t>(n);
  return format_uuid(id);
}

// Denies the statements `deny` picks on a connection while it lives: the way a test makes
// one exact step of an operation fail.
class DenyStatements {
 public:
  using Rule = std::function<bool(int action, std::string_view arg1)>;
  DenyStatements(sqlite3* db, Rule deny) : db_(db), deny_(std::move(deny)) {
    sqlite3_set_authorizer(db_, &DenyStatements::decide, this);
  }
  ~DenyStatements() { sqlite3_set_authorizer(db_, nullptr, nullptr); }

 private:
  static int decide(void* self, int action, const char* arg1, const char*, const char*,
                    const char*) {
    return static_cast<DenyStatements*>(self)->deny_(action, arg1 ? arg1 : "") ? SQLITE_DENY
                                                                               : SQLITE_OK;
  }
  sqlite3* db_;
  Rule deny_;
};

class HousekeepingTest : public CoreCallsTest {
 protected:
  static CoreState& state(CoreHandle handle) { return handle->state; }

  static std::string set_limit(CoreHandle handle, uint64_t bytes) {
    char* error = nullptr;
    const bool ok = velk_core_set_database_limit(handle, bytes, &error);
    std::string text = error ? error : "";
    velk_core_string_free(error);
    EXPECT_EQ(ok, text.empty());
    return text;
  }
  static std::string clear(CoreHandle handle) {
    char* error = nullptr;
    const bool ok = velk_core_clear(handle, &error);
    std::string text = error ? error : "";
    velk_core_string_free(error);
    EXPECT_EQ(ok, text.empty());
    return text;
  }

  // Data the engine never evicts, `mib` MiB of it, in a table of the test's own: the store
  // counts its pages like any other, and no refresh reads or rewrites it (the AI tables would
  // not do: every refresh saves the AI state, which deletes rows it cannot read).
  void add_filler(int mib, const std::string& prefix = "filler", const std::string& db = "") {
    commit_ingest_writes();
    RawDb raw(db.empty() ? path() : db);
    raw.exec("CREATE TABLE IF NOT EXISTS test_filler (id TEXT PRIMARY KEY, bytes TEXT NOT NULL)");
    raw.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
             std::to_string(mib) + ") INSERT INTO test_filler(id, bytes) SELECT '" + prefix +
             "-' || i, printf('%.1048576c', 'x') FROM n");
  }
  void drop_filler(const std::string& prefix, const std::string& db = "") {
    commit_ingest_writes();
    RawDb(db.empty() ? path() : db)
        .exec("DELETE FROM test_filler WHERE id LIKE '" + prefix + "-%'");
  }
  std::vector<std::string> stored(const std::string& sql) {
    std::vector<std::string> out;
    for (const auto& row : RawDb(path()).rows(sql)) out.push_back(row.at(0));
    return out;
  }
  std::vector<std::string> stored_flow_ids() {
    return stored("SELECT id FROM network_flows ORDER BY last_seen_unix_ms, id");
  }
  int64_t pragma(const std::string& name, const std::string& db = "") {
    return std::stoll(RawDb(db.empty() ? path() : db).scalar("PRAGMA " + name));
  }
};

// What the store takes on disk: the database file and its write-ahead log.
inline uint64_t disk_bytes(const std::string& path) {
  uint64_t total = 0;
  for (const std::string& file : {path, path + "-wal"}) {
    std::error_code missing;
    const uintmax_t size = std::filesystem::file_size(file, missing);
    if (!missing) total += size;
  }
  return total;
}

}  // namespace velk::api::housekeeping_fixture
