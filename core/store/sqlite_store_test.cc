#include "core/store/sqlite_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "core/store/installation_uuid.h"
#include "core/store/test_raw_db.h"
#include "core/store/test_records.h"
#include "core/store/test_temp_dir.h"

namespace velk::store {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using velk::testing::RawDb;

const std::set<std::string> kTables = {
    "schema_metadata",        "installation_identity", "network_flows", "file_activities",
    "file_flow_correlations", "security_findings",     "host_state",    "rule_settings",
    "enforcement_state",      "ai_metadata",           "ai_pending",    "ai_audits",
    "ai_assessments",         "ai_candidates",         "ai_profiles",   "trust_state"};

const std::set<std::string> kSingleRowTables = {"installation_identity", "host_state",
                                                "rule_settings",         "enforcement_state",
                                                "ai_metadata",           "trust_state"};

class SqliteStoreTest : public ::testing::Test {
 protected:
  SqliteStore open_ok(const std::string& path) {
    auto store = SqliteStore::open(path);
    if (!store.ok()) ADD_FAILURE() << store.error().text();
    return std::move(store).value();
  }
  velk::testing::TempDir& dir() { return dir_; }

  velk::testing::TempDir dir_;
  std::string path_ = dir_.file("core.sqlite");
};

TEST_F(SqliteStoreTest, NewFileGetsEveryTableAndIndexAndNothingElse) {
  { auto store = open_ok(path_); }
  RawDb db(path_);
  EXPECT_EQ(db.names("SELECT name FROM sqlite_master WHERE type='table'"), kTables);
  // SQLite's own automatic indexes of TEXT primary keys have no SQL text.
  EXPECT_EQ(db.names("SELECT name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL"),
            (std::set<std::string>{"idx_network_flows_last_seen", "idx_network_flows_restore",
                                   "idx_network_flows_application", "idx_file_activities_timestamp",
                                   "idx_file_activities_restore", "idx_file_activities_process",
                                   "idx_security_findings_detected"}));
  EXPECT_EQ(db.scalar("SELECT count(*) FROM sqlite_master WHERE type IN ('view','trigger')"), "0");
  EXPECT_EQ(db.scalar("SELECT value FROM schema_metadata WHERE key='schema_version'"), "1");
  EXPECT_EQ(
      db.scalar("SELECT value FROM schema_metadata WHERE key='installation_identity_initialized'"),
      "1");
  EXPECT_TRUE(
      is_canonical_uuid_v4(db.scalar("SELECT installation_uuid FROM installation_identity")));
  EXPECT_EQ(db.scalar("SELECT count(*) FROM installation_identity"), "1");
}

TEST_F(SqliteStoreTest, ColumnsAreDeclaredExactly) {
  { auto store = open_ok(path_); }
  RawDb db(path_);
  // name, declared type, not null, primary key position.
  using Columns = std::vector<std::vector<std::string>>;
  const Columns record_row = {{"id", "INTEGER", "0", "1"}, {"record_json", "TEXT", "1", "0"}};
  const Columns keyed_row = {{"id", "TEXT", "0", "1"}, {"record_json", "TEXT", "1", "0"}};
  const std::vector<std::pair<std::string, Columns>> cases = {
      {"schema_metadata", {{"key", "TEXT", "0", "1"}, {"value", "TEXT", "1", "0"}}},
      {"installation_identity",
       {{"id", "INTEGER", "0", "1"}, {"installation_uuid", "TEXT", "1", "0"}}},
      {"network_flows",
       {{"id", "TEXT", "0", "1"},
        {"first_seen_unix_ms", "INTEGER", "1", "0"},
        {"last_seen_unix_ms", "INTEGER", "1", "0"},
        {"application_id", "TEXT", "0", "0"},
        {"destination_ip", "TEXT", "1", "0"},
        {"destination_port", "INTEGER", "1", "0"},
        {"record_json", "TEXT", "1", "0"}}},
      {"file_activities",
       {{"id", "TEXT", "0", "1"},
        {"timestamp_unix_ms", "INTEGER", "1", "0"},
        {"process_instance_id", "TEXT", "1", "0"},
        {"process_id", "INTEGER", "0", "0"},
        {"record_json", "TEXT", "1", "0"}}},
      {"file_flow_correlations",
       {{"flow_id", "TEXT", "0", "1"}, {"record_json", "TEXT", "1", "0"}}},
      {"security_findings",
       {{"id", "TEXT", "0", "1"},
        {"rule_id", "TEXT", "1", "0"},
        {"severity", "INTEGER", "1", "0"},
        {"detected_at_unix_ms", "INTEGER", "1", "0"},
        {"application_id", "TEXT", "0", "0"},
        {"record_json", "TEXT", "1", "0"}}},
      {"host_state", record_row},
      {"rule_settings", record_row},
      {"enforcement_state", record_row},
      {"ai_metadata", record_row},
      {"trust_state", record_row},
      {"ai_pending", keyed_row},
      {"ai_audits", keyed_row},
      {"ai_assessments", keyed_row},
      {"ai_candidates", keyed_row},
      {"ai_profiles", {{"id", "TEXT", "1", "1"}, {"record_json", "TEXT", "1", "0"}}},
  };
  ASSERT_EQ(cases.size(), kTables.size());
  for (const auto& [table, expected] : cases) {
    SCOPED_TRACE(table);
    EXPECT_THAT(
        db.rows("SELECT name, type, \"notnull\", pk FROM pragma_table_info('" + table + "')"),
        ElementsAreArray(expected));
    EXPECT_EQ(db.scalar("SELECT count(*) FROM pragma_table_info('" + table +
                        "') WHERE dflt_value IS NOT NULL"),
              "0");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM pragma_foreign_key_list('" + table + "')"), "0");
  }
}

TEST_F(SqliteStoreTest, IndexKeysAreOrderedAsDeclared) {
  { auto store = open_ok(path_); }
  RawDb db(path_);
  // Key columns with their direction (1 = DESC).
  const std::vector<std::pair<std::string, std::vector<std::vector<std::string>>>> cases = {
      {"idx_network_flows_last_seen", {{"last_seen_unix_ms", "1"}}},
      {"idx_network_flows_restore", {{"last_seen_unix_ms", "1"}, {"id", "0"}}},
      {"idx_network_flows_application", {{"application_id", "0"}, {"last_seen_unix_ms", "1"}}},
      {"idx_file_activities_timestamp", {{"timestamp_unix_ms", "1"}}},
      {"idx_file_activities_restore", {{"timestamp_unix_ms", "1"}, {"id", "0"}}},
      {"idx_file_activities_process", {{"process_instance_id", "0"}, {"timestamp_unix_ms", "1"}}},
      {"idx_security_findings_detected", {{"detected_at_unix_ms", "1"}}},
  };
  for (const auto& [index, keys] : cases) {
    SCOPED_TRACE(index);
    EXPECT_THAT(db.rows("SELECT name, desc FROM pragma_index_xinfo('" + index +
                        "') WHERE key=1 ORDER BY seqno"),
                ElementsAreArray(keys));
  }
  EXPECT_EQ(
      db.scalar("SELECT tbl_name FROM sqlite_master WHERE name='idx_security_findings_detected'"),
      "security_findings");
}

TEST_F(SqliteStoreTest, SingleRowTablesRefuseASecondRow) {
  { auto store = open_ok(path_); }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
  for (const std::string& table : kSingleRowTables) {
    SCOPED_TRACE(table);
    const std::string column =
        table == "installation_identity" ? "installation_uuid" : "record_json";
    const std::string sql = "INSERT INTO " + table + "(id, " + column + ") VALUES (2, 'x')";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_CONSTRAINT);
  }
  sqlite3_close(db);
}

