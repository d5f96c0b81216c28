#include "platform/log/summary_log.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/log/capturing_log_sink.h"

namespace velk::platform {
namespace {

using namespace std::chrono_literals;

class SummaryLogTest : public testing::Test {
 protected:
  void SetUp() override { set_log_sink(capture_); }
  void TearDown() override { set_log_sink(nullptr); }

  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const LogRecord& record : capture_->records()) {
      EXPECT_EQ(record.level, LogLevel::kWarning);
      out.push_back(record.message.full);
    }
    return out;
  }

  std::shared_ptr<CapturingLogSink> capture_ = std::make_shared<CapturingLogSink>();
  SummaryLog log_{Logger("org.velk", "Test"),
                  LogLevel::kWarning,
                  {"Dropped %{public}ld more event (%{public}ld in all)",
                   "Dropped %{public}ld more events (%{public}ld in all)"}};
};

// A flood of occurrences: the first is the caller's, then one summary a minute at most, with
// what was held back and the total; the last held-back count waits for its minute.
TEST_F(SummaryLogTest, AFloodIsSaidOnceThenInTotalsAtMostOnceAMinute) {
  EXPECT_TRUE(log_.occurred(10s, 5));  // the caller says this one
  // Every 100 ms for two and a half minutes, 2 events each.
  int callerLines = 0;
  for (SummaryLog::Nanos t = 10s + 100ms; t <= 160s; t += 100ms) {
    if (log_.occurred(t, 2)) ++callerLines;
  }
  EXPECT_EQ(callerLines, 0);
  // Lines at 70 s and 130 s: 600 occurrences of 2 until the first minute is over.
  EXPECT_EQ(lines(), (std::vector<std::string>{"Dropped 1200 more events (1205 in all)",
                                               "Dropped 1200 more events (2405 in all)"}));
  ASSERT_TRUE(log_.due().has_value());
  EXPECT_EQ(*log_.due(), 190s);
  // Not before its minute, then once.
  EXPECT_EQ(log_.flush(189s), std::optional<SummaryLog::Nanos>(190s));
  EXPECT_EQ(lines().size(), 2u);
  EXPECT_EQ(log_.flush(190s), std::nullopt);
  EXPECT_EQ(lines().back(), "Dropped 600 more events (3005 in all)");
  EXPECT_EQ(log_.flush(400s), std::nullopt);
  EXPECT_EQ(lines().size(), 3u);
  EXPECT_EQ(log_.total(), 3005u);
}

TEST_F(SummaryLogTest, QuietTimeMakesTheNextOccurrenceAFirstOneAgain) {
  struct Step {
    SummaryLog::Nanos at;
    uint64_t count;
    bool callerSays;
  } steps[] = {
      {0s, 1, true},     // first
      {30s, 1, false},   // held: a line was said 30 s ago
      {60s, 1, false},   // the minute is over with one held: the summary says both
      {200s, 4, true},   // quiet for over a minute with nothing held: first again
      {259s, 3, false},  // held
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.at.count());
    EXPECT_EQ(log_.occurred(step.at, step.count), step.callerSays);
  }
  EXPECT_EQ(lines(), (std::vector<std::string>{"Dropped 2 more events (3 in all)"}));
  log_.flush(260s);
  EXPECT_EQ(lines().back(), "Dropped 3 more events (10 in all)");
}

TEST_F(SummaryLogTest, OneHeldBackIsSaidInTheSingular) {
  EXPECT_TRUE(log_.occurred(0s, 7));
  EXPECT_FALSE(log_.occurred(1s, 1));
  EXPECT_EQ(log_.flush(60s), std::nullopt);
  EXPECT_EQ(lines(), (std::vector<std::string>{"Dropped 1 more event (8 in all)"}));
  EXPECT_EQ(log_.due(), std::nullopt);
}

}  // namespace
}  // namespace velk::platform
