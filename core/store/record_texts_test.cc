// The undecoded list reads (visit_recent_*): the same rows in the same order as the decoding
// reads, each with its row id and stored text, damaged rows skipped and counted. Findings are
// taken in two steps (row ids in order, then each text), which must not change their order,
// ties included.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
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
#include "core/records/json_reader.h"
#include "core/store/sqlite_store.h"
#include "core/store/test_raw_db.h"
#include "core/store/test_records.h"
#include "core/store/test_temp_dir.h"

namespace velk::store {
namespace {

using ::testing::ElementsAre;
using velk::testing::RawDb;
using namespace velk::store::testing;

constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();

struct Visited {
  int64_t row_id;
  std::string text;
};

using Visit = Status (SqliteStore::*)(int64_t, int64_t, const SqliteStore::RecordTextVisitor&,
                                      SqliteStore::TextCheck);

class RecordTextsTest : public ::testing::Test {
 protected:
  RecordTextsTest() {
    auto opened = SqliteStore::open(path_);
    EXPECT_TRUE(opened.ok()) << opened.error().text();
    store_.emplace(std::move(opened).value());
  }

  SqliteStore& store() { return *store_; }

  // Every row a visit reads; the visitor refuses the texts in `refuse`.
  std::vector<Visited> visit(Visit which, int64_t since, int64_t limit,
                             const std::vector<std::string>& refuse = {},
                             SqliteStore::TextCheck check = SqliteStore::TextCheck::kUtf8) {
    std::vector<Visited> seen;
    const auto read_row = [&](int64_t row_id, std::string_view text) {
      seen.push_back({row_id, std::string(text)});
      return std::find(refuse.begin(), refuse.end(), text) == refuse.end();
    };
    Status status = (store().*which)(since, limit, read_row, check);
    EXPECT_TRUE(status.ok()) << status.error().text();
    return seen;
  }

  // The record each visited text decodes to, in visit order.
  template <class Record>
  std::vector<Record> decoded(const std::vector<Visited>& seen) {
    std::vector<Record> records;
    for (const Visited& v : seen) {
      Record record;
      EXPECT_TRUE(records::read_record_json_into<Record>(v.text, record).ok()) << v.text;
      records.push_back(std::move(record));
    }
    return records;
  }

  // The row id the table holds for the row whose key column is `key`.
  int64_t row_id_of(const std::string& table, const std::string& key_column,
                    const std::string& key) {
    RawDb db(path_);
    return std::stoll(
        db.scalar("SELECT rowid FROM " + table + " WHERE " + key_column + " = '" + key + "'"));
  }

