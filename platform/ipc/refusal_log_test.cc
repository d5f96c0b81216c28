// The refusal lines of the root programs: once per peer and reason, at most a minute's share,
// and what was held back said with the next line, or on its own once the minute is over.

#include "platform/ipc/refusal_log.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/exec/manual_executor.h"
#include "platform/log/capturing_log_sink.h"

namespace velk::platform::ipc {
namespace {

class RefusalLogTest : public ::testing::Test {
 protected:
  void SetUp() override { set_log_sink(sink_); }
  void TearDown() override { set_log_sink(nullptr); }

  std::vector<std::string> lines() const {
    std::vector<std::string> texts;
    for (const auto& record : sink_->records()) texts.push_back(record.message.full);
    return texts;
  }

  std::shared_ptr<CapturingLogSink> sink_ = std::make_shared<CapturingLogSink>();
  FakeClock clock_;
  std::shared_ptr<ManualExecutor> timer_ = std::make_shared<ManualExecutor>(clock_);
  RefusalLog log_{Logger("org.velk.test", "IPC"), timer_};
};

TEST_F(RefusalLogTest, EachPeerAndReasonIsLoggedOnceWithItsPidAndUid) {
  log_.refused(4242, 1000, "peer did not start in the loader's secure mode");
  log_.refused(4242, 1000, "peer did not start in the loader's secure mode");  // reconnecting
  log_.refused(4242, 1000, "connection closed: peer executed another program");
  log_.refused(4343, 1000, "peer did not start in the loader's secure mode");
  log_.refused(-1, static_cast<uid_t>(-1), "no peer credentials: Bad file descriptor");
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "Refused peer pid 4242 uid 1000: peer did not start in the loader's "
                         "secure mode",
                         "Refused peer pid 4242 uid 1000: connection closed: peer executed "
                         "another program",
                         "Refused peer pid 4343 uid 1000: peer did not start in the loader's "
                         "secure mode",
                         "Refused peer pid -1 uid -1: no peer credentials: Bad file descriptor",
                     }));
  for (const auto& record : sink_->records()) {
    EXPECT_EQ(record.message.redacted, record.message.full) << "nothing here is private";
  }
}

TEST_F(RefusalLogTest, AFloodOfPeersIsHeldToAMinutesShareAndTheRestCounted) {
  for (pid_t pid = 1; pid <= 500; ++pid) log_.refused(pid, 1000, "peer is dumpable");
  ASSERT_EQ(lines().size(), RefusalLog::kLinesPerMinute);
  // Within the minute nothing more is written.
  timer_->advance(std::chrono::seconds(59));
  log_.refused(501, 1000, "peer is dumpable");
  EXPECT_EQ(lines().size(), RefusalLog::kLinesPerMinute);
  // A minute on, the next line says how many were held back (here it comes before the timer
  // that would have said it).
  clock_.advance(std::chrono::seconds(1));
  log_.refused(502, 1000, "peer is dumpable");
  auto written = lines();
  ASSERT_EQ(written.size(), RefusalLog::kLinesPerMinute + 1);
  EXPECT_EQ(written.back(),
            "Refused peer pid 502 uid 1000: peer is dumpable (481 refusals before it were not "
            "logged: 481 dumpable)");
  // The timer finds the count said and writes nothing.
  timer_->run_until_idle();
  EXPECT_EQ(lines().size(), RefusalLog::kLinesPerMinute + 1);
  // A peer held back was never marked as logged: it is written when it comes again.
  log_.refused(300, 1000, "peer is dumpable");
  EXPECT_EQ(lines().back(), "Refused peer pid 300 uid 1000: peer is dumpable");
}

