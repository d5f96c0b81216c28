// The scheduler on a manual pump and a fake clock, with scripted collectors and a scripted
// helper: what is delivered per tick and in which order, and how helper failures count.

#include "app/inventory/host_inventory_scheduler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <regex>
#include <set>

#include "platform/exec/manual_executor.h"
#include "platform/log/capturing_log_sink.h"
#include "platform/parsers/inventory_result.h"
#include "schema/message_util.h"

namespace velk::inventory {
namespace {

using ::testing::ElementsAre;
using velk::v1::HostInventory;
using Case = velk::v1::HostInventory::InventoryCase;

HostInventory with_status(HostInventory inventory) {
  inventory.set_status(velk::v1::INVENTORY_STATUS_COMPLETE);
  return inventory;
}

// Returns an empty section of the right kind from most methods, so a test can recognise each
// delivery by its case. The call counter rises in the process listing and the application
// inventory, that is once per fast tick and once per slow tick.
class ScriptedCollector : public HostInventoryCollector {
 public:
  std::optional<std::vector<HostProcess>> list_processes() override {
    ++calls;
    return std::vector<HostProcess>{};
  }
  HostInventory process_inventory(const std::optional<std::vector<HostProcess>>&) override {
    HostInventory i;
    i.mutable_processes();
    return with_status(i);
  }
  HostInventory process_traffic_inventory(const std::optional<std::vector<HostProcess>>&) override {
    HostInventory i;
    i.mutable_process_traffic();
    return with_status(i);
  }
  HostInventory network_configuration_inventory() override {
    HostInventory i;
    i.mutable_network_configuration();
    return with_status(i);
  }
  HostInventory global_launch_item_inventory() override {
    ++fallbacks;
    // The partial status detail marks this as the local fallback, as opposed to the helper's item.
    return platform::partial_inventory(velk::v1::LaunchItemInventory(),
                                       "user_launch_agents_sandboxed");
  }
  HostInventory application_inventory() override {
    ++calls;
    HostInventory i;
    i.mutable_applications();
    return with_status(i);
  }
  HostInventory security_posture_inventory() override {
    HostInventory i;
    i.mutable_security_posture();
    return with_status(i);
  }
  HostInventory device_management_inventory() override {
    HostInventory i;
    i.mutable_device_management();
    return with_status(i);
  }
  int calls = 0;
  int fallbacks = 0;
};

// Each request takes one entry from the front of the failure script: a value fails that request,
// while an empty optional or an exhausted script lets it succeed.
class ScriptedHelper : public InventoryHelperClient {
 public:
  HelperResult collect(HelperKind kind) override {
    // Recorded before the script is read, so failed requests count as asked too.
    asked.push_back(kind);
    if (!failures.empty()) {
      std::optional<HelperFailure> failure = failures.front();
      failures.pop_front();
      if (failure) return *failure;
    }
    HostInventory i;
    i.set_status(velk::v1::INVENTORY_STATUS_COMPLETE);
    switch (kind) {
      case HelperKind::kLaunchItems:
        // The identifier lets a test tell the helper's answer from the collector's fallback.
        i.mutable_launch_items()->add_items()->set_identifier("from-helper");
        break;
      case HelperKind::kListeningSockets:
        i.mutable_listening_sockets();
        break;
      case HelperKind::kSystemExtensions:
        i.mutable_system_extensions();
        break;
    }
    return i;
  }
  void drop_connection() override { ++drops; }

  std::vector<HelperKind> asked;
  std::deque<std::optional<HelperFailure>> failures;
  int drops = 0;
};

class SchedulerTest : public ::testing::Test {
 protected:
  SchedulerTest() {
    collector = std::make_shared<ScriptedCollector>();
    helper = std::make_shared<ScriptedHelper>();
    // No id source is passed, so envelopes get random ids.
    scheduler = std::make_unique<HostInventoryScheduler>(queue, collector, helper);
  }

  HostInventoryScheduler::Sink sink_into(std::vector<velk::v1::ObservationEnvelope>& out) {
    // The vector is captured by reference and must outlive every pumped tick. A failed assertion
    // leaves just this lambda, so undecodable bytes fail the test and add no envelope.
    return [&out](const std::string& bytes) {
      velk::v1::ObservationEnvelope e;
      ASSERT_TRUE(schema::decode(bytes, e));
      out.push_back(e);
    };
  }

  static std::vector<Case> sections(const std::vector<velk::v1::ObservationEnvelope>& envelopes) {
    std::vector<Case> out;
    for (const auto& e : envelopes) out.push_back(e.host_inventory().inventory_case());
    return out;
  }

