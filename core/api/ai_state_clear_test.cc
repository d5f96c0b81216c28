// Clearing local data reads the AI state first, as every AI call does.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "core/api/test_core_calls.h"
#include "core/store/sqlite_store.h"
#include "core/store/test_raw_db.h"

namespace velk::api {
namespace {

using testing::CoreCallsTest;
using testing::kNow;
using velk::testing::RawDb;

class AiStateClearTest : public CoreCallsTest {
 protected:
  // Returns the error text, empty on success, and checks that the returned flag agrees with it.
  // The text is copied before the C string is freed.
  static std::string clear(CoreHandle handle) {
    char* error = nullptr;
    const bool ok = velk_core_clear(handle, &error);
    std::string text = error ? error : "";
    velk_core_string_free(error);
    EXPECT_EQ(ok, text.empty());
    return text;
  }
  // Counts through a separate raw connection, so the result shows what the database file holds,
  // not what the core reports.
  std::string flows() { return RawDb(path()).scalar("SELECT COUNT(*) FROM network_flows"); }
};

TEST_F(AiStateClearTest, UnreadableAiTablesFailTheClearBeforeAnythingIsDeleted) {
  CoreHandle handle = create();
  ingest(handle, testing::unsigned_flow(kNow, 1));
  ASSERT_EQ(flows(), "1");
  // The record goes in as a blob, not as text, which makes reading the table fail as a whole.
  RawDb(path()).exec("INSERT INTO ai_candidates(id, record_json) VALUES ('c', x'7b7d')");
  EXPECT_THAT(clear(handle), ::testing::StartsWith("store.sqlite: "));
  EXPECT_EQ(flows(), "1");
  EXPECT_EQ(RawDb(path()).scalar("SELECT COUNT(*) FROM ai_candidates"), "1");
}

TEST_F(AiStateClearTest, DamagedAiRowsAreCountedAndCleared) {
  CoreHandle handle = create();
  ingest(handle, testing::unsigned_flow(kNow, 1));
  // This row is text and valid JSON, but its id is a number. Such a row is skipped and counted,
  // and the clear goes on.
  RawDb(path()).exec("INSERT INTO ai_audits(id, record_json) VALUES ('a', '{\"id\":1}')");
  const uint64_t before = handle->state.store->unreadable_records();
  EXPECT_EQ(clear(handle), "");
  EXPECT_EQ(handle->state.store->unreadable_records(), before + 1);
  EXPECT_EQ(flows(), "0");
  EXPECT_EQ(RawDb(path()).scalar("SELECT COUNT(*) FROM ai_audits"), "0");
}

}  // namespace
}  // namespace velk::api