TEST_F(SqliteStoreTest, ConnectionSettingsAreApplied) {
  auto store = open_ok(path_);
  sqlite3* db = store.connection();
  auto pragma = [&](const char* name) {
    auto stmt = Statement::prepare(db, std::string("PRAGMA ") + name);
    EXPECT_TRUE(stmt.ok());
    EXPECT_TRUE(*stmt->step());
    return std::string(stmt->column_bytes(0));
  };
  EXPECT_EQ(pragma("journal_mode"), "wal");
  EXPECT_EQ(pragma("synchronous"), "1");  // NORMAL
  EXPECT_EQ(pragma("foreign_keys"), "1");
  EXPECT_EQ(pragma("secure_delete"), "1");
  EXPECT_EQ(pragma("busy_timeout"), "5000");
  EXPECT_EQ(pragma("cache_size"), "-65536");  // 64 MiB, in KiB
  // The write-ahead log lives beside the database file.
  EXPECT_TRUE(std::filesystem::exists(path_ + "-wal"));
}

TEST_F(SqliteStoreTest, ReopeningKeepsIdentityAndRows) {
  std::string first_id;
  {
    auto store = open_ok(path_);
    auto id = store.installation_id();
    ASSERT_TRUE(id.ok()) << id.error().text();
    first_id = *id;
    EXPECT_EQ(first_id.size(), 36u);
    EXPECT_TRUE(is_canonical_uuid_v4(first_id));
    ASSERT_TRUE(
        exec_batch(store.connection(),
                   "INSERT INTO network_flows VALUES ('f', 1, 2, NULL, '10.0.0.1', 443, '{}')")
            .ok());
  }
  auto store = open_ok(path_);
  auto id = store.installation_id();
  ASSERT_TRUE(id.ok()) << id.error().text();
  EXPECT_EQ(*id, first_id);
  RawDb db(path_);
  EXPECT_EQ(db.scalar("SELECT count(*) FROM network_flows"), "1");
  EXPECT_EQ(db.scalar("SELECT count(*) FROM schema_metadata"), "2");

  // Another file is another installation.
  auto other = open_ok(dir().file("other.sqlite"));
  auto other_id = other.installation_id();
  ASSERT_TRUE(other_id.ok());
  EXPECT_NE(*other_id, first_id);
}

