// The record tables as the engine uses them: key columns written from the records, list
// reads that skip and count damaged rows, deletes that count only what existed, and
// replacements that write only what changed, all checked against the file itself.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/base/ip_address.h"
#include "core/base/uuid.h"
#include "core/records/decision_records.h"
#include "core/records/file_activity_record.h"
#include "core/records/finding_record.h"
#include "core/records/flow_record.h"
#include "core/records/host_state_record.h"
#include "core/store/record_io.h"
#include "core/store/sqlite_store.h"
#include "core/store/test_raw_db.h"
#include "core/store/test_records.h"
#include "core/store/test_temp_dir.h"

namespace velk::store {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;
using velk::testing::RawDb;
using namespace velk::store::testing;

// Passed as the oldest time a read accepts, this lets every row through, so tests that use it see
// the whole table unless a row limit cuts the read short.
constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();

// Copies the error out of the result, so the copy outlives a temporary returned by a load call. A
// successful result becomes nullopt, which lets a test collect several failures in an array and
// check them in one loop.
template <class T>
std::optional<Error> error_of(const Result<T>& result) {
  if (result.ok()) return std::nullopt;
  return result.error();
}

// Gives the exact text expected in a record_json column. Tests compare it byte for byte with the
// stored value, so key order and number format matter as much as the field values.
template <class Record>
std::string json_of(const Record& record) {
  std::string out;
  record.serialize(out);
  return out;
}

// Keeps the order of the read, so matching the result with ElementsAre checks the sorting as well
// as which findings came back.
std::vector<std::string> finding_ids(const std::vector<core::SecurityFinding>& findings) {
  std::vector<std::string> ids;
  for (const auto& f : findings) ids.push_back(f.id);
  return ids;
}

// Each test gets a fresh fixture and with it its own directory and database file, so no rows,
// triggers or unreadable counts carry over between tests.
class RecordTablesTest : public ::testing::Test {
 protected:
  RecordTablesTest() {
    // The default member initializers run before this body, so path_ is already set. The check is
    // EXPECT rather than ASSERT because ASSERT returns from the function, which GoogleTest does
    // not allow in a constructor.
    auto opened = SqliteStore::open(path_);
    EXPECT_TRUE(opened.ok()) << opened.error().text();
    store_.emplace(std::move(opened).value());
  }

  SqliteStore& store() { return *store_; }
  // Rows inserted, updated or deleted on the store's connection so far.
  int64_t writes() { return sqlite3_total_changes64(store().connection()); }

  // A failed ASSERT in here leaves only this helper. The calling test is marked as failed but
  // carries on with its next line.
  void upsert(const core::NetworkFlow& f) { ASSERT_TRUE(store().upsert_flow(f).ok()); }

