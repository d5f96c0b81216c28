/*
 * Checks the three ends an inventory can come to: applied, logged as rejected, or dropped. The
 * fake core keeps each completion and the manual executor waits to be pumped, so a test decides
 * when each hop happens. applied_ counts the snapshots that got through.
 */
#include "app/services/host_inventory_sink.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/exec/manual_executor.h"
#include "platform/log/capturing_log_sink.h"

namespace velk::app::services {
namespace {

class FakeInventoryCore final : public InventoryCore {
 public:
  void ingestObservation(std::string bytes, Completion completion) override {
    received.push_back(bytes);
    // Kept unanswered, so a test can reply with a snapshot or a failure, even after the sink is
    // gone.
    completions.push_back(std::move(completion));
  }
  std::vector<std::string> received;
  std::vector<Completion> completions;
};

class HostInventorySinkTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::set_log_sink(log_); }
  void TearDown() override { platform::set_log_sink(nullptr); }
  platform::FakeClock clock_;
  platform::ManualExecutor main_{clock_};
  FakeInventoryCore core_;
  int applied_ = 0;
  std::shared_ptr<platform::CapturingLogSink> log_ = std::make_shared<platform::CapturingLogSink>();
};

TEST_F(HostInventorySinkTest, InventoriesFromAnotherThreadReachTheCoreOnTheMainExecutor) {
  HostInventorySink sink(&core_, main_, [&](const CoreSnapshotProjection&) { ++applied_; });
  auto fn = sink.sink();
  std::thread scheduler([&] { fn("inventory-1"); });
  // Joined before received is read, so the check does not race with the other thread; the posted
  // task is still waiting.
  scheduler.join();
  EXPECT_TRUE(core_.received.empty()) << "nothing happens off the main executor";
  main_.run_until_idle();
  ASSERT_EQ(core_.received, std::vector<std::string>{"inventory-1"});
  core_.completions[0](CoreSnapshotProjection{});
  EXPECT_EQ(applied_, 1);
}

TEST_F(HostInventorySinkTest, RejectedInventoryIsLoggedOnceAndAppliesNothing) {
  HostInventorySink sink(&core_, main_, [&](const CoreSnapshotProjection&) { ++applied_; });
  // The returned function is a temporary and is gone before the pump; the posted task carries its
  // own copy of the bytes.
  sink.sink()("bad");
  main_.run_until_idle();
  core_.completions[0](CoreFailure{"core.observation_rejected", "section missing"});
  EXPECT_EQ(applied_, 0);
  auto records = log_->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message.full,
            "Velk Core could not process a host inventory: core.observation_rejected section "
            "missing");
  EXPECT_EQ(records[0].category, "Dashboard");
}

TEST_F(HostInventorySinkTest, DroppedWithoutCoreOrOnceGone) {
  {
    HostInventorySink without(nullptr, main_, [&](const CoreSnapshotProjection&) { ++applied_; });
    without.sink()("x");
    main_.run_until_idle();
  }
  std::function<void(const std::string&)> fn;
  {
    auto sink = std::make_unique<HostInventorySink>(
        &core_, main_, [&](const CoreSnapshotProjection&) { ++applied_; });
    fn = sink->sink();
    fn("before");
    main_.run_until_idle();
    // The core already has "before" but has not answered it. That leaves two late arrivals to
    // test: a new call of fn and the outstanding completion.
    sink.reset();
  }
  fn("after");
  main_.run_until_idle();
  EXPECT_EQ(core_.received, std::vector<std::string>{"before"});
  core_.completions[0](CoreSnapshotProjection{});  // an answer for a dashboard that is gone
  EXPECT_EQ(applied_, 0);
  EXPECT_TRUE(log_->records().empty());
}

}  // namespace
}  // namespace velk::app::services
