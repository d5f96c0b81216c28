// The shared read and replace mechanisms on a plain keyed table, with a record type whose
// writer can fail, as the AI records' can.

#include "core/store/record_io.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

#include "core/base/error_codes.h"
#include "core/store/test_raw_db.h"
#include "core/store/test_temp_dir.h"

namespace velk::store {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using velk::testing::RawDb;

// A record whose writer refuses an empty body.
struct Note {
  std::string id;
  std::string body;

  // Refuses before touching `out`. The id and body go in unescaped, so test values must hold no
  // quotes or backslashes.
  Status serialize(std::string& out) const {
    if (body.empty()) return Error{"record.write", "empty body"};
    out = "{\"id\":\"" + id + "\",\"body\":\"" + body + "\"}";
    return Status::Ok();
  }
};

std::string note_key(const Note& note) { return note.id; }

// Gives each test its own store in a temporary directory; tests also open the same path with RawDb
// to look at or damage rows apart from the store's connection. The member order matters: path_ is
// built from dir_, and store_, declared last, is destroyed first, so it is gone before the
// directory object is.
class RecordIoTest : public ::testing::Test {
 protected:
  RecordIoTest() {
    auto opened = SqliteStore::open(path_);
    EXPECT_TRUE(opened.ok()) << opened.error().text();
    store_.emplace(std::move(opened).value());
  }
  sqlite3* db() { return store_->connection(); }
  // The count covers rows changed through this connection since it was opened, so only the
  // difference between two readings tells anything, and changes made through RawDb do not show in
  // it.
  int64_t writes() { return sqlite3_total_changes64(db()); }

  velk::testing::TempDir dir_;
  std::string path_ = dir_.file("core.sqlite");
  std::optional<SqliteStore> store_;
};

TEST_F(RecordIoTest, PlainReplacementMakesTheTableHoldTheListByDifference) {
  ASSERT_TRUE(
      store_replace_records(db(), "ai_pending", std::vector<Note>{{"a", "1"}, {"b", "2"}}, note_key)
          .ok());
  RawDb raw(path_);
  EXPECT_THAT(raw.rows("SELECT id, record_json FROM ai_pending ORDER BY id"),
              ElementsAre(ElementsAre("a", R"({"id":"a","body":"1"})"),
                          ElementsAre("b", R"({"id":"b","body":"2"})")));

  const int64_t before = writes();
  // Records are matched by key and not by position, so both are found unchanged, no key is gone,
  // and neither the write nor the delete is stepped.
  ASSERT_TRUE(
      store_replace_records(db(), "ai_pending", std::vector<Note>{{"b", "2"}, {"a", "1"}}, note_key)
          .ok());
  EXPECT_EQ(writes(), before) << "an unchanged list writes nothing, whatever its order";

  // Covers the three kinds of difference in one call: c is new and inserted, a is stored with body
  // 1 and rewritten with 9, and b is in no record and deleted.
  ASSERT_TRUE(
      store_replace_records(db(), "ai_pending", std::vector<Note>{{"c", "3"}, {"a", "9"}}, note_key)
          .ok());
  auto keyed = store_load_keyed_records(db(), "ai_pending", "id");
  ASSERT_TRUE(keyed.ok());
  EXPECT_THAT(*keyed,
              UnorderedElementsAre(
                  std::pair<const std::string, std::string>{"a", R"({"id":"a","body":"9"})"},
                  std::pair<const std::string, std::string>{"c", R"({"id":"c","body":"3"})"}));
}

TEST_F(RecordIoTest, ARecordThatCannotBeWrittenStopsTheReplacementWithAnEncodingError) {
  // Runs outside the transaction below, so this row is already committed when the second
  // replacement fails.
  ASSERT_TRUE(
      store_replace_records(db(), "ai_pending", std::vector<Note>{{"a", "1"}}, note_key).ok());
  // All records are serialized before the table is compared or written, so the empty body of c
  // stops the call while b is still unwritten.
  Status status = in_deferred_transaction(db(), [&] {
    return store_replace_records(db(), "ai_pending", std::vector<Note>{{"b", "2"}, {"c", ""}},
                                 note_key);
  });
  ASSERT_FALSE(status.ok());
  // The writer's own code, "record.write", is replaced by "store.encoding"; only its message is
  // carried on, at the end of the text.
  EXPECT_EQ(status.error().text(),
            "store.encoding: stored data could not be encoded or decoded: empty body");
  RawDb raw(path_);
  EXPECT_EQ(raw.names("SELECT id FROM ai_pending"), std::set<std::string>{"a"}) << "rolled back";
}

TEST_F(RecordIoTest, KeyedReadsRefuseKeysThatAreNotTextAndHoldDamagedRecordsAsEmpty) {
  RawDb raw(path_);
  raw.exec("INSERT INTO ai_audits(id, record_json) VALUES (7, '{}')");
  auto keyed = store_load_keyed_records(db(), "ai_audits", "id");
  // The column affinity turns 7 into '7', so it reads; a real integer needs a cast.
  ASSERT_TRUE(keyed.ok());
  EXPECT_EQ(*keyed, (KeyedRecords{{"7", "{}"}}));
  // A damaged record value equals no record's text, so a replacement rewrites or deletes it
  // instead of failing on it for ever.
  raw.exec("UPDATE ai_audits SET record_json = CAST(x'00ff' AS BLOB)");
  // Text affinity does not convert a blob, so the value keeps its blob type and the lenient reader
  // gives nothing for it, which the map holds as the empty text.
  auto damaged = store_load_keyed_records(db(), "ai_audits", "id");
  ASSERT_TRUE(damaged.ok()) << damaged.error().text();
  EXPECT_EQ(*damaged, (KeyedRecords{{"7", ""}}));
  // x'37' is the byte of the character 7, so the key's bytes are the same as before and only its
  // storage type differs. The record is set back to text so that the key alone can fail the read.
  raw.exec("UPDATE ai_audits SET id = CAST(x'37' AS BLOB), record_json = '{}'");
  auto bad_key = store_load_keyed_records(db(), "ai_audits", "id");
  ASSERT_FALSE(bad_key.ok());
  EXPECT_EQ(bad_key.error().code, "store.sqlite");
}

TEST_F(RecordIoTest, OnlyPlainNamesBecomePartOfAStatement) {
  struct Case {
    const char* name;
    bool plain;
  };
  const Case cases[] = {{"ai_pending", true},  {"flow_id", true},
                        {"t2", true},          {"", false},
                        {"2t", false},         {"Ai_pending", false},
                        {"ai pending", false}, {"ai_pending; DROP TABLE ai_audits", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_plain_identifier(c.name), c.plain);
  }
  auto refused = store_load_keyed_records(db(), "ai_audits; DROP TABLE ai_pending", "id");
  ASSERT_FALSE(refused.ok());
  // The spaces and '=' fail the name check, so no DELETE is prepared with this condition in it.
  Status deleted = store_delete_by_key(db(), "ai_pending", "id = id OR 1", {"x"});
  ASSERT_FALSE(deleted.ok());
  RawDb raw(path_);
  // Both tables still being listed shows that the DROP in the refused name never ran.
  EXPECT_EQ(
      raw.scalar("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('ai_pending', 'ai_audits')"),
      "2");
}

}  // namespace
}  // namespace velk::store
