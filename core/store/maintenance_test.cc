// The store's upkeep, checked against the file itself: size and counts, retention at its
// exact boundary, the rebuild that gives free pages back, and clearing, including the
// failures that must leave everything as it was and the one that comes after the commit.

#include "core/store/maintenance.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/store/sqlite_store.h"
#include "core/store/test_raw_db.h"
#include "core/store/test_temp_dir.h"

namespace velk::store {
namespace {

using velk::testing::RawDb;

// Tests put rows exactly here and one millisecond earlier, the two sides of the strict "less than"
// in the prune statements.
constexpr int64_t kCutoff = 1'700'000'000'000;

// Denies the statements `deny` picks (by SQLite's authorizer action and its first two
// arguments) on the store's connection while it lives: the way a test makes one exact
// statement of an operation fail.
class DenyStatements {
 public:
  using Rule = std::function<bool(int action, std::string_view arg1, std::string_view arg2)>;
  // SQLite keeps the raw `this` pointer, so the object must stay at its address while the hook is
  // set, and the store must outlive it. A connection has one authorizer: a second guard on the
  // same store would replace this one.
  DenyStatements(SqliteStore& store, Rule deny) : db_(store.connection()), deny_(std::move(deny)) {
    sqlite3_set_authorizer(db_, &DenyStatements::decide, this);
  }
  // Lifts the hook, so later statements on the store's connection are compiled without the rule.
  ~DenyStatements() { sqlite3_set_authorizer(db_, nullptr, nullptr); }

 private:
  // SQLite calls this while it compiles a statement, so a denied one fails at its preparation and
  // never runs. It is static because the C interface takes a plain function pointer; the object
  // arrives through `self`.
  static int decide(void* self, int action, const char* arg1, const char* arg2, const char*,
                    const char*) {
    const auto& deny = static_cast<DenyStatements*>(self)->deny_;
    // SQLite passes null for arguments an action does not use, and a string_view must not be built
    // from null, so they become empty text.
    return deny(action, arg1 ? arg1 : "", arg2 ? arg2 : "") ? SQLITE_DENY : SQLITE_OK;
  }
  // Borrowed from the store; never closed here.
  sqlite3* db_;
  Rule deny_;
};

// Holds two connections to one database file: the store under test, and a raw one that plants rows
// and reads the results. The raw one sees what the store has committed, and a DenyStatements rule
// does not touch it.
class MaintenanceTest : public ::testing::Test {
 protected:
  // The store opens first because its schema must exist before the raw connection inserts into the
  // tables. The check is an EXPECT since gtest's ASSERT macros cannot be used in a constructor.
  MaintenanceTest() : path_(dir_.file("core.sqlite")) {
    auto opened = SqliteStore::open(path_);
    EXPECT_TRUE(opened.ok()) << opened.error().text();
    store_.emplace(std::move(opened).value());
    raw_.emplace(path_);
  }

  SqliteStore& store() { return *store_; }
  RawDb& raw() { return *raw_; }

  // SQLite's printf repeats a %c character as often as the precision says, so `json_bytes` sets
  // the record's length: the default 2 stores "xx". That is no JSON, which does not matter here
  // because the maintenance operations never parse a flow's record. `id` goes into the SQL
  // unescaped and must hold no quote.
  void add_flow(const std::string& id, int64_t last_seen, size_t json_bytes = 2) {
    raw().exec(
        "INSERT INTO network_flows(id, first_seen_unix_ms, last_seen_unix_ms, destination_ip, "
        "destination_port, record_json) VALUES ('" +
        id + "', 0, " + std::to_string(last_seen) + ", '10.0.0.1', 443, printf('%." +
        std::to_string(json_bytes) + "c', 'x'))");
  }
  // The flow need not exist; the prune test uses that to plant an orphan.
  void add_correlation(const std::string& flow_id) {
    raw().exec("INSERT INTO file_flow_correlations(flow_id, record_json) VALUES ('" + flow_id +
               "', '{}')");
  }
  void add_finding(const std::string& id, int64_t detected) {
    raw().exec(
        "INSERT INTO security_findings(id, rule_id, severity, detected_at_unix_ms, record_json) "
        "VALUES ('" +
        id + "', 'R', 1, " + std::to_string(detected) + ", '{}')");
  }
  void add_file_activity(const std::string& id, int64_t at) {
    raw().exec(
        "INSERT INTO file_activities(id, timestamp_unix_ms, process_instance_id, record_json) "
        "VALUES ('" +
        id + "', " + std::to_string(at) + ", 'p', '{}')");
  }
  // Read over the raw connection, as a check independent of the query code in the store.
  // std::stoll throws if the answer is not a number.
  int64_t pragma(const std::string& name) { return std::stoll(raw().scalar("PRAGMA " + name)); }
  // Joins the keys in sorted order, so the result does not depend on rowids: rows b and a give
  // "a,b", and an empty table gives an empty string.
  std::string ids(const std::string& table, const std::string& key = "id") {
    std::string out;
    for (const auto& row : raw().rows("SELECT " + key + " FROM " + table + " ORDER BY " + key)) {
      out += (out.empty() ? "" : ",") + row[0];
    }
    return out;
  }