TEST_F(SqliteStoreTest, ForeignSchemaVersionIsRefusedAndTheFileLeftAlone) {
  struct Case {
    const char* name;
    std::string value_sql;  // the stored value as an SQL literal
    std::string code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"two", "'2'", "store.unsupported_version", "unsupported database schema version: 2"},
      {"leading zero", "'01'", "store.unsupported_version",
       "unsupported database schema version: 01"},
      {"trailing blank", "'1 '", "store.unsupported_version",
       "unsupported database schema version: 1 "},
      {"empty", "''", "store.unsupported_version", "unsupported database schema version: "},
      {"long text is quoted whole", "'" + std::string(100, '9') + "'", "store.unsupported_version",
       "unsupported database schema version: " + std::string(100, '9')},
      {"not text", "x'31'", "store.sqlite",
       "SQLite operation failed: the stored schema_version is not text"},
      {"text that is not UTF-8", "CAST(x'32ff' AS TEXT)", "store.sqlite",
       "SQLite operation failed: the stored schema_version is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir().file(std::string(c.name) + ".sqlite");
    {
      RawDb db(path);
      db.exec("CREATE TABLE schema_metadata (key TEXT PRIMARY KEY, value)");
      db.exec("INSERT INTO schema_metadata VALUES ('schema_version', " + c.value_sql + ")");
    }
    auto store = SqliteStore::open(path);
    ASSERT_FALSE(store.ok());
    EXPECT_EQ(store.error().code, c.code);
    EXPECT_EQ(store.error().message, c.message);
    RawDb db(path);
    EXPECT_EQ(db.names("SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_autoindex_%'"),
              std::set<std::string>{"schema_metadata"})
        << "no table may be created in a refused file";
    EXPECT_EQ(db.scalar("SELECT count(*) FROM schema_metadata"), "1");
  }
}

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A refused store must stay byte for byte what it was, in whichever journal mode it was
// written: the mode switch to the write-ahead log rewrites the file header, so it must not
// run before the version is known.
TEST_F(SqliteStoreTest, ARefusedStoreStaysByteForByteAsItWas) {
  struct Case {
    const char* name;
    const char* journal_mode;
    const char* version_sql;
  };
  const Case cases[] = {
      {"rollback journal, newer version", "DELETE", "'2'"},
      {"truncated journal, newer version", "TRUNCATE", "'2'"},
      {"write-ahead log, newer version", "WAL", "'2'"},
      {"rollback journal, version not text", "DELETE", "x'31'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir().file(std::string(c.name) + ".sqlite");
    {
      RawDb db(path);
      db.exec(std::string("PRAGMA journal_mode=") + c.journal_mode);
      db.exec("CREATE TABLE schema_metadata (key TEXT PRIMARY KEY, value)");
      db.exec(std::string("INSERT INTO schema_metadata VALUES ('schema_version', ") +
              c.version_sql + ")");
      db.exec("CREATE TABLE network_flows (id TEXT PRIMARY KEY, record_json TEXT)");
      db.exec("INSERT INTO network_flows VALUES ('a', '{}')");
    }
    const std::string before = file_bytes(path);
    ASSERT_FALSE(before.empty());
    auto store = SqliteStore::open(path);
    ASSERT_FALSE(store.ok());
    EXPECT_EQ(file_bytes(path), before);
  }
}

// Two processes opening one store that does not exist yet: both must succeed and agree on
// one installation identity. The children wait at a shared start line so their opens
// overlap; each reports its identity (or its error) through a pipe.
TEST_F(SqliteStoreTest, TwoProcessesCreatingOneStoreBothSucceedWithOneIdentity) {
  constexpr int kRounds = 12;
  constexpr int kProcesses = 3;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const std::string path = dir().file("race-" + std::to_string(round) + ".sqlite");
    int start_line[2];
    ASSERT_EQ(pipe(start_line), 0);
    std::vector<pid_t> children;
    std::vector<int> reports;
    for (int p = 0; p < kProcesses; ++p) {
      int report[2];
      ASSERT_EQ(pipe(report), 0);
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        close(start_line[1]);
        close(report[0]);
        char go = 0;
        // Returns when the parent closes its end: every child starts at once.
        (void)!read(start_line[0], &go, 1);
        std::string line;
        auto opened = SqliteStore::open(path);
        if (!opened.ok()) {
          line = "error " + opened.error().text();
        } else {
          auto id = opened->installation_id();
          line = id.ok() ? "id " + *id : "error " + id.error().text();
        }
        (void)!write(report[1], line.data(), line.size());
        _exit(0);
      }
      close(report[1]);
      children.push_back(child);
      reports.push_back(report[0]);
    }
    close(start_line[0]);
    close(start_line[1]);
    std::set<std::string> outcomes;
    for (size_t p = 0; p < children.size(); ++p) {
      std::string line;
      char buffer[256];
      ssize_t got = 0;
      while ((got = read(reports[p], buffer, sizeof buffer)) > 0) line.append(buffer, got);
      close(reports[p]);
      int status = 0;
      ASSERT_EQ(waitpid(children[p], &status, 0), children[p]);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      EXPECT_THAT(line, StartsWith("id ")) << line;
      outcomes.insert(line);
    }
    EXPECT_EQ(outcomes.size(), 1u) << "every process sees the one identity";
    RawDb db(path);
    EXPECT_EQ(db.scalar("SELECT count(*) FROM installation_identity"), "1");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM schema_metadata"), "2");
  }
}

