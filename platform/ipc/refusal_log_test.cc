// The refusal lines of the root programs: once per peer and reason, at most a minute's share,
// and what was held back said with the next line.

#include "platform/ipc/refusal_log.h"

#include <gtest/gtest.h>

#include <memory>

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
  std::chrono::steady_clock::time_point now_{};
  RefusalLog log_{Logger("org.velk.test", "IPC"), [this] { return now_; }};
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
  now_ += std::chrono::seconds(59);
  log_.refused(501, 1000, "peer is dumpable");
  EXPECT_EQ(lines().size(), RefusalLog::kLinesPerMinute);
  // A minute on, the next line says how many were held back.
  now_ += std::chrono::seconds(1);
  log_.refused(502, 1000, "peer is dumpable");
  auto written = lines();
  ASSERT_EQ(written.size(), RefusalLog::kLinesPerMinute + 1);
  EXPECT_EQ(written.back(),
            "Refused peer pid 502 uid 1000: peer is dumpable (481 refusals before it were not "
            "logged)");
  // A peer held back was never marked as logged: it is written when it comes again.
  log_.refused(300, 1000, "peer is dumpable");
  EXPECT_EQ(lines().back(), "Refused peer pid 300 uid 1000: peer is dumpable");
}

}  // namespace
}  // namespace velk::platform::ipc