  // Declaration order matters: `path_` is built from `dir_`, and destruction in reverse closes
  // both connections before the directory object goes.
  velk::testing::TempDir dir_;
  std::string path_;
  std::optional<SqliteStore> store_;
  std::optional<RawDb> raw_;
};

TEST_F(MaintenanceTest, UsageOfAnEmptyDatabaseIsItsSchemaPages) {
  auto got = usage(store());
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got->flow_count, 0u);
  EXPECT_EQ(got->file_activity_count, 0u);
  EXPECT_EQ(got->finding_count, 0u);
  // MIN over an empty table still yields one row, holding NULL, which has to read as none and not
  // as time 0.
  EXPECT_EQ(got->oldest_flow_unix_ms, std::nullopt);
  EXPECT_GT(got->database_bytes, 0u);
  EXPECT_EQ(got->database_bytes, static_cast<uint64_t>(pragma("page_count") * pragma("page_size")));
}

// Flows left one to a page (their neighbours deleted) are packed by moving the oldest to the
// end of the table: the pages they leave go free, and the rows stay as they were.
TEST_F(MaintenanceTest, PackingTheOldestFlowsFreesThePagesTheyWereSpreadOver) {
  // The stamps run from 0 to 199 in insertion order, so the parity of the stamp picks every other
  // row in the next statement.
  for (int n = 0; n < 200; ++n) add_flow("f" + std::to_string(1000 + n), n, 1'500);
  raw().exec("DELETE FROM network_flows WHERE last_seen_unix_ms % 2 = 1");
  const std::string before = ids("network_flows");
  const auto rows_before =
      raw().rows("SELECT id, last_seen_unix_ms, record_json FROM network_flows ORDER BY id");
  // used_bytes subtracts the free pages, so the gain shows although packing leaves the file at its
  // size or larger.
  auto spread = used_bytes(store());
  ASSERT_TRUE(spread.ok());

  // Moves 60 of the 100 remaining flows; the other 40 stay spread out, so this step gains only
  // part of the space.
  ASSERT_TRUE(pack_oldest_flows(store(), 60).ok());
  auto part = used_bytes(store());
  ASSERT_TRUE(part.ok());
  // The limit now equals the row count, so the whole table moves, including the 60 rows already
  // packed. The shift is the full rowid span, which puts every target above the highest rowid and
  // rules out a collision midway.
  ASSERT_TRUE(pack_oldest_flows(store(), 100).ok());
  auto packed = used_bytes(store());
  ASSERT_TRUE(packed.ok());

  EXPECT_LT(*part, *spread);
  // 100 records of 1,500 bytes: two to a page instead of one, about 50 pages less.
  EXPECT_LE(*packed + 40 * 4'096, *spread);
  EXPECT_EQ(ids("network_flows"), before);
  EXPECT_EQ(raw().rows("SELECT id, last_seen_unix_ms, record_json FROM network_flows ORDER BY id"),
            rows_before);
  // A new rowid also has to reach the index entries that point to the row; integrity_check reports
  // entries that do not match.
  EXPECT_EQ(raw().scalar("PRAGMA integrity_check"), "ok");
}

// Packing runs again and again at the smallest limit: the rowids must not run past the
// largest integer (a sum past it becomes a real number, which a rowid refuses, and the
// write fails, which stops collection). A table whose rowids already sit at the top is left
// as it is.
TEST_F(MaintenanceTest, PackingManyTimesOverKeepsTheRowsAndNeverFails) {
  for (int n = 0; n < 20; ++n) add_flow("f" + std::to_string(1000 + n), n);
  const auto rows_before =
      raw().rows("SELECT id, last_seen_unix_ms, record_json FROM network_flows ORDER BY id");
  // With 20 adjacent rowids the span stays 20: rows 1 to 3 become 21 to 23, then 4 to 6 become 24
  // to 26. After 201 passes 603 rows have moved, which is 30 full rounds plus three, so the fourth
  // flow, f1003, is the lowest.
  for (int pass = 0; pass < 201; ++pass) {
    ASSERT_TRUE(pack_oldest_flows(store(), 3).ok()) << "pass " << pass;
  }
  EXPECT_EQ(raw().rows("SELECT id, last_seen_unix_ms, record_json FROM network_flows ORDER BY id"),
            rows_before);
  // The oldest still come first in rowid order: every pass moved the three lowest to the end.
  EXPECT_EQ(raw().scalar("SELECT id FROM network_flows ORDER BY rowid LIMIT 1"),
            "f" + std::to_string(1000 + (201 * 3) % 20));

  // The highest rowid a few below the largest integer, the span of the table more than that.
  raw().exec(
      "UPDATE network_flows SET rowid = rowid + (9223372036854775807 - "
      "(SELECT MAX(rowid) FROM network_flows)) - 5");
  const std::string top = raw().scalar("SELECT MAX(rowid) FROM network_flows");
  // The shift would be 20 but only 5 values remain above the highest rowid, so the overflow check
  // ends the pass with success before any update.
  EXPECT_TRUE(pack_oldest_flows(store(), 3).ok());
  EXPECT_EQ(raw().scalar("SELECT MAX(rowid) FROM network_flows"), top);
  EXPECT_EQ(raw().rows("SELECT id, last_seen_unix_ms, record_json FROM network_flows ORDER BY id"),
            rows_before);
  EXPECT_EQ(raw().scalar("PRAGMA integrity_check"), "ok");
}

// The oldest flow is inserted second and has a negative stamp, so neither insertion order nor
// clamping to zero could give the right answer.
TEST_F(MaintenanceTest, UsageCountsRowsAndFindsTheOldestFlow) {
  add_flow("a", 300);
  add_flow("b", -5);
  add_flow("c", 7);
  add_file_activity("f", 1);
  add_finding("x", 1);
  add_finding("y", 2);
  auto got = usage(store());
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got->flow_count, 3u);
  EXPECT_EQ(got->file_activity_count, 1u);
  EXPECT_EQ(got->finding_count, 2u);
  // Counts and sizes are clamped at zero, but the stamp is passed on as stored.
  EXPECT_EQ(got->oldest_flow_unix_ms, -5);
  auto findings = store_count_rows(store(), CountedTable::kSecurityFindings);
  ASSERT_TRUE(findings.ok());
  EXPECT_EQ(*findings, 2u);
}

TEST_F(MaintenanceTest, PruneKeepsRowsAtTheCutoffAndTakesCorrelationsOfVanishedFlows) {
  add_flow("at", kCutoff);
  add_flow("before", kCutoff - 1);
  add_correlation("at");
  add_correlation("before");
  add_correlation("gone-earlier");  // its flow was removed by something else
  add_finding("at", kCutoff);
  add_finding("before", kCutoff - 1);
  add_file_activity("at", kCutoff);
  add_file_activity("before", kCutoff - 1);

  ASSERT_TRUE(prune_before(store(), kCutoff).ok());

  EXPECT_EQ(ids("network_flows"), "at");
  // "before" goes because its flow was deleted earlier in the same transaction, "gone-earlier"
  // because it never had one here. The orphan delete must therefore run after the flow delete.
  EXPECT_EQ(ids("file_flow_correlations", "flow_id"), "at");
  EXPECT_EQ(ids("security_findings"), "at");
  EXPECT_EQ(ids("file_activities"), "at");
}

// All rows are one millisecond too old, so a prune that worked would remove them all; their
// survival shows the rollback.
TEST_F(MaintenanceTest, AFailingPruneDeletesNothing) {
  add_flow("old", kCutoff - 1);
  add_correlation("old");
  add_finding("old", kCutoff - 1);
  add_file_activity("old", kCutoff - 1);
  {
    // The third delete fails, after the first two ran inside the transaction.
    DenyStatements deny(store(), [](int action, std::string_view table, std::string_view) {
      return action == SQLITE_DELETE && table == "file_activities";
    });
    Status pruned = prune_before(store(), kCutoff);
    ASSERT_FALSE(pruned.ok());
    EXPECT_EQ(pruned.error().code, "store.sqlite");
  }
  EXPECT_EQ(ids("network_flows"), "old");
  EXPECT_EQ(ids("file_flow_correlations", "flow_id"), "old");
  EXPECT_EQ(ids("security_findings"), "old");
  EXPECT_EQ(ids("file_activities"), "old");
}

TEST_F(MaintenanceTest, UsedBytesLeavesOutFreePagesAndCompactionGivesThemBack) {
  // A 20,000-byte record spreads over several pages, so deleting 30 of the 40 flows frees whole
  // pages and not just room inside shared ones.
  for (int i = 0; i < 40; ++i) add_flow("f" + std::to_string(i), i, 20'000);
  raw().exec("DELETE FROM network_flows WHERE last_seen_unix_ms < 30");

  auto before = usage(store());
  auto live = used_bytes(store());
  ASSERT_TRUE(before.ok() && live.ok());
  const int64_t page_size = pragma("page_size");
  const int64_t free_pages = pragma("freelist_count");
  // Without free pages the next comparison would hold even if used_bytes ignored the freelist.
  ASSERT_GT(free_pages, 0);
  EXPECT_EQ(*live, before->database_bytes - static_cast<uint64_t>(free_pages * page_size));

  ASSERT_TRUE(compact(store()).ok());
  auto after = usage(store());
  auto live_after = used_bytes(store());
  ASSERT_TRUE(after.ok() && live_after.ok());
  EXPECT_EQ(pragma("freelist_count"), 0);
  // With an empty freelist nothing is subtracted, so both figures must meet.
  EXPECT_EQ(*live_after, after->database_bytes);
  EXPECT_LT(after->database_bytes, before->database_bytes);
  EXPECT_EQ(after->flow_count, 10u);
  EXPECT_EQ(std::filesystem::file_size(path_ + "-wal"), 0u);  // checkpointed and truncated
}

// The adjacent literals join into one object. Clearing copies the configuration as a slice of the
// stored text, so the tests compare it byte for byte and would notice any reformatting.
constexpr char kConfiguration[] =
    R"({"enabled":true,"provider":"velk","endpoint":"https://ai.example","model_id":"",)"
    R"("daily_case_limit":20,"always_mask":["acme"],"daily_leads_enabled":true})";

// Holds all eight members, in the order the metadata writer uses. The text is also pasted into a
// quoted SQL literal, so it must contain no single quote.
std::string metadata_with_history() {
  return std::string(R"({"configuration":)") + kConfiguration +
         R"(,"budget_day":19700,"used_cases":3,"last_leads_day":19699,"lead_batch":{"id":"b","items":[]},)"
         R"("seen_pairs":{"host:a":1700000000000},"novelty":{"salt":null,"entries":{"ab":1}},)"
         R"("network_observations_after":1700000000001})";
}

std::string metadata_kept() {
  return std::string(R"({"configuration":)") + kConfiguration +
         R"(,"budget_day":19700,"used_cases":3,"last_leads_day":19699,"lead_batch":{"id":"b","items":[]},)"
         R"("seen_pairs":{}})";
}

TEST(AiMetadataWithoutHistory, KeepsSettingsAndCountersAndDropsTheHistory) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> kept;
  };
  // Opens the outer object without closing it; each case that uses it adds the remaining members
  // and the brace.
  const std::string config = std::string(R"({"configuration":)") + kConfiguration;
  // The output follows the writer's order whatever the input order, and drops white space around
  // values, so `"used_cases": 2 ,` comes out as `"used_cases":2,`. Absent optional members are
  // written as null. Null novelty is refused because that member must be an object when present,
  // and a case count of -1 because it is read as unsigned; a budget day of -1 is a valid signed
  // value.
  const Case cases[] = {
      {"full record", metadata_with_history(), metadata_kept()},
      {"optional members absent", config + R"(,"budget_day":0,"used_cases":0,"seen_pairs":{}})",
       config +
           R"(,"budget_day":0,"used_cases":0,"last_leads_day":null,"lead_batch":null,"seen_pairs":{}})"},
      {"members in another order, with white space",
       R"( { "seen_pairs" : {"k":1}, "used_cases": 2 ,"budget_day":-1,"configuration":{"enabled":false}} )",
       R"({"configuration":{"enabled":false},"budget_day":-1,"used_cases":2,"last_leads_day":null,"lead_batch":null,"seen_pairs":{}})"},
      {"unknown member", config + R"(,"budget_day":0,"used_cases":0,"seen_pairs":{},"extra":1})",
       std::nullopt},
      {"repeated member",
       config + R"(,"budget_day":0,"budget_day":0,"used_cases":0,"seen_pairs":{}})", std::nullopt},
      {"required member missing", config + R"(,"budget_day":0,"seen_pairs":{}})", std::nullopt},
      {"null novelty", config + R"(,"budget_day":0,"used_cases":0,"seen_pairs":{},"novelty":null})",
       std::nullopt},
      {"negative watermark",
       config +
           R"(,"budget_day":0,"used_cases":0,"seen_pairs":{},"network_observations_after":-1})",
       std::nullopt},
      {"case count out of range", config + R"(,"budget_day":0,"used_cases":-1,"seen_pairs":{}})",
       std::nullopt},
      {"trailing characters", config + R"(,"budget_day":0,"used_cases":0,"seen_pairs":{}}x)",
       std::nullopt},
      {"not an object", "[]", std::nullopt},
      {"not JSON", "{", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ai_metadata_without_history(c.text), c.kept);
  }
}

TEST(AiMetadataWithoutHistory, RefusesMoreSeenPairsThanTheStateMayHold) {
  // A count of 2 gives {"k0":1,"k1":1}. The keys differ, so the number of entries is exactly
  // `count`.
  auto with_pairs = [](int count) {
    std::string pairs;
    for (int i = 0; i < count; ++i) pairs += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
    return std::string(R"({"configuration":{},"budget_day":0,"used_cases":0,"seen_pairs":{)") +
           pairs + "}}";
  };
  // The reader counts before it compares: entry 4,096 still passes and entry 4,097 ends the read
  // with an error.
  EXPECT_TRUE(ai_metadata_without_history(with_pairs(4'096)).has_value());
  EXPECT_FALSE(ai_metadata_without_history(with_pairs(4'097)).has_value());
  // The length is checked before the JSON reader is created, so this text is refused without being
  // parsed.
  EXPECT_FALSE(ai_metadata_without_history(std::string(kMaxAiMetadataBytes + 1, ' ')).has_value());
}

// Every table with a row, the AI metadata with history.
void fill_every_table(RawDb& raw) {
  // These tables hold a single row with id 1. Each record names its own table, so a row that ended
  // up in the wrong one would show.
  for (const char* table : {"host_state", "rule_settings", "enforcement_state", "trust_state"}) {
    raw.exec(std::string("INSERT INTO ") + table + "(id, record_json) VALUES (1, '{\"" + table +
             "\":1}')");
  }
  // The keyed AI tables. Flows, findings, file activities and correlations come from the fixture's
  // add_ helpers instead.
  for (const char* table :
       {"ai_pending", "ai_audits", "ai_assessments", "ai_candidates", "ai_profiles"}) {
    raw.exec(std::string("INSERT INTO ") + table + "(id, record_json) VALUES ('k', '{}')");
  }
  raw.exec("INSERT INTO ai_metadata(id, record_json) VALUES (1, '" + metadata_with_history() +
           "')");
}

// Mirrors the ten deletes of kClearSql; a table added there belongs here too. ai_metadata is in
// neither list because clearing rewrites its row.
constexpr const char* kClearedTables[] = {
    "network_flows", "security_findings", "file_activities", "file_flow_correlations",
    "host_state",    "ai_pending",        "ai_audits",       "ai_assessments",
    "ai_candidates", "ai_profiles"};
// The first two are not filled by the tests; they are compared with whatever opening the store put
// there.
constexpr const char* kKeptTables[] = {"schema_metadata", "installation_identity", "rule_settings",
                                       "enforcement_state", "trust_state"};

TEST_F(MaintenanceTest, ClearEmptiesObservationsAndConclusionsAndKeepsDecisions) {
  add_flow("a", 1);
  add_correlation("a");
  add_finding("x", 1);
  add_file_activity("f", 1);
  fill_every_table(raw());
  // Taken before the clear and compared whole, so a changed column counts as well as a lost row.
  std::map<std::string, std::vector<std::vector<std::string>>> kept_before;
  for (const char* table : kKeptTables)
    kept_before[table] = raw().rows(std::string("SELECT * FROM ") + table);

  ClearOutcome cleared = clear(store());
  ASSERT_TRUE(cleared.status.ok()) << cleared.status.error().text();
  EXPECT_TRUE(cleared.committed);

  for (const char* table : kClearedTables) {
    EXPECT_EQ(raw().scalar(std::string("SELECT COUNT(*) FROM ") + table), "0") << table;
  }
  for (const char* table : kKeptTables) {
    EXPECT_EQ(raw().rows(std::string("SELECT * FROM ") + table), kept_before[table]) << table;
  }
  EXPECT_EQ(raw().scalar("SELECT record_json FROM ai_metadata WHERE id = 1"), metadata_kept());
  // Usable metadata must not be counted as unreadable merely because clearing parses it.
  EXPECT_EQ(store().unreadable_records(), 0u);
  EXPECT_EQ(std::filesystem::file_size(path_ + "-wal"), 0u);
}

TEST_F(MaintenanceTest, ClearDropsUnusableAiMetadataAndCountsIt) {
  // The text breaks off after the colon, so no configuration can be read: the row is counted once
  // and then deleted instead of rewritten.
  raw().exec("INSERT INTO ai_metadata(id, record_json) VALUES (1, '{\"configuration\":')");
  ClearOutcome cleared = clear(store());
  ASSERT_TRUE(cleared.status.ok()) << cleared.status.error().text();
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM ai_metadata"), "0");
  EXPECT_EQ(store().unreadable_records(), 1u);

  // Without a row there is nothing to count or keep.
  cleared = clear(store());
  ASSERT_TRUE(cleared.status.ok());
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM ai_metadata"), "0");
  // Still 1 from the first clear, since the counter is not reset and a missing row returns before
  // the counting.
  EXPECT_EQ(store().unreadable_records(), 1u);
}

TEST_F(MaintenanceTest, AClearThatFailsBeforeItsCommitDeletesNothing) {
  struct Case {
    const char* name;
    DenyStatements::Rule deny;
  };
  // The cases follow the order of the operation: the read before the transaction, the delete that
  // comes after the nine others, and the write that follows all deletes. The last is reached only
  // with usable metadata in place; otherwise clear would delete the row and insert nothing.
  const Case cases[] = {
      {"reading the AI state",
       [](int action, std::string_view table, std::string_view) {
         return action == SQLITE_READ && table == "ai_metadata";
       }},
      {"the last table's delete",
       [](int action, std::string_view table, std::string_view) {
         return action == SQLITE_DELETE && table == "ai_profiles";
       }},
      {"writing the kept metadata",
       [](int action, std::string_view table, std::string_view) {
         return action == SQLITE_INSERT && table == "ai_metadata";
       }},
  };
  // Filled once for all cases, because a failed clear has to leave the rows for the next one.
  add_flow("a", 1);
  fill_every_table(raw());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearOutcome cleared;
    {
      DenyStatements deny(store(), c.deny);
      cleared = clear(store());
    }
    EXPECT_FALSE(cleared.committed);
    ASSERT_FALSE(cleared.status.ok());
    EXPECT_EQ(cleared.status.error().code, "store.sqlite");
    EXPECT_EQ(ids("network_flows"), "a");
    EXPECT_EQ(ids("ai_profiles"), "k");
    // The history is still there, so neither the deletes nor the rewrite survived the failure.
    EXPECT_EQ(raw().scalar("SELECT record_json FROM ai_metadata"), metadata_with_history());
  }
}

TEST_F(MaintenanceTest, AFailedFinalCheckpointIsReportedAfterTheDeletionCommitted) {
  add_flow("a", 1);
  fill_every_table(raw());
  ClearOutcome cleared;
  {
    DenyStatements deny(store(), [](int action, std::string_view pragma, std::string_view) {
      return action == SQLITE_PRAGMA && pragma == "wal_checkpoint";
    });
    cleared = clear(store());
  }
  EXPECT_TRUE(cleared.committed);
  ASSERT_FALSE(cleared.status.ok());
  // "not authorized" is SQLite's own text for a denied statement, which shows that the error comes
  // from the checkpoint and not from an earlier step.
  EXPECT_EQ(cleared.status.error().text(), "store.sqlite: SQLite operation failed: not authorized");
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM network_flows"), "0");
  // The rewrite belongs to the same transaction as the deletes, so it took effect with them.
  EXPECT_EQ(raw().scalar("SELECT record_json FROM ai_metadata"), metadata_kept());
}

}  // namespace
}  // namespace velk::store