TEST_F(SqliteStoreTest, MetadataWithoutVersionIsAcceptedAndCompleted) {
  {
    RawDb db(path_);
    db.exec("CREATE TABLE schema_metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
  }
  auto store = open_ok(path_);
  RawDb db(path_);
  EXPECT_EQ(db.scalar("SELECT value FROM schema_metadata WHERE key='schema_version'"), "1");
  EXPECT_EQ(db.names("SELECT name FROM sqlite_master WHERE type='table'"), kTables);
}

TEST_F(SqliteStoreTest, IdentityWithoutMarkerIsKeptAndMarked) {
  const std::string kept = "0f1e2d3c-4b5a-4978-8a9b-0c1d2e3f4a5b";
  { auto store = open_ok(path_); }
  {
    RawDb db(path_);
    db.exec("DELETE FROM schema_metadata WHERE key='installation_identity_initialized'");
    db.exec("UPDATE installation_identity SET installation_uuid='" + kept + "'");
  }
  auto store = open_ok(path_);
  auto id = store.installation_id();
  ASSERT_TRUE(id.ok()) << id.error().text();
  EXPECT_EQ(*id, kept);
  RawDb db(path_);
  EXPECT_EQ(
      db.scalar("SELECT value FROM schema_metadata WHERE key='installation_identity_initialized'"),
      "1");
}

TEST_F(SqliteStoreTest, MissingOrMalformedIdentityFailsTheReadOnly) {
  struct Case {
    const char* name;
    std::string damage;  // SQL applied to a healthy file
  };
  const std::vector<Case> cases = {
      {"marker without identity row", "DELETE FROM installation_identity"},
      {"marker not 1",
       "UPDATE schema_metadata SET value='2' WHERE key='installation_identity_initialized'"},
      {"upper case", "UPDATE installation_identity SET installation_uuid=upper(installation_uuid)"},
      {"without hyphens",
       "UPDATE installation_identity SET installation_uuid='0f1e2d3c4b5a49788a9b0c1d2e3f4a5b'"},
      {"braces",
       "UPDATE installation_identity SET "
       "installation_uuid='{0f1e2d3c-4b5a-4978-8a9b-0c1d2e3f4a5b}'"},
      {"urn",
       "UPDATE installation_identity SET "
       "installation_uuid='urn:uuid:0f1e2d3c-4b5a-4978-8a9b-0c1d2e3f4a5b'"},
      {"version 1",
       "UPDATE installation_identity SET installation_uuid='0f1e2d3c-4b5a-1978-8a9b-0c1d2e3f4a5b'"},
      {"wrong variant",
       "UPDATE installation_identity SET installation_uuid='0f1e2d3c-4b5a-4978-ca9b-0c1d2e3f4a5b'"},
      {"blob", "UPDATE installation_identity SET installation_uuid=x'30'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir().file(std::string(c.name) + ".sqlite");
    { auto store = open_ok(path); }
    {
      RawDb db(path);
      db.exec(c.damage);
    }
    // The marker is present, so the open does not repair anything; the store stays usable.
    auto store = open_ok(path);
    auto id = store.installation_id();
    ASSERT_FALSE(id.ok());
    EXPECT_EQ(id.error().code, "store.installation_identity");
    EXPECT_EQ(id.error().message, "the stored installation identity is missing or invalid");
    auto again = store.installation_id();
    EXPECT_FALSE(again.ok());
  }
}

TEST_F(SqliteStoreTest, UnopenableTargetsFailWithSqliteErrors) {
  const std::string garbage = dir().file("garbage.sqlite");
  {
    std::ofstream out(garbage, std::ios::binary);
    out << std::string(4096, 'x');
  }
  struct Case {
    const char* name;
    std::string path;
    const char* message_part;
  };
  const std::vector<Case> cases = {
      {"directory", dir().path().string(), ""},
      {"missing parent", dir().file("no/such/dir/core.sqlite"), "unable to open"},
      {"not a database", garbage, "not a database"},
      {"NUL byte", std::string("core") + '\0' + ".sqlite", "NUL byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = SqliteStore::open(c.path);
    ASSERT_FALSE(store.ok());
    EXPECT_EQ(store.error().code, "store.sqlite");
    EXPECT_THAT(store.error().message, StartsWith("SQLite operation failed: "));
    EXPECT_THAT(store.error().message, HasSubstr(c.message_part));
  }
}

TEST_F(SqliteStoreTest, FileUriIsHonoured) {
  auto store = SqliteStore::open("file:" + path_ + "?mode=rwc");
  ASSERT_TRUE(store.ok()) << store.error().text();
  EXPECT_TRUE(std::filesystem::exists(path_));
}

// Grouped ingest writes: readers on other connections see none of a group until it is
// committed (by size, by a call that needs it, or by closing the store), and then all of it.
TEST_F(SqliteStoreTest, GroupedWritesReachTheFileTogetherAtTheirCommit) {
  SqliteStore store = open_ok(path_);
  store.set_write_grouping(true);
  ASSERT_TRUE(store.bound_write_ahead_log(80 * 1'024).ok());
  ASSERT_EQ(store.group_write_limit(), SqliteStore::kMinGroupWrites);
  const auto stored = [&] {
    return std::stoull(RawDb(path_).scalar("SELECT COUNT(*) FROM network_flows"));
  };
  for (uint8_t n = 0; n < SqliteStore::kMinGroupWrites - 1; ++n) {
    ASSERT_TRUE(store.upsert_flow(testing::flow(n, 1'000 + n)).ok());
  }
  EXPECT_TRUE(store.write_group_open());
  EXPECT_EQ(stored(), 0u);
  // The group's last write commits it.
  ASSERT_TRUE(store.upsert_flow(testing::flow(200, 2'000)).ok());
  EXPECT_FALSE(store.write_group_open());
  EXPECT_EQ(stored(), SqliteStore::kMinGroupWrites);

  // A transaction of another writer inside a group is a savepoint: its failure undoes only
  // its own writes.
  ASSERT_TRUE(store.upsert_flow(testing::flow(201, 3'000)).ok());
  const Status failed = in_deferred_transaction(store.connection(), [&]() -> Status {
    VELK_RETURN_IF_ERROR(store.upsert_flow(testing::flow(202, 3'001)));
    return exec_batch(store.connection(), "INSERT INTO no_such_table VALUES (1)");
  });
  EXPECT_FALSE(failed.ok());
  ASSERT_TRUE(store.commit_write_group().ok());
  EXPECT_EQ(stored(), SqliteStore::kMinGroupWrites + 1);

  // Closing the store commits what is open.
  ASSERT_TRUE(store.upsert_flow(testing::flow(203, 4'000)).ok());
  { SqliteStore moved = std::move(store); }
  EXPECT_EQ(stored(), SqliteStore::kMinGroupWrites + 2);
}

// The log stays near its room while committed writes stream in, and a truncating checkpoint
// (which commits an open group first) leaves it empty.
TEST_F(SqliteStoreTest, TheWriteAheadLogStaysWithinItsRoomAndTruncatesToNothing) {
  constexpr uint64_t kRoom = 256 * 1'024;
  SqliteStore store = open_ok(path_);
  store.set_write_grouping(true);
  ASSERT_TRUE(store.bound_write_ahead_log(kRoom).ok());
  uint64_t peak = 0;
  for (int n = 0; n < 3'000; ++n) {
    core::NetworkFlow f = testing::flow(static_cast<uint8_t>(n), 10'000 + n);
    f.id.bytes[14] = static_cast<uint8_t>(n >> 8);
    f.collector_version = std::string(600, 'v');
    ASSERT_TRUE(store.upsert_flow(f).ok());
    peak = std::max(peak, store.wal_file_bytes());
  }
  EXPECT_GT(peak, 0u);
  // The room, plus what one group adds before the checkpoint after its commit.
  EXPECT_LE(peak, 2 * kRoom);
  ASSERT_TRUE(store.upsert_flow(testing::flow(250, 99'000)).ok());
  ASSERT_TRUE(store.write_group_open());
  ASSERT_TRUE(store.checkpoint_truncate().ok());
  EXPECT_FALSE(store.write_group_open());
  EXPECT_EQ(store.wal_file_bytes(), 0u);
  EXPECT_EQ(RawDb(path_).scalar("SELECT COUNT(*) FROM network_flows"), "3000");

  // A reader of another connection that still needs the log: the checkpoint that does not
  // wait leaves the log at once; once the reader is done, the log truncates to nothing.
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &reader), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(reader, "BEGIN; SELECT COUNT(*) FROM network_flows;", nullptr, nullptr, nullptr),
      SQLITE_OK);
  ASSERT_TRUE(store.upsert_flow(testing::flow(251, 99'001)).ok());
  const auto start = std::chrono::steady_clock::now();
  (void)store.checkpoint_truncate(/*wait_for_readers=*/false);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_GT(store.wal_file_bytes(), 0u);
  sqlite3_exec(reader, "COMMIT;", nullptr, nullptr, nullptr);
  sqlite3_close(reader);
  ASSERT_TRUE(store.checkpoint_truncate().ok());
  EXPECT_EQ(store.wal_file_bytes(), 0u);
}

// A reader of another connection (a user's tool reading the file) holds the log: the passive
// checkpoints after each commit cannot reset it, and every commit appends to it. Once it holds
// twice its room, a commit's checkpoint waits briefly for the reader (here the reader ends its
// read while it is waited for, as a polling tool's short reads do) and truncates the log; a
// reader that stays is waited for only once per room of growth, and once it has gone the next
// such checkpoint truncates the log.
TEST_F(SqliteStoreTest, ALogAnOutsideReaderHeldIsTruncatedOnceTheReaderLetsGo) {
  constexpr uint64_t kRoom = 256 * 1'024;
  struct Case {
    const char* name;
    bool reader_lets_go_when_waited_for;
  };
  for (const Case c : {Case{"the reader lets go", true}, Case{"the reader stays", false}}) {
    SCOPED_TRACE(c.name);
    const std::string path =
        dir().file(c.reader_lets_go_when_waited_for ? "go.sqlite" : "stay.sqlite");
    SqliteStore store = open_ok(path);
    ASSERT_TRUE(store.bound_write_ahead_log(kRoom, kRoom / 2 * 3).ok());
    int next = 0;
    const auto write = [&](int count) {
      for (int i = 0; i < count; ++i, ++next) {
        core::NetworkFlow f = testing::flow(static_cast<uint8_t>(next), 10'000 + next);
        f.id.bytes[13] = static_cast<uint8_t>(next >> 16);
        f.id.bytes[14] = static_cast<uint8_t>(next >> 8);
        f.collector_version = std::string(600, 'v');
        ASSERT_TRUE(store.upsert_flow(f).ok());
      }
    };
    // The reader's read begins while the log holds pages not yet copied, so it holds them.
    write(200);
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &reader), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT COUNT(*) FROM network_flows;", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    bool reading = true;
    const auto end_read = [&] {
      sqlite3_exec(reader, "COMMIT;", nullptr, nullptr, nullptr);
      reading = false;
    };
    int waits = 0;
    store.set_busy_wait_observer([&](int) {
      ++waits;
      if (c.reader_lets_go_when_waited_for && reading) end_read();
    });
    uint64_t peak = 0;
    bool truncated = false;
    for (int i = 0; i < 1'500 && !truncated; ++i) {
      write(1);
      const uint64_t log = store.wal_file_bytes();
      peak = std::max(peak, log);
      truncated = peak > kRoom / 2 * 3 && log < kRoom;
    }
    store.set_busy_wait_observer(nullptr);
    if (c.reader_lets_go_when_waited_for) {
      EXPECT_TRUE(truncated) << "largest log " << peak;
      EXPECT_GE(waits, 1);
      // The log never went far past twice its room before it was truncated.
      EXPECT_LE(peak, 3 * kRoom);
    } else {
      EXPECT_FALSE(truncated);
      EXPECT_GT(peak, 4 * kRoom) << "the reader held the log";
      // One bounded wait per room of growth, not one per commit.
      EXPECT_GE(waits, SqliteStore::kOutsideReaderWaitMs);
      EXPECT_LE(waits, static_cast<int>(peak / kRoom + 1) * SqliteStore::kOutsideReaderWaitMs);
      end_read();
      // Gone: the next checkpoint that is due brings the log back within its bound on disk.
      for (int i = 0; i < 200 && store.wal_file_bytes() > kRoom / 2 * 3; ++i) write(1);
      EXPECT_LE(store.wal_file_bytes(), kRoom / 2 * 3);
    }
    if (reading) end_read();
    sqlite3_close(reader);
    EXPECT_EQ(RawDb(path).scalar("SELECT COUNT(*) FROM network_flows"), std::to_string(next));
  }
}

// The log's pages are copied on a connection of the store's own while the writer goes on. A
// checkpoint of the writer's own (the truncating one that clearing and compaction end with)
// that met such a copy under way would find the log locked and silently copy nothing, leaving
// deleted records in the log; it waits for the copy instead. Closing the store while copies are
// asked for keeps every write and cleans the log up.
TEST_F(SqliteStoreTest, TheStoresOwnCheckpointsWaitForACopyOfTheLogUnderWay) {
  constexpr uint64_t kRoom = 256 * 1'024;
  int next = 0;
  const auto write = [&](SqliteStore& store, int count) {
    for (int i = 0; i < count; ++i, ++next) {
      core::NetworkFlow f = testing::flow(static_cast<uint8_t>(next), 10'000 + next);
      f.id.bytes[14] = static_cast<uint8_t>(next >> 8);
      f.collector_version = std::string(600, 'v');
      ASSERT_TRUE(store.upsert_flow(f).ok());
    }
  };
  {
    SqliteStore store = open_ok(path_);
    ASSERT_TRUE(store.bound_write_ahead_log(kRoom).ok());
    for (int round = 0; round < 40; ++round) {
      // Past a quarter of the room each commit asks for a copy; the checkpoint follows at once.
      write(store, 12 + round % 7);
      ASSERT_TRUE(store.checkpoint_truncate().ok());
      ASSERT_EQ(store.wal_file_bytes(), 0u) << "round " << round;
    }
    write(store, 300);
  }
  EXPECT_FALSE(std::filesystem::exists(path_ + "-wal"));
  EXPECT_EQ(RawDb(path_).scalar("SELECT COUNT(*) FROM network_flows"), std::to_string(next));
}

// Every commit's pages in the log are counted. An update of a row stored long before rewrites
// pages all over the table and its indexes, many times what a new row appends: the groups
// after such a group are made smaller, so one group puts at most about half the room in the
// log and the log on disk stays about within the room and a half, the bound it is given (with
// groups of the room's size it reached two and a half times the room here).
TEST_F(SqliteStoreTest, GroupsShrinkToThePagesTheirWritesPutInTheLog) {
  constexpr uint64_t kRoom = 1'048'576;
  constexpr uint64_t kBound = kRoom / 2 * 3;
  SqliteStore store = open_ok(path_);
  store.set_write_grouping(true);
  ASSERT_TRUE(store.bound_write_ahead_log(kRoom, kBound).ok());
  constexpr int kRows = 6'000;
  // Ids spread over the id index as random ones are.
  const auto row = [](int n, int64_t last_seen) {
    core::NetworkFlow f = testing::flow(static_cast<uint8_t>(n), last_seen);
    f.id.bytes[0] = static_cast<uint8_t>(n * 151);
    f.id.bytes[1] = static_cast<uint8_t>(n >> 8);
    f.collector_version = std::string(600, 'v');
    f.application = testing::application("app-" + std::to_string(n % 50));
    return f;
  };
  for (int n = 0; n < kRows; ++n) ASSERT_TRUE(store.upsert_flow(row(n, 10'000 + n)).ok());
  ASSERT_TRUE(store.commit_write_group().ok());

  uint64_t peak = 0;
  uint64_t largest_commit = 0;
  for (int i = 0; i < 3'000; ++i) {
    const int n = static_cast<int>(static_cast<int64_t>(i) * 2'654'435'761 % kRows);
    const bool was_open = store.write_group_open();
    ASSERT_TRUE(store.upsert_flow(row(n, 100'000 + i)).ok());
    if (was_open && !store.write_group_open())
      largest_commit = std::max(largest_commit, store.last_commit_log_pages());
    peak = std::max(peak, store.wal_file_bytes());
  }
  EXPECT_LT(store.group_write_target(), store.group_write_limit());
  // A group may grow by a quarter past the last one's fit before its own pages are known.
  EXPECT_LE(peak, kBound + kRoom / 4);
  EXPECT_GT(largest_commit, 0u);
  EXPECT_LE(largest_commit, store.transaction_log_pages() / 4 * 5);
}

}  // namespace
}  // namespace velk::store