  velk::testing::TempDir dir_;
  std::string path_ = dir_.file("core.sqlite");
  std::optional<SqliteStore> store_;
};

TEST_F(RecordTextsTest, FindingsComeInTheDecodingReadsOrderTiesIncluded) {
  // Written in an order unlike the list's, with ties on severity and time, so neither the row
  // order nor a stable sort of it gives the list by accident.
  const std::vector<core::SecurityFinding> findings = {
      finding("R-001|m", core::Severity::kMedium, 2'000),
      finding("R-001|a", core::Severity::kLow, 5'000),
      finding("R-002|t1", core::Severity::kHigh, 3'000),
      finding("R-003|c", core::Severity::kCritical, 1'000),
      finding("R-002|t0", core::Severity::kHigh, 3'000),
      finding("R-002|t2", core::Severity::kHigh, 3'000),
      finding("R-004|old", core::Severity::kCritical, 10),
      finding("R-001|n", core::Severity::kMedium, 2'000),
      finding("R-002|u", core::Severity::kHigh, 4'000),
  };
  ASSERT_TRUE(store().replace_findings(findings).ok());

  struct Case {
    const char* name;
    int64_t since;
    int64_t limit;
  };
  for (const Case& c : {Case{"all", kI64Min, -1}, Case{"since 1000", 1'000, -1},
                        Case{"limit 4", kI64Min, 4}, Case{"since and limit", 2'000, 3},
                        Case{"limit 0", kI64Min, 0}, Case{"none recent enough", 6'000, -1}}) {
    SCOPED_TRACE(c.name);
    auto expected = store().recent_findings(c.since, c.limit);
    ASSERT_TRUE(expected.ok());
    const std::vector<Visited> seen = visit(&SqliteStore::visit_recent_findings, c.since, c.limit);
    EXPECT_EQ(decoded<core::SecurityFinding>(seen), *expected);
    for (const Visited& v : seen) {
      const auto record = decoded<core::SecurityFinding>({v}).front();
      EXPECT_EQ(v.row_id, row_id_of("security_findings", "id", record.id));
    }
  }
  EXPECT_EQ(store().unreadable_records(), 0u);
}

// Correlations are read by one of two plans, by whether they all fit in the limit: both give
// the same rows in the same order, flows seen at one time by their ids.
TEST_F(RecordTextsTest, CorrelationsReadTheSameWhetherTheyFitInTheLimitOrNot) {
  std::vector<core::FileFlowCorrelation> correlations;
  for (uint8_t n = 1; n <= 6; ++n) {
    ASSERT_TRUE(store().upsert_flow(flow(n, n <= 3 ? 500 : 100 * n)).ok());
    ASSERT_TRUE(store().upsert_flow(flow(static_cast<uint8_t>(n + 10), 300)).ok());
    if (n % 2 == 0 || n <= 3) correlations.push_back(correlation(n));
  }
  ASSERT_TRUE(store().replace_correlations(correlations).ok());
  const auto texts = [&](int64_t since, int64_t limit) {
    std::vector<std::string> out;
    for (const Visited& v : visit(&SqliteStore::visit_recent_correlations, since, limit))
      out.push_back(v.text);
    return out;
  };
  const std::vector<std::string> all = texts(kI64Min, -1);
  ASSERT_EQ(all.size(), 5u);
  auto decoded_all = store().recent_correlations(kI64Min, -1);
  ASSERT_TRUE(decoded_all.ok());
  std::vector<Uuid> order;
  for (const core::FileFlowCorrelation& c : *decoded_all) order.push_back(c.flow_id);
  // Flow 6 is the newest; flows 1, 2 and 3 share the next time (by id); then flow 4.
  EXPECT_THAT(order, ElementsAre(uuid_n(6), uuid_n(1), uuid_n(2), uuid_n(3), uuid_n(4)));
  for (int64_t limit = 1; limit <= 6; ++limit) {
    SCOPED_TRACE(limit);
    const std::vector<std::string> expected(all.begin(), all.begin() + std::min<int64_t>(limit, 5));
    EXPECT_EQ(texts(kI64Min, limit), expected);
  }
  EXPECT_EQ(texts(450, 2), std::vector<std::string>(all.begin(), all.begin() + 2));
  EXPECT_EQ(texts(450, 10), std::vector<std::string>(all.begin(), all.begin() + 4));
  EXPECT_EQ(texts(kI64Min, std::numeric_limits<int64_t>::max()), all);
}

// Each list: the visits see what the decoding read returns, in its order, with each row's own
// row id; a damaged row (not text, or not UTF-8) and a row the visitor refuses are skipped and
// counted once the read has succeeded.
TEST_F(RecordTextsTest, EveryListVisitsTheDecodingReadsRowsAndCountsWhatItSkips) {
  for (uint8_t n = 1; n <= 4; ++n) {
    ASSERT_TRUE(store().upsert_flow(flow(n, 100 * n)).ok());
    ASSERT_TRUE(store().upsert_file_activity(activity(n, 100 * n)).ok());
  }
  ASSERT_TRUE(store()
                  .replace_correlations({correlation(1), correlation(2), correlation(3),
                                         correlation(4), correlation(9)})
                  .ok());
  ASSERT_TRUE(store()
                  .replace_findings({finding("R|1", core::Severity::kLow, 100),
                                     finding("R|2", core::Severity::kHigh, 200),
                                     finding("R|3", core::Severity::kHigh, 300),
                                     finding("R|4", core::Severity::kMedium, 400)})
                  .ok());

  struct Case {
    const char* name;
    Visit visit;
    // Turns the list's second row's record into a blob and its third's into text that is not
    // UTF-8.
    std::string damage;
  };
  const Case cases[] = {
      {"flows", &SqliteStore::visit_recent_flows,
       "UPDATE network_flows SET record_json = CAST(record_json AS BLOB) WHERE last_seen_unix_ms "
       "= 200; UPDATE network_flows SET record_json = CAST(X'7B22FF7D' AS TEXT) WHERE "
       "last_seen_unix_ms = 300"},
      {"file activities", &SqliteStore::visit_recent_file_activities,
       "UPDATE file_activities SET record_json = CAST(record_json AS BLOB) WHERE "
       "timestamp_unix_ms = 200; UPDATE file_activities SET record_json = CAST(X'7B22FF7D' AS "
       "TEXT) WHERE "
       "timestamp_unix_ms = 300"},
      {"correlations", &SqliteStore::visit_recent_correlations,
       "UPDATE file_flow_correlations SET record_json = CAST(record_json AS BLOB) WHERE flow_id = "
       "'" +
           format_uuid(uuid_n(2)) +
           "'; UPDATE file_flow_correlations SET record_json = CAST(X'7B22FF7D' AS TEXT) WHERE "
           "flow_id = '" +
           format_uuid(uuid_n(3)) + "'"},
      {"findings", &SqliteStore::visit_recent_findings,
       "UPDATE security_findings SET record_json = CAST(record_json AS BLOB) WHERE id = 'R|2'; "
       "UPDATE security_findings SET record_json = CAST(X'7B22FF7D' AS TEXT) WHERE id = 'R|4'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Visited> whole = visit(c.visit, kI64Min, -1);
    ASSERT_EQ(whole.size(), 4u);
    EXPECT_EQ(visit(c.visit, 200, 2).size(), 2u);
    EXPECT_EQ(visit(c.visit, 5'000, -1).size(), 0u);
    EXPECT_EQ(store().unreadable_records(), 0u);

    // The visitor refusing a row counts it, exactly as a text that does not decode.
    visit(c.visit, kI64Min, -1, {whole[1].text});
    EXPECT_EQ(store().unreadable_records(), 1u);

    RawDb(path_).exec(c.damage);
    const std::vector<Visited> left = visit(c.visit, kI64Min, -1);
    EXPECT_EQ(store().unreadable_records(), 3u);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].row_id, whole[0].row_id);
    EXPECT_EQ(left[0].text, whole[0].text);
    EXPECT_EQ(left[1].row_id, whole[3].row_id);
    EXPECT_EQ(left[1].text, whole[3].text);

    // Left to the visitor, the text that is not UTF-8 reaches it as stored; the blob is still
    // skipped and counted by the store.
    const std::vector<Visited> unchecked =
        visit(c.visit, kI64Min, -1, {}, SqliteStore::TextCheck::kByVisitor);
    EXPECT_EQ(store().unreadable_records(), 4u);
    std::vector<std::string> texts;
    for (const Visited& v : unchecked) texts.push_back(v.text);
    EXPECT_THAT(texts, ElementsAre(whole[0].text, "{\"\xff}", whole[3].text));

    // A fresh store for the next list: its count starts at zero.
    store_.reset();
    auto reopened = SqliteStore::open(path_);
    ASSERT_TRUE(reopened.ok());
    store_.emplace(std::move(reopened).value());
  }
}

}  // namespace
}  // namespace velk::store