  // Declaration order matters: the queue refers to the clock and the scheduler to the queue, so
  // the scheduler comes last and is destroyed first.
  platform::FakeClock clock{1'700'000'000'123, std::chrono::seconds(5)};
  platform::ManualExecutor queue{clock};
  std::shared_ptr<ScriptedCollector> collector;
  std::shared_ptr<ScriptedHelper> helper;
  std::unique_ptr<HostInventoryScheduler> scheduler;
};

TEST_F(SchedulerTest, BothTimersFireAtStartInTheirOrder) {
  std::vector<velk::v1::ObservationEnvelope> got;
  scheduler->start(sink_into(got));
  // Runs the posted start and both immediate ticks without moving the clock, which is why all
  // envelopes below carry the initial times; 5 s of monotonic time reads as 5'000'000'000 ns.
  queue.run_until_idle();
  EXPECT_THAT(sections(got),
              ElementsAre(HostInventory::kProcesses, HostInventory::kProcessTraffic,
                          HostInventory::kNetworkConfiguration, HostInventory::kLaunchItems,
                          HostInventory::kApplications, HostInventory::kSecurityPosture,
                          HostInventory::kDeviceManagement, HostInventory::kListeningSockets,
                          HostInventory::kSystemExtensions));
  const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
  // A set collapses duplicates, so its size equals the number of envelopes only if no id repeats.
  std::set<std::string> ids;
  for (const auto& e : got) {
    EXPECT_EQ(e.schema_version(), 1u);
    EXPECT_TRUE(std::regex_match(e.observation_id(), uuid)) << e.observation_id();
    ids.insert(e.observation_id());
    EXPECT_EQ(e.wall_time_unix_ms(), 1'700'000'000'123);
    EXPECT_EQ(e.monotonic_time_ns(), 5'000'000'000u);
    EXPECT_EQ(e.platform(), velk::v1::PLATFORM_LINUX);
    EXPECT_EQ(e.collector_version(), "linux-app/0.1.0");
    EXPECT_FALSE(e.has_capabilities());
  }
  EXPECT_EQ(ids.size(), got.size()) << "a new id for every envelope";
  // Index 3 is the first slow inventory, after the three fast ones.
  EXPECT_EQ(got[3].host_inventory().launch_items().items(0).identifier(), "from-helper");

  got.clear();
  queue.advance(std::chrono::seconds(120));
  EXPECT_EQ(got.size(), 3u) << "the fast tick alone";
  got.clear();
  // Moves from 120 s to 900 s. Fast ticks fall at 240, 360, 480, 600, 720 and 840 s, which makes
  // six; 900 is not a multiple of 120, so the slow tick comes alone at the end.
  queue.advance(std::chrono::seconds(780));
  int fast = 0, slow = 0;
  for (Case c : sections(got)) {
    // Each comparison adds 0 or 1. Processes appear once per fast tick and system extensions once
    // per slow tick, so the sums count ticks.
    fast += c == HostInventory::kProcesses;
    slow += c == HostInventory::kSystemExtensions;
  }
  EXPECT_EQ(slow, 1) << "the slow tick again at 900 s";
  EXPECT_EQ(fast, 6) << "fast ticks at 240 s to 900 s";
}

TEST_F(SchedulerTest, ASecondStartKeepsTheFirstSinkUntilStopped) {
  std::vector<velk::v1::ObservationEnvelope> first, second;
  scheduler->start(sink_into(first));
  // Both starts are queued before the pump runs; the second finds the scheduler already running.
  scheduler->start(sink_into(second));
  queue.run_until_idle();
  EXPECT_EQ(first.size(), 9u);
  EXPECT_TRUE(second.empty());

  scheduler->stop();
  queue.run_until_idle();
  EXPECT_EQ(helper->drops, 1);
  first.clear();
  // Long enough for fifteen fast ticks and two slow ones, had the timers survived.
  queue.advance(std::chrono::seconds(1800));
  EXPECT_TRUE(first.empty()) << "no tick after stop";

  scheduler->start(sink_into(second));
  queue.run_until_idle();
  EXPECT_EQ(second.size(), 9u) << "a new start fires at once again";
  EXPECT_TRUE(first.empty());
}

TEST_F(SchedulerTest, ATimeOutSkipsTheHelperForTheRestOfTheTick) {
  auto sink = std::make_shared<platform::CapturingLogSink>();
  platform::set_log_sink(sink);
  // One scripted failure only: a second request would succeed, so the unavailable sections at 7
  // and 8 show that no request was made.
  helper->failures = {HelperFailure::kTimedOut};
  std::vector<velk::v1::ObservationEnvelope> got;
  scheduler->start(sink_into(got));
  queue.run_until_idle();
  // Capture ends before the later slow tick, so the records cover the first ticks alone.
  platform::set_log_sink(nullptr);

  EXPECT_THAT(helper->asked, ElementsAre(HelperKind::kLaunchItems));
  EXPECT_EQ(collector->fallbacks, 1);
  ASSERT_EQ(got.size(), 9u);
  EXPECT_EQ(got[3].host_inventory().status_detail(), "user_launch_agents_sandboxed");
  // Positions 7 and 8 hold listening sockets and system extensions, the last two deliveries of the
  // slow tick.
  for (size_t i : {7u, 8u}) {
    EXPECT_EQ(got[i].host_inventory().status(), velk::v1::INVENTORY_STATUS_UNAVAILABLE);
    EXPECT_EQ(got[i].host_inventory().status_detail(), "inventory_helper_unavailable");
  }
  // An unavailable inventory still carries its own section, empty, so the receiver can tell which
  // kind is lacking.
  EXPECT_EQ(got[7].host_inventory().listening_sockets().sockets_size(), 0);
  EXPECT_TRUE(got[8].host_inventory().has_system_extensions());

  const auto records = sink->records();
  // Skipped requests log nothing, hence one record for three kinds.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].category, "HostInventory");
  EXPECT_EQ(records[0].level, platform::LogLevel::kError);
  EXPECT_EQ(records[0].format, "Inventory helper failed: %{public}s");
  // The reason is formatted as public, so it stays readable in the redacted text.
  EXPECT_NE(records[0].message.redacted.find("timed_out"), std::string::npos);

  helper->asked.clear();
  queue.advance(std::chrono::seconds(900));
  EXPECT_EQ(helper->asked.size(), 3u) << "the next slow tick asks again";
}

TEST_F(SchedulerTest, OtherFailuresDoNotStopTheNextKinds) {
  // One failure for each kind in turn, none of them a time-out, so the helper stays available
  // through the tick.
  helper->failures = {HelperFailure::kConnectionFailed, HelperFailure::kInvalidReply,
                      HelperFailure::kUnsigned};
  std::vector<velk::v1::ObservationEnvelope> got;
  scheduler->start(sink_into(got));
  queue.run_until_idle();
  EXPECT_THAT(helper->asked, ElementsAre(HelperKind::kLaunchItems, HelperKind::kListeningSockets,
                                         HelperKind::kSystemExtensions));
  ASSERT_EQ(got.size(), 9u);
  EXPECT_EQ(got[7].host_inventory().status_detail(), "inventory_helper_unavailable");
  EXPECT_EQ(got[8].host_inventory().status_detail(), "inventory_helper_unavailable");
}

TEST_F(SchedulerTest, WithoutASinkTheCollectorsStillRun) {
  scheduler->start(nullptr);
  queue.run_until_idle();
  // One process listing and one application inventory: the missing sink is noticed at delivery,
  // after collection.
  EXPECT_EQ(collector->calls, 2);
  EXPECT_EQ(helper->asked.size(), 3u);
}

TEST_F(SchedulerTest, WorkQueuedForAGoneSchedulerDoesNothing) {
  std::vector<velk::v1::ObservationEnvelope> got;
  scheduler->start(sink_into(got));
  // The start is still queued at this point, so its closure must find the scheduler gone and start
  // no timer.
  scheduler.reset();
  queue.run_until_idle();
  queue.advance(std::chrono::seconds(900));
  EXPECT_TRUE(got.empty());
}

TEST(HelperFailureTexts, RawValuesRoundTrip) {
  for (auto [failure, text] : {std::pair{HelperFailure::kUnsigned, "unsigned"},
                               std::pair{HelperFailure::kConnectionFailed, "connection_failed"},
                               std::pair{HelperFailure::kTimedOut, "timed_out"},
                               std::pair{HelperFailure::kInvalidReply, "invalid_reply"}}) {
    EXPECT_EQ(raw_value(failure), text);
    EXPECT_EQ(helper_failure_from_raw(text), failure);
  }
  // Parsing is case-sensitive: a capital letter makes the text unknown.
  EXPECT_FALSE(helper_failure_from_raw("Timed_out"));
}

}  // namespace
}  // namespace velk::inventory
