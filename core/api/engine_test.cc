/*
 * Checks the engine's bookkeeping on a real SQLite store in a temporary directory: starting
 * values, rejection counting, the refresh clock and changes of the database limit. States come
 * from new_state without a throttle, so refreshes run at once, and the tests then read or preset
 * the bookkeeping fields directly. Times are small made-up numbers, which makes it visible which
 * clock each value came from.
 */
#include "core/api/engine.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/store/sqlite_store.h"
#include "core/store/test_temp_dir.h"

namespace velk::api {
namespace {

constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();

class EngineTest : public ::testing::Test {
 protected:
  // EXPECT is used because gtest's ASSERT macros return without a value and so compile only in
  // void functions.
  CoreState new_state() {
    auto store = store::SqliteStore::open(dir_.file("core.sqlite"));
    EXPECT_TRUE(store.ok()) << store.error().text();
    return engine_new(std::move(store).value(), kRetentionMs);
  }

  // gtest builds a new fixture for each test, so tests share no database file. States are locals
  // of the test body and are destroyed before this directory is.
  velk::testing::TempDir dir_;
};

TEST_F(EngineTest, NewStateStartsEmptyWithDefaultLimits) {
  CoreState state = new_state();
  EXPECT_EQ(state.bookkeeping.retention_ms, 86'400'000);
  EXPECT_EQ(state.bookkeeping.limits.max_flows, 250'000u);
  EXPECT_EQ(state.bookkeeping.limits.max_file_activities, 250'000u);
  EXPECT_EQ(state.bookkeeping.limits.database_limit_bytes, 52'428'800u);
  EXPECT_FALSE(state.bookkeeping.throttle.has_value());
  // Tests presence, not value: a recorded time of 0 would count as set and fail here.
  EXPECT_FALSE(state.bookkeeping.now_unix_ms || state.bookkeeping.last_refresh_unix_ms ||
               state.bookkeeping.last_findings_evaluation_unix_ms ||
               state.bookkeeping.last_eviction_unix_ms ||
               state.bookkeeping.last_compaction_unix_ms ||
               state.bookkeeping.eviction_stalled_at_bytes);
  EXPECT_EQ(state.bookkeeping.clock_high_water_unix_ms, 0);
  EXPECT_FALSE(state.bookkeeping.ready || state.bookkeeping.paused ||
               state.bookkeeping.findings_pending);
  EXPECT_EQ(state.bookkeeping.diagnostics.rejected_observations, 0u);
  EXPECT_TRUE(state.bookkeeping.diagnostics.rejections.empty());
  EXPECT_EQ(state.store->unreadable_records(), 0u);
}

// The times 10 to 15 are distinct, so the last one shows which call set last_rejected_unix_ms. One
// code comes twice, so six calls must leave five entries.
TEST_F(EngineTest, RejectionsAreCountedPerFullCodeInByteOrder) {
  CoreState state = new_state();
  const std::vector<std::pair<std::string, int64_t>> rejections = {
      {"schema.missing_field:network.destination", 10},
      {"schema.missing_field:process.application", 11},
      {"schema.missing_field:network.destination", 12},
      {"ffi.empty_input", 13},
      {"schema.\xC3\xA9", 14},  // above every ASCII byte
      {"Schema.upper", 15},     // below every lower-case byte
  };
  for (const auto& [code, now] : rejections) engine_record_rejection(state, code, now);

  const IngestDiagnosticsState& d = state.bookkeeping.diagnostics;
  EXPECT_EQ(d.rejected_observations, 6u);
  EXPECT_EQ(d.last_rejected_unix_ms, 15);
  // Copied to a vector so that the comparison covers the map's iteration order too. 'S' (0x53)
  // sorts before 'f' (0x66) and 's' (0x73); after the shared "schema." the byte 0xC3 sorts after
  // 'm' (0x6D), which holds only when bytes compare as unsigned.
  std::vector<std::pair<std::string, uint64_t>> entries(d.rejections.begin(), d.rejections.end());
  const std::vector<std::pair<std::string, uint64_t>> expected = {
      {"Schema.upper", 1},
      {"ffi.empty_input", 1},
      {"schema.missing_field:network.destination", 2},
      {"schema.missing_field:process.application", 1},
      {"schema.\xC3\xA9", 1},
  };
  EXPECT_EQ(entries, expected);
}

// Both counters start one below the maximum: the first call reaches it and the next two must stay
// there instead of wrapping to 0. The time is still overwritten each call, ending at 2.
TEST_F(EngineTest, RejectionCountersSaturate) {
  CoreState state = new_state();
  state.bookkeeping.diagnostics.rejected_observations = kU64Max - 1;
  state.bookkeeping.diagnostics.rejections["schema.too_large"] = kU64Max - 1;
  for (int i = 0; i < 3; ++i) engine_record_rejection(state, "schema.too_large", i);
  EXPECT_EQ(state.bookkeeping.diagnostics.rejected_observations, kU64Max);
  EXPECT_EQ(state.bookkeeping.diagnostics.rejections.at("schema.too_large"), kU64Max);
  EXPECT_EQ(state.bookkeeping.diagnostics.last_rejected_unix_ms, 2);
}

TEST_F(EngineTest, RefreshMovesTheClockForwardOnly) {
  CoreState state = new_state();
  ASSERT_TRUE(engine_refresh(state, 5'000).ok());
  EXPECT_EQ(state.bookkeeping.last_refresh_unix_ms, 5'000);
  EXPECT_EQ(state.bookkeeping.clock_high_water_unix_ms, 5'000);

  // An earlier time never lowers the high-water mark.
  ASSERT_TRUE(engine_refresh(state, 4'000).ok());
  EXPECT_EQ(state.bookkeeping.clock_high_water_unix_ms, 5'000);
  EXPECT_EQ(state.bookkeeping.last_refresh_unix_ms, 4'000);

  // Once a call has set the engine's time, the refresh is recorded at that time.
  state.bookkeeping.now_unix_ms = 9'000;
  // The two clocks part here: the high-water mark takes the argument, max(5,000, 7,000), while the
  // refresh time takes now_unix_ms, which refresh_when_due also prefers when it measures the
  // interval.
  ASSERT_TRUE(engine_refresh(state, 7'000).ok());
  EXPECT_EQ(state.bookkeeping.last_refresh_unix_ms, 9'000);
  EXPECT_EQ(state.bookkeeping.clock_high_water_unix_ms, 7'000);
}

TEST_F(EngineTest, DatabaseLimitChanges) {
  constexpr uint64_t kDefault = 52'428'800;
  struct Case {
    const char* name;
    bool ready;
    uint64_t limit;
    const char* error_code;  // nullptr: succeeds
    uint64_t limit_after;
    std::optional<int64_t> now_after;
  };
  // The refused limits lie one byte outside each end of the range, and the ends themselves are
  // accepted. A refusal returns before the call time is stored, hence nullopt instead of 77.
  const Case cases[] = {
      {"below the range", true, 10'485'759, "core.invalid_storage_limit", kDefault, std::nullopt},
      {"above the range", true, 2'147'483'649, "core.invalid_storage_limit", kDefault,
       std::nullopt},
      {"raised while ready", true, 2'147'483'648, nullptr, 2'147'483'648, 77},
      {"same while ready", true, kDefault, nullptr, kDefault, 77},
      {"lowered before the first evaluation", false, 10'485'760, nullptr, 10'485'760, 77},
      // Lowering on a ready engine shrinks the store to fit; an empty one already does.
      {"lowered while ready", true, 10'485'760, nullptr, 10'485'760, 77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case reopens the same file with fresh bookkeeping, so the limit is back at the default
    // whatever the previous case set.
    CoreState state = new_state();
    state.bookkeeping.ready = c.ready;
    Status status = engine_set_database_limit(state, c.limit, 77);
    if (c.error_code == nullptr) {
      EXPECT_TRUE(status.ok()) << status.error().text();
    } else {
      // ASSERT stops here when the call succeeded, since there would be no error to read on the
      // next line.
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error().code, c.error_code);
    }
    EXPECT_EQ(state.bookkeeping.limits.database_limit_bytes, c.limit_after);
    EXPECT_EQ(state.bookkeeping.now_unix_ms, c.now_after);
  }
}

}  // namespace
}  // namespace velk::api