  // The order of these three members matters: path_ is built from dir_, and destruction runs in
  // reverse, so the store closes its file before the directory object goes away.
  velk::testing::TempDir dir_;
  std::string path_ = dir_.file("core.sqlite");
  std::optional<SqliteStore> store_;
};

TEST_F(RecordTablesTest, FlowRowsCarryTheirKeyColumns) {
  struct Case {
    const char* name;
    std::string ip;
    std::optional<std::string> application;
    std::string stored_ip;
    // The raw reader returns every column as a string and shows an SQL NULL as the word NULL,
    // which is what a flow without an application must produce.
    std::string stored_application;
  };
  // Addresses are stored in canonical form. The second case has two equally long runs of zero
  // groups, and only the first is shortened to "::". In the third, 1.2 becomes 1*256+2 = 258 =
  // 0x102 and 3.4 becomes 3*256+4 = 772 = 0x304, giving ::102:304.
  const Case cases[] = {
      {"IPv4 with an application", "192.168.1.20", "bundle:com.example.a", "192.168.1.20",
       "bundle:com.example.a"},
      {"IPv6 without an application", "2001:0DB8:0000:0000:0001:0000:0000:0001", std::nullopt,
       "2001:db8::1:0:0:1", "NULL"},
      {"IPv6 in ::/96 is written in hexadecimal", "::1.2.3.4", std::nullopt, "::102:304", "NULL"},
      {"IPv4-mapped keeps its dotted tail", "::ffff:10.0.0.1", std::nullopt, "::ffff:10.0.0.1",
       "NULL"},
  };
  // All cases share one database file, so each needs its own id; otherwise a later case would
  // overwrite the row of an earlier one.
  uint8_t n = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::NetworkFlow f = flow(n, 5'000, c.ip);
    if (c.application) f.application = application(*c.application);
    upsert(f);
    // A separate connection reads the file, so the check sees what the store has committed and not
    // what it may hold in memory.
    RawDb db(path_);
    EXPECT_THAT(
        db.rows("SELECT first_seen_unix_ms, last_seen_unix_ms, application_id, destination_ip, "
                "destination_port, record_json FROM network_flows WHERE id = '" +
                id_text(n) + "'"),
        ElementsAre(
            ElementsAre("4990", "5000", c.stored_application, c.stored_ip, "443", json_of(f))));
    ++n;
  }
}

TEST_F(RecordTablesTest, UpsertingAFlowAgainOverwritesItsRow) {
  core::NetworkFlow first = flow(1, 1'000);
  first.application = application("path:/bin/a");
  upsert(first);
  // The second version has no application while the first had one. The NULL expected below shows
  // that an absent field clears its column instead of leaving the old value behind.
  core::NetworkFlow second = flow(1, 2'000, "10.9.9.9");
  second.destination.port = 8443;
  upsert(second);

  RawDb db(path_);
  EXPECT_THAT(
      db.rows("SELECT id, last_seen_unix_ms, application_id, destination_ip, destination_port, "
              "record_json "
              "FROM network_flows"),
      ElementsAre(ElementsAre(id_text(1), "2000", "NULL", "10.9.9.9", "8443", json_of(second))));
}

TEST_F(RecordTablesTest, FileActivityRowsCarryTheirKeyColumns) {
  // The process id 4242 given here must be gone after the replacement further down, which carries
  // none.
  ASSERT_TRUE(store().upsert_file_activity(activity(1, 700, 4242)).ok());
  ASSERT_TRUE(store().upsert_file_activity(activity(2, 800)).ok());
  // The same id again replaces every column.
  core::FileActivityRecord replaced = activity(1, 900);
  replaced.process_instance_id = "instance-x";
  ASSERT_TRUE(store().upsert_file_activity(replaced).ok());

  RawDb db(path_);
  EXPECT_THAT(
      db.rows("SELECT id, timestamp_unix_ms, process_instance_id, process_id, record_json "
              "FROM file_activities ORDER BY id"),
      ElementsAre(ElementsAre(id_text(1), "900", "instance-x", "NULL", json_of(replaced)),
                  ElementsAre(id_text(2), "800", "instance-2", "NULL", json_of(activity(2, 800)))));
  // The rows checked above all have a NULL process id, so this one shows that the column does
  // carry a value when the record has one. The raw connection opened earlier sees it because each
  // new query reads the current state of the file.
  ASSERT_TRUE(store().upsert_file_activity(activity(3, 1'000, 4242)).ok());
  EXPECT_EQ(db.scalar("SELECT process_id FROM file_activities WHERE id = '" + id_text(3) + "'"),
            "4242");
}

TEST_F(RecordTablesTest, APageWithDamagedRowsReturnsTheGoodOnesAndCountsTheRest) {
  for (uint8_t n = 1; n <= 10; ++n) upsert(flow(n, 1'000 + n));
  {
    // The inner scope closes the raw connection before the store reads again. The same pattern is
    // used wherever a test edits the file behind the store's back.
    RawDb db(path_);
    // One text that is not JSON, one that is JSON but not a flow.
    db.exec("UPDATE network_flows SET record_json = 'not json' WHERE id = '" + id_text(4) + "'");
    db.exec("UPDATE network_flows SET record_json = '{\"id\":1}' WHERE id = '" + id_text(7) + "'");
  }

  // The limit equals the number of stored rows, so both damaged ones fall inside the page. Rows 7
  // and 4 would have been 1007 and 1004, the two gaps in the expected list.
  auto page = store().recent_flows_page(kI64Min, 10, 0);
  ASSERT_TRUE(page.ok()) << page.error().text();
  std::vector<int64_t> seen;
  for (const auto& f : *page) seen.push_back(f.last_seen_unix_ms);
  EXPECT_THAT(seen, ElementsAre(1010, 1009, 1008, 1006, 1005, 1003, 1002, 1001));
  EXPECT_EQ(store().unreadable_records(), 2u);

  // LIMIT and OFFSET count rows before decoding: the first five rows hold one damaged text,
  // so the page is short although more rows follow, and the next page starts after it.
  auto first = store().recent_flows_page(kI64Min, 5, 0);
  // The first five rows are 1010 down to 1006. 1007 is damaged, so four flows come back from a
  // full page.
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->size(), 4u);
  // The offset advances by the limit of 5, not by the 4 flows returned. An offset of 4 would
  // return 1006 a second time. This page covers 1005 to 1001 and loses 1004.
  auto next = store().recent_flows_page(kI64Min, 5, 5);
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(next->size(), 4u);
  EXPECT_EQ(next->front().last_seen_unix_ms, 1005);
  // A damaged row is counted once per read that meets it.
  EXPECT_EQ(store().unreadable_records(), 4u);
}

TEST_F(RecordTablesTest, PagesAreBoundedInclusivelyAndTiesGoByAscendingId) {
  // Written out of id order, so a read that returned ties in insertion order would give 3, 1, 2
  // and fail.
  for (uint8_t n : {3, 1, 2}) upsert(flow(n, 2'000));
  upsert(flow(4, 1'999));
  upsert(flow(5, 2'500));

  // A negative limit means no limit. The bound of 2000 keeps the three rows exactly at that time
  // and drops the one at 1999, while 2500 comes first because newer rows lead.
  auto page = store().recent_flows_page(2'000, -1, 0);
  ASSERT_TRUE(page.ok());
  std::vector<Uuid> ids;
  for (const auto& f : *page) ids.push_back(f.id);
  EXPECT_THAT(ids, ElementsAre(uuid_n(5), uuid_n(1), uuid_n(2), uuid_n(3)));

  // The same two rules for file activities: 8 comes before 9 although it was written later, and
  // the row at 299 falls just below the bound of 300.
  for (uint8_t n : {9, 8}) ASSERT_TRUE(store().upsert_file_activity(activity(n, 300)).ok());
  ASSERT_TRUE(store().upsert_file_activity(activity(7, 299)).ok());
  auto files = store().recent_file_activities_page(300, 10, 0);
  ASSERT_TRUE(files.ok());
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ(files->at(0).id, uuid_n(8));
  EXPECT_EQ(files->at(1).id, uuid_n(9));
}

// Reading by key must give exactly what the offset reads give: every row once, in the same
// order, at every page size, with ties at one time, damaged rows that still move the key, and
// rows older than the bound left out.
TEST_F(RecordTablesTest, KeyedPagesReadTheSameRowsInTheSameOrderAsOneRead) {
  // Three times shared by many rows, written out of id order, and one row before the bound.
  for (uint8_t n = 30; n >= 1; --n) {
    // The remainder spreads ids 1 to 30 over three times with ten rows each. Most page sizes below
    // therefore end a page inside a group of ties, where the time alone could not tell the next
    // read where to resume.
    upsert(flow(n, 1'000 + n % 3));
    ASSERT_TRUE(store().upsert_file_activity(activity(n, 500 + n % 3)).ok());
  }
  upsert(flow(40, 999));
  ASSERT_TRUE(store().upsert_file_activity(activity(40, 499)).ok());
  {
    RawDb db(path_);
    // One damaged row lands in each time group: 3 % 3 = 0, 4 % 3 = 1 and 17 % 3 = 2.
    for (uint8_t n : {3, 4, 17}) {
      db.exec("UPDATE network_flows SET record_json = 'x' WHERE id = '" + id_text(n) + "'");
      db.exec("UPDATE file_activities SET record_json = 'x' WHERE id = '" + id_text(n) + "'");
    }
  }
  // One unlimited read by offset sets the expected order for every keyed run below.
  auto all_flows = store().recent_flows_page(1'000, -1, 0);
  auto all_files = store().recent_file_activities_page(500, -1, 0);
  ASSERT_TRUE(all_flows.ok() && all_files.ok());
  // 30 rows lie within the bound and 3 of them are damaged, which leaves 27. Row 40 is one
  // millisecond too old and is not among them.
  ASSERT_EQ(all_flows->size(), 27u);
  ASSERT_EQ(all_files->size(), 27u);
  std::vector<Uuid> expected_flows, expected_files;
  for (const auto& f : *all_flows) expected_flows.push_back(f.id);
  for (const auto& a : *all_files) expected_files.push_back(a.id);

  // The sizes include 1, where every row becomes the key in turn, and 29, 30 and 31 around the
  // exact number of rows. At -1 a single read returns everything.
  for (int64_t page : {1, 2, 3, 4, 10, 29, 30, 31, 100, -1}) {
    SCOPED_TRACE(page);
    const uint64_t unreadable_before = store().unreadable_records();
    std::vector<Uuid> flows, files;
    // A new cursor starts at the first row, and each read moves it on. The two tables need
    // separate cursors because each one holds a position in its own table.
    RecordPageCursor flow_cursor, file_cursor;
    for (int pages = 0;; ++pages) {
      // Guards against an endless loop when a cursor stands still. The longest correct run is page
      // size 1, with 30 full pages and an empty one, well below 100.
      ASSERT_LT(pages, 100) << "the key never moved on";
      auto read = store().recent_flows_after(1'000, page, flow_cursor);
      ASSERT_TRUE(read.ok()) << read.error().text();
      for (const auto& f : *read) flows.push_back(f.id);
      // The end is judged by the rows the page covered, not by the flows it returned. At page size
      // 1 a damaged row gives an empty result but still counts as one row, so stopping on an empty
      // result would lose everything after it. At size 30 the first page is full, and a second,
      // empty read ends the loop.
      if (page < 0 || flow_cursor.last_page_rows() < static_cast<uint64_t>(page)) break;
    }
    for (int pages = 0;; ++pages) {
      ASSERT_LT(pages, 100) << "the key never moved on";
      auto read = store().recent_file_activities_after(500, page, file_cursor);
      ASSERT_TRUE(read.ok()) << read.error().text();
      for (const auto& a : *read) files.push_back(a.id);
      if (page < 0 || file_cursor.last_page_rows() < static_cast<uint64_t>(page)) break;
    }
    EXPECT_EQ(flows, expected_flows);
    EXPECT_EQ(files, expected_files);
    // Three damaged flows and three damaged activities, each met once whatever the page size. A
    // higher count would mean that a page boundary made some row be read twice.
    EXPECT_EQ(store().unreadable_records() - unreadable_before, 6u);
  }
}

// A foreign or damaged file can hold ids that are not text (a NULL, a number, a blob) beside
// text ones at the same time; the key keeps each exactly as stored, so no row is skipped or
// read twice.
TEST_F(RecordTablesTest, KeyedPagesKeepIdsThatAreNotText) {
  // These two rows disappear with the table dropped below and are not part of the seven counted at
  // the end.
  upsert(flow(1, 1'000));
  upsert(flow(2, 1'000));
  {
    RawDb db(path_);
    db.exec("DROP TABLE network_flows");
    // SQLite allows NULL in a primary key that is not an INTEGER one, and more than once, which is
    // what makes two rows without an id possible here.
    db.exec(
        "CREATE TABLE network_flows(id TEXT PRIMARY KEY, first_seen_unix_ms INTEGER, "
        "last_seen_unix_ms INTEGER, application_id, destination_ip, destination_port, "
        "record_json)");
    // Dropping the table also removed its indexes. This one follows the order of the reads: newest
    // first, then ascending id.
    db.exec("CREATE INDEX restore_order ON network_flows(last_seen_unix_ms DESC, id ASC)");
    // Every row holds the same valid record text, so all of them decode whatever their id column
    // contains. The text is placed between single quotes unescaped, so it must not contain one.
    const std::string json = json_of(flow(9, 1'000));
    // SQLite sorts NULL before text and blobs after it, so the NULL row comes first in this group.
    // A plain "id > NULL" is never true, so a key compared that way would lose every row that
    // follows it.
    for (const char* id : {"NULL", "7", "x'01'", "'b'", "'a'", "'c'"}) {
      db.exec(std::string("INSERT INTO network_flows VALUES (") + id +
              ", 0, 1000, NULL, '10.0.0.1', 443, '" + json + "')");
    }
    // An older row that also has a NULL id: after the group at 1000 is finished, the cursor must
    // still move on to the next time.
    db.exec(
        std::string("INSERT INTO network_flows VALUES (NULL, 0, 999, NULL, '10.0.0.1', 443, '") +
        json + "')");
  }
  for (int64_t page : {1, 2, 4}) {
    SCOPED_TRACE(page);
    RecordPageCursor cursor;
    // Rows are counted rather than compared by id, because the decoded flows are all identical.
    size_t rows = 0;
    for (int pages = 0;; ++pages) {
      ASSERT_LT(pages, 100) << "the key never moved on";
      auto read = store().recent_flows_after(kI64Min, page, cursor);
      ASSERT_TRUE(read.ok()) << read.error().text();
      rows += read->size();
      if (cursor.last_page_rows() < static_cast<uint64_t>(page)) break;
    }
    // Six rows at 1000 and one at 999. Page size 2 reads them as 2, 2, 2 and 1, and page size 4 as
    // 4 and 3.
    EXPECT_EQ(rows, 7u);
  }
}

// The record values a damaged or foreign file can hold where a record text belongs. Only a
// table without TEXT affinity keeps numbers as numbers, so the tests rebuild the table first.
struct DamagedValueCase {
  const char* name;
  // An SQL expression that is placed in the statement without quotes, so 42 arrives as a number
  // and NULL as a real NULL.
  std::string value_sql;
};
// Casting a blob to TEXT changes its type without checking the bytes, which is how text that is
// not valid UTF-8 gets into a column.
const DamagedValueCase kDamagedValues[] = {
    {"integer", "42"},
    {"null", "NULL"},
    {"real", "4.5"},
    {"blob", "x'7b7d'"},
    {"text that is not UTF-8", "CAST(x'7bff7d' AS TEXT)"},
    {"text with a truncated sequence", "CAST(x'7b22e282' AS TEXT)"},
};

// One damaged row in a record table must not lock the user out of every other row: it is
// skipped and counted like a text that does not decode, and the rest of the read goes on.
TEST_F(RecordTablesTest, AStoredValueThatIsNotTextIsSkippedAndCountedInEveryRecordTable) {
  {
    RawDb db(path_);
    db.exec("DROP TABLE network_flows");
    // record_json has no declared type here, so SQLite stores each value with the type it was
    // given. The id remains the primary key, so it still names a single row.
    db.exec(
        "CREATE TABLE network_flows(id TEXT PRIMARY KEY, first_seen_unix_ms INTEGER, "
        "last_seen_unix_ms INTEGER, application_id, destination_ip, destination_port, "
        "record_json)");
    db.exec("DROP TABLE file_activities");
    db.exec(
        "CREATE TABLE file_activities(id TEXT PRIMARY KEY, timestamp_unix_ms INTEGER, "
        "process_instance_id, process_id, record_json)");
    db.exec("DROP TABLE file_flow_correlations");
    db.exec("CREATE TABLE file_flow_correlations(flow_id TEXT PRIMARY KEY, record_json)");
    db.exec("DROP TABLE security_findings");
    db.exec(
        "CREATE TABLE security_findings(id TEXT PRIMARY KEY, rule_id, severity INTEGER, "
        "detected_at_unix_ms INTEGER, application_id, record_json)");
  }
  for (uint8_t n = 1; n <= 3; ++n) {
    upsert(flow(n, 1'000 + n));
    ASSERT_TRUE(store().upsert_file_activity(activity(n, 1'000 + n)).ok());
  }
  ASSERT_TRUE(store().replace_correlations({correlation(1), correlation(2), correlation(3)}).ok());
  ASSERT_TRUE(store()
                  .replace_findings({finding("A|1", core::Severity::kHigh, 10),
                                     finding("B|1", core::Severity::kMedium, 10),
                                     finding("C|1", core::Severity::kLow, 10)})
                  .ok());

  // The store's counter is never reset between cases, so the expected value is a running total: 4
  // after the first case, 8 after the second.
  uint64_t expected_unreadable = 0;
  for (const DamagedValueCase& c : kDamagedValues) {
    SCOPED_TRACE(c.name);
    {
      // In each table the damaged row is the middle one in read order, so the reads must get past
      // it to return the last row.
      RawDb db(path_);
      db.exec("UPDATE network_flows SET record_json = " + c.value_sql + " WHERE id = '" +
              id_text(2) + "'");
      db.exec("UPDATE file_activities SET record_json = " + c.value_sql + " WHERE id = '" +
              id_text(2) + "'");
      db.exec("UPDATE file_flow_correlations SET record_json = " + c.value_sql +
              " WHERE flow_id = '" + id_text(2) + "'");
      db.exec("UPDATE security_findings SET record_json = " + c.value_sql + " WHERE id = 'B|1'");
    }
    auto flows = store().recent_flows_page(kI64Min, -1, 0);
    ASSERT_TRUE(flows.ok()) << flows.error().text();
    ASSERT_EQ(flows->size(), 2u);
    EXPECT_EQ(flows->at(0).id, uuid_n(3));
    EXPECT_EQ(flows->at(1).id, uuid_n(1));
    auto files = store().recent_file_activities_page(kI64Min, -1, 0);
    ASSERT_TRUE(files.ok()) << files.error().text();
    ASSERT_EQ(files->size(), 2u);
    EXPECT_EQ(files->at(0).id, uuid_n(3));
    EXPECT_EQ(files->at(1).id, uuid_n(1));
    // Correlations are ordered by the time of their flow, so 3 comes before 1.
    auto correlations = store().recent_correlations(kI64Min, -1);
    ASSERT_TRUE(correlations.ok()) << correlations.error().text();
    ASSERT_EQ(correlations->size(), 2u);
    EXPECT_EQ(correlations->at(0).flow_id, uuid_n(3));
    EXPECT_EQ(correlations->at(1).flow_id, uuid_n(1));
    auto findings = store().recent_findings(kI64Min, -1);
    ASSERT_TRUE(findings.ok()) << findings.error().text();
    EXPECT_THAT(finding_ids(*findings), ElementsAre("A|1", "C|1"));
    // One damaged row from each of the four reads. Flow 2 is damaged as well, yet the correlation
    // read adds only one, so it does not count the flow's own text again.
    expected_unreadable += 4;
    EXPECT_EQ(store().unreadable_records(), expected_unreadable);

    // All three flows are listed, including the damaged one, because the scan needs only the time
    // and id columns.
    auto ages = store().flow_ages();
    EXPECT_TRUE(ages.ok()) << "the age scan reads no record text";
    EXPECT_EQ(ages->size(), 3u);
  }
}

// The next replacement repairs a damaged finding or correlation row: its stored value equals
// no record's text, so the row is rewritten when its key is still wanted and deleted when not.
TEST_F(RecordTablesTest, AReplacementRewritesOrDeletesADamagedRow) {
  {
    RawDb db(path_);
    db.exec("DROP TABLE security_findings");
    db.exec(
        "CREATE TABLE security_findings(id TEXT PRIMARY KEY, rule_id, severity INTEGER, "
        "detected_at_unix_ms INTEGER, application_id, record_json)");
  }
  const core::SecurityFinding kept = finding("A|1", core::Severity::kHigh, 10);
  const core::SecurityFinding gone = finding("B|1", core::Severity::kLow, 10);
  // Also the record's very bytes stored as a blob: equal bytes are not an equal text.
  std::vector<DamagedValueCase> values(std::begin(kDamagedValues), std::end(kDamagedValues));
  // The expression is evaluated for each row, so each row gets its own text back as a blob. SQLite
  // never treats a blob and a text as equal, even when their bytes match.
  values.push_back({"blob of the record's very text", "CAST(record_json AS BLOB)"});
  for (const DamagedValueCase& c : values) {
    SCOPED_TRACE(c.name);
    // Restores both rows for every case, since the previous pass ended with B deleted.
    ASSERT_TRUE(store().replace_findings({kept, gone}).ok());
    {
      RawDb db(path_);
      // There is no WHERE clause, so both rows are damaged: A, which the next replacement still
      // wants, and B, which it leaves out.
      db.exec("UPDATE security_findings SET record_json = " + c.value_sql);
    }
    Status replaced = store().replace_findings({kept});
    ASSERT_TRUE(replaced.ok()) << replaced.error().text();
    RawDb db(path_);
    // The type is checked too, because the reader returns strings and a blob with the right bytes
    // could look the same as the repaired text.
    EXPECT_EQ(db.rows("SELECT id, record_json, typeof(record_json) FROM security_findings"),
              (std::vector<std::vector<std::string>>{{"A|1", json_of(kept), "text"}}));
  }
}

// The single-row state tables keep their strict read: a value that is not text there means a
// foreign file, and the read fails without counting.
TEST_F(RecordTablesTest, AHostStateValueThatIsNotTextStillFailsTheRead) {
  {
    RawDb db(path_);
    db.exec("DROP TABLE host_state");
    db.exec("CREATE TABLE host_state(id INTEGER PRIMARY KEY, record_json)");
  }
  for (const DamagedValueCase& c : kDamagedValues) {
    SCOPED_TRACE(c.name);
    {
      RawDb db(path_);
      // The state lives in the row with id 1, so each case replaces the value of the one before
      // it.
      db.exec("INSERT OR REPLACE INTO host_state VALUES (1, " + c.value_sql + ")");
    }
    // Unlike text that is valid JSON of the wrong shape, which reads as no state and is counted, a
    // value of the wrong type makes the load itself fail.
    auto state = store().load_host_state();
    ASSERT_FALSE(state.ok());
    EXPECT_THAT(state.error().text(), StartsWith("store.sqlite: SQLite operation failed: "));
    EXPECT_EQ(store().unreadable_records(), 0u);
  }
}

TEST_F(RecordTablesTest, AgeScansListEveryRowOldestFirstWithTiesById) {
  // Written newest first and with the tied ids reversed, so neither insertion order nor id order
  // alone gives the expected list.
  upsert(flow(3, 500));
  upsert(flow(1, 500));
  upsert(flow(2, 100));
  {
    RawDb db(path_);
    db.exec("UPDATE network_flows SET record_json = 'damaged' WHERE id = '" + id_text(1) + "'");
  }
  auto ages = store().flow_ages();
  ASSERT_TRUE(ages.ok());
  // Flow 1 is listed although its record text is damaged, and it precedes flow 3 because both are
  // at 500.
  EXPECT_THAT(*ages, ElementsAre(AgeRow{100, id_text(2)}, AgeRow{500, id_text(1)},
                                 AgeRow{500, id_text(3)}));

  ASSERT_TRUE(store().upsert_file_activity(activity(5, 20)).ok());
  ASSERT_TRUE(store().upsert_file_activity(activity(4, 10)).ok());
  auto file_ages = store().file_activity_ages();
  ASSERT_TRUE(file_ages.ok());
  EXPECT_THAT(*file_ages, ElementsAre(AgeRow{10, id_text(4)}, AgeRow{20, id_text(5)}));
  EXPECT_EQ(store().unreadable_records(), 0u);
}

TEST_F(RecordTablesTest, DeletesCountOnlyRowsThatExistedAndTakeCorrelationsAlong) {
  for (uint8_t n = 1; n <= 3; ++n) upsert(flow(n, 1'000));
  ASSERT_TRUE(store().replace_correlations({correlation(1), correlation(2)}).ok());

  // Id 9 is not stored, and the second mention of id 1 finds its row already gone, so four ids
  // delete two rows.
  auto deleted = store().delete_flows({id_text(1), id_text(9), id_text(2), id_text(1)});
  ASSERT_TRUE(deleted.ok()) << deleted.error().text();
  EXPECT_EQ(*deleted, 2u);
  RawDb db(path_);
  EXPECT_EQ(db.names("SELECT id FROM network_flows"), std::set<std::string>{id_text(3)});
  // No correlation was named in the call. Both went because their flows were deleted.
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM file_flow_correlations"), "0");

  // An empty list succeeds with a count of zero and is not treated as an error.
  auto none = store().delete_flows({});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, 0u);

  ASSERT_TRUE(store().upsert_file_activity(activity(5, 10)).ok());
  auto files = store().delete_file_activities({id_text(5), id_text(6)});
  ASSERT_TRUE(files.ok());
  EXPECT_EQ(*files, 1u);
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM file_activities"), "0");
}

TEST_F(RecordTablesTest, AFailedDeleteLeavesEveryRowInPlace) {
  for (uint8_t n = 1; n <= 3; ++n) upsert(flow(n, 1'000));
  {
    RawDb db(path_);
    // The trigger refuses only flow 3, the last id in the list below. RAISE(ABORT) undoes just the
    // statement that fired it, so rows removed by earlier statements come back only if the whole
    // transaction is rolled back.
    db.exec("CREATE TRIGGER refuse BEFORE DELETE ON network_flows WHEN old.id = '" + id_text(3) +
            "' BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  }
  auto deleted = store().delete_flows({id_text(1), id_text(2), id_text(3)});
  ASSERT_FALSE(deleted.ok());
  EXPECT_EQ(deleted.error().text(), "store.sqlite: SQLite operation failed: refused by test");
  // SQLite reports autocommit as on only when no transaction is open. One left open here would
  // also swallow the store's later writes.
  EXPECT_TRUE(sqlite3_get_autocommit(store().connection())) << "the transaction was rolled back";
  RawDb db(path_);
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM network_flows"), "3");
}

TEST_F(RecordTablesTest, FindingRowsCarryTheirKeyColumnsAndComeBySeverityThenTime) {
  // The rule id column holds the part of the finding id before the bar. Severities are stored as
  // numbers that grow with urgency, from 1 for low to 4 for critical, so descending order puts
  // critical first.
  const std::vector<core::SecurityFinding> findings = {
      finding("NET-PORT-001|a", core::Severity::kLow, 5'000, "bundle:a"),
      finding("APP-SIGN-001|b", core::Severity::kCritical, 1'000),
      finding("NET-UPLOAD-001|c", core::Severity::kHigh, 3'000),
      finding("NET-UPLOAD-001|d", core::Severity::kHigh, 4'000),
      finding("NET-BEACON-001|e", core::Severity::kMedium, 999),
  };
  ASSERT_TRUE(store().replace_findings(findings).ok());
  RawDb db(path_);
  EXPECT_THAT(
      db.rows(
          "SELECT rule_id, severity, detected_at_unix_ms, application_id FROM security_findings "
          "WHERE id = 'NET-PORT-001|a'"),
      ElementsAre(ElementsAre("NET-PORT-001", "1", "5000", "bundle:a")));
  EXPECT_EQ(db.scalar("SELECT severity FROM security_findings WHERE id = 'APP-SIGN-001|b'"), "4");
  EXPECT_EQ(db.scalar("SELECT application_id FROM security_findings WHERE id = 'APP-SIGN-001|b'"),
            "NULL");

  auto all = store().recent_findings(kI64Min, -1);
  ASSERT_TRUE(all.ok());
  // The critical finding leads although it is older than most others, so severity outranks time.
  // Time only decides between the two high ones, where 4000 comes before 3000.
  EXPECT_THAT(finding_ids(*all),
              ElementsAre("APP-SIGN-001|b", "NET-UPLOAD-001|d", "NET-UPLOAD-001|c",
                          "NET-BEACON-001|e", "NET-PORT-001|a"));
  // The bound keeps the critical finding at exactly 1000 and drops the medium one at 999. The
  // limit applies after sorting: the newest two would have been the low finding at 5000 and the
  // high one at 4000.
  auto recent = store().recent_findings(1'000, 2);
  ASSERT_TRUE(recent.ok());
  EXPECT_THAT(finding_ids(*recent), ElementsAre("APP-SIGN-001|b", "NET-UPLOAD-001|d"));
}

TEST_F(RecordTablesTest, ReplacingWithWhatWasJustReadWritesNoRow) {
  ASSERT_TRUE(store()
                  .replace_findings({finding("A|1", core::Severity::kHigh, 10),
                                     finding("B|2", core::Severity::kLow, 20)})
                  .ok());
  // Correlations are returned only when their flow is stored, so without these flows the read
  // below would come back empty.
  for (uint8_t n : {1, 2}) upsert(flow(n, 100));
  ASSERT_TRUE(store().replace_correlations({correlation(1), correlation(2)}).ok());

  // The records make a full trip through decoding here, so the test also requires that encoding
  // them again gives the same bytes.
  auto findings = store().recent_findings(kI64Min, -1);
  auto correlations = store().recent_correlations(kI64Min, -1);
  ASSERT_TRUE(findings.ok() && correlations.ok());
  ASSERT_EQ(findings->size(), 2u);
  ASSERT_EQ(correlations->size(), 2u);

  const int64_t before = writes();
  ASSERT_TRUE(store().replace_findings(*findings).ok());
  ASSERT_TRUE(store().replace_correlations(*correlations).ok());
  // The counter includes updates that store an unchanged value, so equality means that no row was
  // written at all, not merely that the contents stayed the same.
  EXPECT_EQ(writes(), before);
}

TEST_F(RecordTablesTest, ReplacementWritesChangesDeletesWhatIsGoneAndKeepsTheLastOfADuplicate) {
  ASSERT_TRUE(store()
                  .replace_findings({finding("A|1", core::Severity::kHigh, 10),
                                     finding("B|2", core::Severity::kLow, 20),
                                     finding("C|3", core::Severity::kLow, 30)})
                  .ok());
  {
    // Same meaning, different key order: compared by bytes, so it is rewritten.
    RawDb db(path_);
    db.exec("UPDATE security_findings SET record_json = '{\"x\":0}' WHERE id = 'C|3'");
  }
  core::SecurityFinding changed = finding("B|2", core::Severity::kMedium, 25);
  core::SecurityFinding duplicate_first = finding("D|4", core::Severity::kLow, 40);
  core::SecurityFinding duplicate_last = finding("D|4", core::Severity::kCritical, 41);
  // Taken after the setup. The raw edit above went through another connection and does not appear
  // in this counter.
  const int64_t before = writes();
  ASSERT_TRUE(store()
                  .replace_findings({finding("A|1", core::Severity::kHigh, 10), changed,
                                     finding("C|3", core::Severity::kLow, 30), duplicate_first,
                                     duplicate_last})
                  .ok());
  // B rewritten, C rewritten, D written twice; A untouched; nothing deleted.
  EXPECT_EQ(writes() - before, 4);

  RawDb db(path_);
  EXPECT_EQ(db.scalar("SELECT record_json FROM security_findings WHERE id = 'B|2'"),
            json_of(changed));
  EXPECT_EQ(db.scalar("SELECT record_json FROM security_findings WHERE id = 'C|3'"),
            json_of(finding("C|3", core::Severity::kLow, 30)));
  EXPECT_EQ(db.scalar("SELECT record_json FROM security_findings WHERE id = 'D|4'"),
            json_of(duplicate_last));
  // The key columns must come from the last duplicate as well, not only the record text: 4 is
  // critical, while the first one was low.
  EXPECT_EQ(db.scalar("SELECT severity FROM security_findings WHERE id = 'D|4'"), "4");

  // A replacement describes the whole table, so A, C and D are deleted because they are not
  // listed.
  ASSERT_TRUE(store().replace_findings({changed}).ok());
  EXPECT_EQ(db.names("SELECT id FROM security_findings"), std::set<std::string>{"B|2"});
  // An empty list therefore empties the table; it does not mean "nothing to change".
  ASSERT_TRUE(store().replace_findings({}).ok());
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM security_findings"), "0");
}

TEST_F(RecordTablesTest, AFailedReplacementLeavesTheTableAsItWas) {
  ASSERT_TRUE(store()
                  .replace_findings({finding("A|1", core::Severity::kHigh, 10),
                                     finding("B|2", core::Severity::kLow, 20)})
                  .ok());
  struct Case {
    const char* name;
    std::string trigger;
  };
  // One failure while writing and one while deleting, so both kinds of step must be covered by the
  // same transaction.
  const Case cases[] = {
      {"a write fails", "BEFORE INSERT ON security_findings WHEN new.id = 'Z|9'"},
      {"a delete of a vanished key fails",
       "BEFORE DELETE ON security_findings WHEN old.id = 'B|2'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      RawDb db(path_);
      // Triggers are stored in the file, so the one from the previous case has to go before the
      // next is created under the same name.
      db.exec("DROP TRIGGER IF EXISTS refuse");
      db.exec("CREATE TRIGGER refuse " + c.trigger +
              " BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
    }
    // This call needs all three kinds of work: A is changed, Z is new, and B is missing and so
    // must be deleted.
    Status replaced = store().replace_findings(
        {finding("A|1", core::Severity::kLow, 11), finding("Z|9", core::Severity::kLow, 5)});
    ASSERT_FALSE(replaced.ok());
    EXPECT_EQ(replaced.error().text(), "store.sqlite: SQLite operation failed: refused by test");
    RawDb db(path_);
    EXPECT_EQ(db.names("SELECT id FROM security_findings"), (std::set<std::string>{"A|1", "B|2"}));
    // 3 is the original high severity. A is listed before Z with a new value, so finding the old
    // one shows that changes made before the failure are undone too.
    EXPECT_EQ(db.scalar("SELECT severity FROM security_findings WHERE id = 'A|1'"), "3");
  }
}

TEST_F(RecordTablesTest, CorrelationsComeWithTheirStoredRecentFlowsNewestFirst) {
  // With a bound of 100, flow 1 lies exactly on it and stays, while flow 3 at 50 is too old.
  upsert(flow(1, 100));
  upsert(flow(2, 300));
  upsert(flow(3, 50));
  // Flow 4 is not stored, so its correlation is never returned.
  ASSERT_TRUE(
      store()
          .replace_correlations({correlation(1), correlation(2), correlation(3), correlation(4)})
          .ok());
  RawDb db(path_);
  // All four rows are stored, including the one without a flow. It is the read that leaves it out,
  // not the write.
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM file_flow_correlations"), "4");

  auto recent = store().recent_correlations(100, -1);
  ASSERT_TRUE(recent.ok());
  ASSERT_EQ(recent->size(), 2u);
  EXPECT_EQ(recent->at(0), correlation(2));
  EXPECT_EQ(recent->at(1), correlation(1));
  // The limit applies after sorting by flow time, so the one row returned belongs to flow 2 at
  // 300.
  auto limited = store().recent_correlations(kI64Min, 1);
  ASSERT_TRUE(limited.ok());
  ASSERT_EQ(limited->size(), 1u);
  EXPECT_EQ(limited->at(0).flow_id, uuid_n(2));
}

TEST_F(RecordTablesTest, DecisionRecordsReadEmptyFromAFreshFileAndFailWhenDamaged) {
  auto settings = store().load_rule_settings();
  auto enforcement = store().load_enforcement_state();
  auto trust = store().load_trust_state();
  ASSERT_TRUE(settings.ok() && enforcement.ok() && trust.ok());
  // A file in which nothing has been saved gives default values and no error, so callers need no
  // special case for the first start.
  EXPECT_EQ(*settings, core::RuleSettings{});
  EXPECT_EQ(*enforcement, core::EnforcementState{});
  EXPECT_EQ(*trust, core::TrustState{});

  core::RuleSettings saved;
  // Each saved record differs from its default, so the comparisons after loading cannot pass on
  // values that were never stored.
  saved.rules["NET-PORT-001"].enabled = false;
  ASSERT_TRUE(store().save_rule_settings(saved).ok());
  core::EnforcementState blocked;
  blocked.blocked_programs.emplace_back().executable_path = "/Applications/X.app/Contents/MacOS/X";
  ASSERT_TRUE(store().save_enforcement_state(blocked).ok());
  core::TrustState trusted;
  trusted.behaviors.push_back(
      {.rule_id = "APP-SIGN-001", .subject = {"/opt/x", "unsigned"}, .trusted_at_unix_ms = 7});
  ASSERT_TRUE(store().save_trust_state(trusted).ok());
  EXPECT_EQ(*store().load_rule_settings(), saved);
  EXPECT_EQ(*store().load_enforcement_state(), blocked);
  EXPECT_EQ(*store().load_trust_state(), trusted);

  const char* tables[] = {"rule_settings", "enforcement_state", "trust_state"};
  {
    RawDb db(path_);
    // The text written is JSON that breaks off in the middle, so parsing it fails. Each table
    // holds a single row, so the update needs no WHERE clause.
    for (const char* table : tables)
      db.exec(std::string("UPDATE ") + table + " SET record_json = '[1,'");
  }
  const std::optional<Error> failures[] = {error_of(store().load_rule_settings()),
                                           error_of(store().load_enforcement_state()),
                                           error_of(store().load_trust_state())};
  for (const std::optional<Error>& failure : failures) {
    ASSERT_TRUE(failure.has_value());
    EXPECT_THAT(failure->text(),
                StartsWith("store.encoding: stored data could not be encoded or decoded: "));
    // The message must name the position of the parse error. The column is left open, so the test
    // does not depend on where exactly the parser gives up.
    EXPECT_THAT(failure->message, ::testing::HasSubstr(" at line 1 column "));
  }
  EXPECT_EQ(store().unreadable_records(), 0u) << "decision records are never skipped";
}

TEST_F(RecordTablesTest, ADamagedHostStateReadsAsNoneAndIsCounted) {
  // The load succeeds with an empty optional, which keeps "nothing saved yet" apart from a failed
  // read.
  auto fresh = store().load_host_state();
  ASSERT_TRUE(fresh.ok());
  EXPECT_FALSE(fresh->has_value());

  core::HostState state;
  state.unavailable[core::InventorySection::kProcesses] = {core::InventoryStatus::kPermissionDenied,
                                                           "no access"};
  ASSERT_TRUE(store().save_host_state(state).ok());
  auto loaded = store().load_host_state();
  ASSERT_TRUE(loaded.ok() && loaded->has_value());
  EXPECT_EQ(**loaded, state);

  {
    RawDb db(path_);
    // Valid JSON text, but with a number where the record expects something else, so the failure
    // comes from decoding and not from the stored type.
    db.exec("UPDATE host_state SET record_json = '{\"inventories\":7}' WHERE id = 1");
  }
  auto damaged = store().load_host_state();
  ASSERT_TRUE(damaged.ok());
  EXPECT_FALSE(damaged->has_value());
  // The result looks the same as that of a fresh file, so this counter is what tells damage apart
  // from a state that was never saved.
  EXPECT_EQ(store().unreadable_records(), 1u);
}

}  // namespace
}  // namespace velk::store