TEST_F(RefusalLogTest, AfterABurstTheHeldBackCountIsWrittenWhenItsMinuteEnds) {
  log_.refused(1, 1000, "peer is dumpable");
  timer_->advance(std::chrono::seconds(30));
  for (pid_t pid = 2; pid <= 25; ++pid) log_.refused(pid, 1000, "peer is dumpable");
  ASSERT_EQ(lines().size(), RefusalLog::kLinesPerMinute);  // 5 held back
  // No refusal comes later. The count waits for the first line's minute to end, not longer.
  timer_->advance(std::chrono::milliseconds(29'999));
  EXPECT_EQ(lines().size(), RefusalLog::kLinesPerMinute);
  timer_->advance(std::chrono::milliseconds(1));
  auto written = lines();
  ASSERT_EQ(written.size(), RefusalLog::kLinesPerMinute + 1);
  EXPECT_EQ(written.back(), "5 refusals were not logged (at most 20 lines a minute): 5 dumpable");
  // Said once: nothing more is waiting, and the next refusal carries no count.
  timer_->advance(std::chrono::minutes(10));
  EXPECT_EQ(timer_->pending(), 0u);
  EXPECT_EQ(lines().size(), RefusalLog::kLinesPerMinute + 1);
  log_.refused(26, 1000, "peer is dumpable");
  EXPECT_EQ(lines().back(), "Refused peer pid 26 uid 1000: peer is dumpable");
}

TEST_F(RefusalLogTest, TheCountLineIsOneOfTheMinutesLines) {
  // A flood that goes on: the count is written when a line of the minute frees up, and takes
  // that line, so no minute holds more than its share.
  for (pid_t pid = 1; pid <= 30; ++pid) log_.refused(pid, 1000, "peer is dumpable");
  timer_->advance(std::chrono::minutes(1));
  ASSERT_EQ(lines().back(), "10 refusals were not logged (at most 20 lines a minute): 10 dumpable");
  for (pid_t pid = 31; pid <= 60; ++pid) log_.refused(pid, 1000, "peer is dumpable");
  // The first minute's other 19 lines are a minute old too: 19 refusals are written, the
  // rest counted, and the count waits for the count line's own minute to end.
  EXPECT_EQ(lines().size(), 2 * RefusalLog::kLinesPerMinute);
  timer_->advance(std::chrono::seconds(59));
  EXPECT_EQ(lines().size(), 2 * RefusalLog::kLinesPerMinute);
  timer_->advance(std::chrono::seconds(1));
  EXPECT_EQ(lines().back(), "11 refusals were not logged (at most 20 lines a minute): 11 dumpable");
}

TEST_F(RefusalLogTest, ACountWaitingForALogThatIsGoneWritesNothing) {
  for (pid_t pid = 1; pid <= 21; ++pid) log_.refused(pid, 1000, "peer is dumpable");
  {
    // A log gone before its count: the timer's work finds nothing to write to.
    RefusalLog gone(Logger("org.velk.test", "IPC"), timer_);
    for (pid_t pid = 1; pid <= 21; ++pid) gone.refused(pid, 1000, "peer is dumpable");
  }
  timer_->advance(std::chrono::minutes(1));
  EXPECT_EQ(lines().size(), 2 * RefusalLog::kLinesPerMinute + 1);
  EXPECT_EQ(lines().back(), "1 refusal was not logged (at most 20 lines a minute): 1 dumpable");
}

// What was held back is said by kind, so a flood does not hide why peers were turned away:
// the most frequent kind first, and the kinds start anew once said.
TEST_F(RefusalLogTest, TheHeldBackCountSaysTheKindsOfRefusalItHolds) {
  for (pid_t pid = 1; pid <= 20; ++pid) log_.refused(pid, 1000, "peer is dumpable");
  log_.refused(21, 1000, "uid 1000 is neither root nor in group velk");
  log_.refused(22, 1000, "connection closed: peer executed another program since it was admitted");
  log_.refused(23, 1001, "connection closed: peer executed another program since it was admitted");
  log_.refused(24, 1000, "something new");
  timer_->advance(std::chrono::minutes(1));
  EXPECT_EQ(lines().back(),
            "4 refusals were not logged (at most 20 lines a minute): 2 executable changed, 1 not "
            "a member of velk, 1 other");
  for (pid_t pid = 30; pid <= 50; ++pid) {
    log_.refused(pid, 1000, "peer runs /home/u/velk, not the installed program");
  }
  clock_.advance(std::chrono::minutes(1));
  log_.refused(51, 1000, "peer is dumpable");
  EXPECT_EQ(lines().back(),
            "Refused peer pid 51 uid 1000: peer is dumpable (2 refusals before it were not logged: "
            "2 not the installed program)");
}

TEST(RefusalKindTest, EachReasonOfThePeerChecksHasItsKind) {
  const struct {
    const char* reason;
    const char* kind;
  } cases[] = {
      {"untrusted peer: peer executed another program since it was admitted", "executable changed"},
      {"connection closed: peer executed another program since it was admitted",
       "executable changed"},
      {"uid 1000 is neither root nor in group velk", "not a member of velk"},
      {"peer runs /home/u/velk, not the installed program", "not the installed program"},
      {"peer runs /opt/velk, which is not a root-owned file closed to others",
       "executable not root's"},
      {"peer runs code from /home/u/x.so, which is not a root-owned file closed to others",
       "code from a file that is not root's"},
      {"peer /usr/bin/velk does not satisfy the requirement (status 3)", "signature not matched"},
      {"peer is dumpable: processes of its user may trace it", "dumpable"},
      {"peer did not start in the loader's secure mode", "not in the loader's secure mode"},
      {"peer's environment sets LD_PRELOAD", "loader variable set"},
      {"uid 1000 already holds 16 connections", "too many connections"},
      {"refused by the delegate", "refused by the service"},
      {"peer exited while it was checked", "peer gone"},
      {"peer process is gone: No such process", "peer gone"},
      {"peer's memory map is larger than 4194304 bytes", "peer too large to check"},
      {"cannot read the peer's memory map", "peer unreadable"},
      {"no peer credentials: Bad file descriptor", "peer unreadable"},
      {"peer's memory map is not in the kernel's form", "peer unreadable"},
      {"", "other"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal_kind(c.reason), c.kind) << c.reason;
  }
}

}  // namespace
}  // namespace velk::platform::ipc
