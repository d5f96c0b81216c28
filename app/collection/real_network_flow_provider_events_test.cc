// The provider taking the filter's messages in: flow events through the bounded intake, the
// program of each from the identity cache, reports and observations.
#include <gtest/gtest.h>

#include "app/collection/real_network_flow_provider.h"
#include "app/collection/real_network_flow_provider_test_fixture.h"

namespace velk::app::collection {
namespace {

using namespace std::chrono_literals;
using Kind = MonitoringStatus::Kind;
using namespace velk::app::collection::testing;

// ---- flow events ----

TEST_F(ProviderTest, BurstIsDrainedInThreeMainThreadTasks) {
  run_to_running();
  for (const std::string& bytes : distinct_events(1200)) feed(bytes);
  EXPECT_EQ(main_.pending(), 1u);  // one drain scheduled for the whole burst
  EXPECT_EQ(main_.run_until_idle(), 3u);
  EXPECT_EQ(flows_.size(), 1200u);
}

TEST_F(ProviderTest, DrainsAre500500And200) {
  run_to_running();
  for (const std::string& bytes : distinct_events(1200)) feed(bytes);
  std::vector<size_t> batches;
  while (provider_->pendingFlowEvents().size() > 0) {
    const size_t before = flows_.size();
    provider_->drainFlowEvents();
    batches.push_back(flows_.size() - before);
  }
  EXPECT_EQ(batches, (std::vector<size_t>{500, 500, 200}));
}

TEST_F(ProviderTest, DropCountIsReportedOnceByTheNextBatch) {
  run_to_running();
  for (const std::string& bytes : distinct_events(PendingFlowEvents::kCapacity + 3)) feed(bytes);
  main_.run_until_idle();
  EXPECT_EQ(dropped_, std::vector<int64_t>{3});
  EXPECT_TRUE(logged("Dropped %{public}ld flow events while the app was busy"));
  EXPECT_EQ(flows_.size(), PendingFlowEvents::kCapacity);
}

// With a batch taker the intake hands over one drained batch and waits for it to be taken:
// flows wait in the bounded queue only, and what overflows it is counted and reported.
TEST_F(ProviderTest, OneBatchAtATimeAndTheOverflowIsCounted) {
  std::vector<std::vector<NetworkFlow>> batches;
  std::vector<std::function<void()>> takes;
  provider_->onFlowBatch() = [&](std::vector<NetworkFlow> flows, std::function<void()> taken) {
    batches.push_back(std::move(flows));
    takes.push_back(std::move(taken));
  };
  run_to_running();
  const std::vector<std::string> events = distinct_events(PendingFlowEvents::kCapacity + 600);
  for (size_t i = 0; i < 1'200; ++i) feed(events[i]);
  main_.run_until_idle();
  ASSERT_EQ(batches.size(), 1u);  // nothing more until it is taken
  EXPECT_EQ(batches[0].size(), 500u);
  EXPECT_TRUE(flows_.empty());  // batches replace the one-by-one callback
  EXPECT_EQ(provider_->pendingFlowEvents().size(), 700u);
  // The taker is slow: the queue fills and refuses the rest, counted.
  for (size_t i = 1'200; i < events.size(); ++i) feed(events[i]);
  main_.run_until_idle();
  EXPECT_EQ(batches.size(), 1u);
  EXPECT_EQ(provider_->pendingFlowEvents().size(), PendingFlowEvents::kCapacity);
  takes[0]();
  main_.run_until_idle();
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(dropped_, std::vector<int64_t>{100});
  EXPECT_TRUE(logged("Dropped %{public}ld flow events while the app was busy"));
  // A second call of a taken notice does nothing.
  takes[0]();
  main_.run_until_idle();
  EXPECT_EQ(batches.size(), 2u);
  size_t delivered = batches[0].size() + batches[1].size();
  while (batches.size() < 100 && takes.size() == batches.size()) {
    const size_t before = batches.size();
    takes.back()();
    main_.run_until_idle();
    if (batches.size() == before) break;
    delivered += batches.back().size();
  }
  EXPECT_EQ(delivered, events.size() - 100);
  EXPECT_EQ(provider_->pendingFlowEvents().size(), 0u);
}

// A batch taker that holds each batch until told, and every backlog the window hears.
class BacklogTest : public ProviderTest {
 protected:
  void SetUp() override {
    ProviderTest::SetUp();
    provider_->onFlowIntakeBacklog() = [this](const FlowIntakeBacklog& b) {
      backlogs_.push_back(b);
    };
    provider_->onFlowBatch() = [this](std::vector<NetworkFlow> flows, std::function<void()> taken) {
      batches_.push_back(std::move(flows));
      takes_.push_back(std::move(taken));
    };
  }
  // The core takes the batch in flight; the next drain runs.
  void take() {
    takes_.back()();
    main_.run_until_idle();
  }

  std::vector<FlowIntakeBacklog> backlogs_;
  std::vector<std::vector<NetworkFlow>> batches_;
  std::vector<std::function<void()>> takes_;
};

// The window hears how far behind the intake is while it is at least five seconds behind
// (counting what was taken and the core has not yet taken), and once more, all zero, when it
// has caught up.
TEST_F(BacklogTest, HowFarBehindTheIntakeIsIsReportedWhileBehind) {
  run_to_running();
  for (const std::string& bytes : distinct_events(300)) feed(bytes);
  main_.run_until_idle();
  EXPECT_TRUE(backlogs_.empty());  // 300 waiting, but only just arrived
  take();
  for (const std::string& bytes : distinct_events(1'200)) feed(bytes);
  clock_.advance(6s);  // the main thread was busy elsewhere meanwhile
  main_.run_until_idle();
  ASSERT_EQ(backlogs_.size(), 1u);
  EXPECT_EQ(backlogs_[0], (FlowIntakeBacklog{1'200, 6'000}));
  EXPECT_TRUE(
      logged("The flow intake is %{public}ld ms behind the filter (%{public}ld events "
             "waiting)"));
  take();
  take();
  ASSERT_EQ(backlogs_.size(), 3u);
  EXPECT_EQ(backlogs_[1], (FlowIntakeBacklog{700, 6'000}));
  EXPECT_EQ(backlogs_[2], (FlowIntakeBacklog{200, 6'000}));
  take();
  ASSERT_EQ(backlogs_.size(), 4u);
  EXPECT_EQ(backlogs_[3], FlowIntakeBacklog{});
  for (const std::string& bytes : distinct_events(10)) feed(bytes);
  main_.run_until_idle();
  take();
  EXPECT_EQ(backlogs_.size(), 4u);
}

// A take that empties the queue leaves its events in flight to the core: until the core has
// them, they still count, with how long they waited.
TEST_F(BacklogTest, WhatATakeEmptiedTheQueueOfCountsUntilTheCoreHasIt) {
  run_to_running();
  for (const std::string& bytes : distinct_events(300)) feed(bytes);
  clock_.advance(8s);
  main_.run_until_idle();
  EXPECT_EQ(provider_->pendingFlowEvents().size(), 0u);
  ASSERT_EQ(backlogs_.size(), 1u);
  EXPECT_EQ(backlogs_[0], (FlowIntakeBacklog{300, 8'000}));
  take();
  ASSERT_EQ(backlogs_.size(), 2u);
  EXPECT_EQ(backlogs_[1], FlowIntakeBacklog{});
}

// The core busy with one long task takes no batch, so no drain runs: how far behind is still
// told every second, and grows.
TEST_F(BacklogTest, TheLagKeepsGrowingWhileTheCoreHoldsABatch) {
  run_to_running();
  for (const std::string& bytes : distinct_events(1'200)) feed(bytes);
  main_.run_until_idle();
  ASSERT_EQ(batches_.size(), 1u);
  main_.advance(4s);
  EXPECT_TRUE(backlogs_.empty());  // not yet five seconds
  main_.advance(6s);
  ASSERT_EQ(backlogs_.size(), 6u);
  for (size_t i = 0; i < backlogs_.size(); ++i) {
    EXPECT_EQ(backlogs_[i], (FlowIntakeBacklog{1'200, 5'000 + 1'000 * static_cast<int64_t>(i)}));
  }
  EXPECT_EQ(batches_.size(), 1u);
  take();
  EXPECT_EQ(backlogs_.back(), (FlowIntakeBacklog{700, 10'000}));
  take();
  take();
  EXPECT_EQ(backlogs_.back(), FlowIntakeBacklog{});
  // Caught up and nothing in flight: nothing more is told, and nothing keeps the clock busy
  // but the re-listing of the open flows, ten minutes on.
  const size_t told = backlogs_.size();
  main_.advance(10s);
  EXPECT_EQ(backlogs_.size(), told);
  EXPECT_EQ(main_.pending(), 1u);
}

// A flow whose opening gave way to a flood is remembered since then, but its close, arriving
// a minute later, has waited only from its own arrival: the window is not a minute behind.
// A flood that keeps the queue full for five minutes: the drops are said once, then in totals
// at most once a minute, as warnings; the totals add up to every event dropped, the last of
// them once their minute is over. The intake that keeps falling behind is likewise said once
// a minute at most.
TEST_F(BacklogTest, AFloodThatDropsEventsWritesAtMostOneLineAMinuteWithTotals) {
  run_to_running();
  const std::vector<std::string> events = distinct_events(PendingFlowEvents::kCapacity + 520);
  size_t next = 0;
  const auto feedSome = [&](size_t n) {
    for (size_t i = 0; i < n; ++i) feed(events[next++ % events.size()]);
  };
  feedSome(PendingFlowEvents::kCapacity);
  main_.run_until_idle();
  // Every 5 s the core takes one batch of 500 while 520 arrive: 20 dropped each time.
  struct Line {
    platform::Nanos at;
    platform::LogRecord record;
  };
  std::vector<Line> lines;
  const auto collect = [&] {
    for (const platform::LogRecord& r : log_->records()) {
      lines.push_back({clock_.monotonic(), r});
    }
    log_->clear();
  };
  for (int round = 0; round < 60; ++round) {
    main_.advance(5s);
    take();
    feedSome(520);
    main_.run_until_idle();
    collect();
  }
  // The flood is over; what is still held back is said when its minute is over.
  main_.advance(61s);
  collect();

  int64_t droppedInAll = 0;
  for (int64_t n : dropped_) droppedInAll += n;
  ASSERT_GT(dropped_.size(), 10u);  // many drains found drops
  const auto about = [&](std::string_view start) {
    std::vector<Line> out;
    for (const Line& line : lines) {
      if (line.record.message.full.starts_with(start)) out.push_back(line);
    }
    return out;
  };
  const std::vector<Line> drops = about("Dropped ");
  ASSERT_GE(drops.size(), 2u);
  EXPECT_LE(drops.size(), 7u);  // the first, then one a minute over five minutes and the rest
  EXPECT_EQ(drops[0].record.format, "Dropped %{public}ld flow events while the app was busy");
  for (size_t i = 0; i < drops.size(); ++i) {
    SCOPED_TRACE(drops[i].record.message.full);
    EXPECT_EQ(drops[i].record.level, platform::LogLevel::kWarning);
    if (i > 0) EXPECT_GE(drops[i].at - drops[i - 1].at, 60s);
  }
  EXPECT_EQ(drops.back().record.message.full.substr(drops.back().record.message.full.rfind('(')),
            "(" + std::to_string(droppedInAll) + " in all)");
  const std::vector<Line> behind = about("The flow intake");
  for (size_t i = 1; i < behind.size(); ++i) EXPECT_GE(behind[i].at - behind[i - 1].at, 60s);
  for (const Line& line : lines) EXPECT_LT(line.record.level, platform::LogLevel::kError);
}

TEST_F(BacklogTest, AnEventCarryingAnOldFirstSightHasWaitedOnlySinceItArrived) {
  run_to_running();
  // The filter's list of open flows (empty) is over: what comes now may give way.
  velk::macos::v1::EnforcementReport listed;
  listed.set_live_flows_complete(true);
  provider_->receiveEnforcementReport(listed.SerializeAsString());
  main_.run_until_idle();
  velk::macos::v1::CapturedFlowEvent held = valid_event();
  const int64_t opened = clock_.wall_unix_ms();
  held.set_timestamp_unix_ms(opened);
  feed(held.SerializeAsString());
  // Another flow, more than the queue's span later, pushes the opening out.
  clock_.advance(11s);
  velk::macos::v1::CapturedFlowEvent other = valid_event();
  other.set_id("6f1c1d2e-3a4b-4c5d-8e6f-ffffffffffff");
  other.set_timestamp_unix_ms(clock_.wall_unix_ms());
  feed(other.SerializeAsString());
  main_.run_until_idle();
  ASSERT_EQ(dropped_, std::vector<int64_t>{1});
  take();
  // A minute on, a batch's worth of new flows and then the held flow's close: the close
  // waits behind them.
  clock_.advance(49s);
  std::vector<std::string> fresh = distinct_events(500);
  for (const std::string& bytes : fresh) {
    velk::macos::v1::CapturedFlowEvent e;
    ASSERT_TRUE(e.ParseFromString(bytes));
    e.set_timestamp_unix_ms(clock_.wall_unix_ms());
    feed(e.SerializeAsString());
  }
  held.set_event_kind(velk::v1::FLOW_EVENT_KIND_CLOSED);
  held.set_timestamp_unix_ms(clock_.wall_unix_ms());
  feed(held.SerializeAsString());
  main_.run_until_idle();
  EXPECT_EQ(provider_->pendingFlowEvents().size(), 1u);
  EXPECT_TRUE(backlogs_.empty());  // nothing has waited yet
  main_.advance(6s);               // the core is slow with the batch
  ASSERT_FALSE(backlogs_.empty());
  EXPECT_EQ(backlogs_.back(), (FlowIntakeBacklog{501, 6'000}));
  take();
  // The close still tells when the flow began.
  ASSERT_EQ(batches_.back().size(), 1u);
  EXPECT_EQ(batches_.back()[0].state, ConnectionState::kClosed);
  EXPECT_EQ(batches_.back()[0].firstSeen, Date::fromUnixMilliseconds(opened));
}

// Events of one flow that waited together arrive as one flow that began at the first.
TEST_F(ProviderTest, AFlowWhoseOpeningAndCloseMetKeepsItsFirstSight) {
  run_to_running();
  velk::macos::v1::CapturedFlowEvent e = valid_event();
  // Nothing drains between the two: they wait together.
  feed(e.SerializeAsString());
  e.set_event_kind(velk::v1::FLOW_EVENT_KIND_CLOSED);
  e.set_timestamp_unix_ms(1'700'000'030'000);
  e.set_bytes_sent(77);
  feed(e.SerializeAsString());
  main_.run_until_idle();
  ASSERT_EQ(flows_.size(), 1u);
  EXPECT_EQ(flows_[0].state, ConnectionState::kClosed);
  EXPECT_EQ(flows_[0].bytesSent, 77);
  EXPECT_EQ(flows_[0].firstSeen, Date::fromUnixMilliseconds(1'700'000'000'000));
  EXPECT_EQ(flows_[0].timestamp, Date::fromUnixMilliseconds(1'700'000'030'000));
  EXPECT_EQ(provider_->trackedOpenFlows(), 0u);
}

TEST_F(ProviderTest, MessageOfExactlyOneMebibyteIsQueuedAndOneMoreIsIgnoredUncounted) {
  feed(std::string(kMaxMessageBytes, '\0'));
  EXPECT_EQ(provider_->pendingFlowEvents().size(), 1u);
  feed(std::string(kMaxMessageBytes + 1, '\0'));
  EXPECT_EQ(provider_->pendingFlowEvents().size(), 1u);
  EXPECT_EQ(provider_->pendingFlowEvents().take(10).dropped, 0u);
}

struct EventCase {
  const char* name;
  std::function<void(velk::macos::v1::CapturedFlowEvent&)> change;
  bool delivered;
};

TEST_F(ProviderTest, EventsFailingTheChecksNeverReachOnFlow) {
  run_to_running();
  const std::vector<EventCase> cases = {
      {"valid", [](auto&) {}, true},
      {"port 0", [](auto& e) { e.set_remote_port(0); }, false},
      {"port 65536", [](auto& e) { e.set_remote_port(65536); }, false},
      {"port 65535", [](auto& e) { e.set_remote_port(65535); }, true},
      {"timestamp 0", [](auto& e) { e.set_timestamp_unix_ms(0); }, false},
      {"kind unspecified", [](auto& e) { e.set_event_kind(velk::v1::FLOW_EVENT_KIND_UNSPECIFIED); },
       false},
      {"kind unknown", [](auto& e) { e.set_event_kind(static_cast<velk::v1::FlowEventKind>(9)); },
       false},
      {"kind attempted", [](auto& e) { e.set_event_kind(velk::v1::FLOW_EVENT_KIND_ATTEMPTED); },
       true},
      {"transport unspecified",
       [](auto& e) { e.set_transport_protocol(velk::v1::TRANSPORT_PROTOCOL_UNSPECIFIED); }, false},
      {"udp", [](auto& e) { e.set_transport_protocol(velk::v1::TRANSPORT_PROTOCOL_UDP); }, true},
      {"direction unspecified",
       [](auto& e) { e.set_direction(velk::v1::FLOW_DIRECTION_UNSPECIFIED); }, false},
      {"inbound", [](auto& e) { e.set_direction(velk::v1::FLOW_DIRECTION_INBOUND); }, true},
      {"id not a uuid", [](auto& e) { e.set_id("flow-1"); }, false},
  };
  for (const EventCase& c : cases) {
    flows_.clear();
    velk::macos::v1::CapturedFlowEvent event = valid_event();
    c.change(event);
    feed(event.SerializeAsString());
    main_.run_until_idle();
    EXPECT_EQ(flows_.size(), c.delivered ? 1u : 0u) << c.name;
  }
  flows_.clear();
  feed("\xff\xff\xff");  // does not decode
  main_.run_until_idle();
  EXPECT_TRUE(flows_.empty());
}

TEST_F(ProviderTest, EventsAfterStopAreDiscarded) {
  run_to_running();
  provider_->stop();
  feed(valid_event().SerializeAsString());
  main_.run_until_idle();
  EXPECT_TRUE(flows_.empty());
}

TEST_F(ProviderTest, FlowCarriesTheResolvedProgram) {
  run_to_running();
  feed(valid_event(4242).SerializeAsString());
  main_.run_until_idle();
  ASSERT_EQ(flows_.size(), 1u);
  EXPECT_EQ(flows_[0].application.processID, 4242);
  EXPECT_EQ(flows_[0].application.executablePath, "/usr/bin/prog4242");
  EXPECT_EQ(flows_[0].application.signingStatus, SigningStatus::kUnsigned);
  EXPECT_EQ(flows_[0].application.attribution, AttributionQuality::kPartial);
}

// ---- identity cache ----

TEST_F(ProviderTest, EqualTokensAreAnsweredFromTheCache) {
  velk::macos::v1::CapturedFlowEvent a = valid_event(7);
  provider_->identity(a);
  provider_->identity(a);
  EXPECT_EQ(identities_->signature_calls, 1);
  velk::macos::v1::CapturedFlowEvent b = a;
  b.mutable_source_process()->set_process_name("other");
  provider_->identity(b);
  EXPECT_EQ(identities_->signature_calls, 2);
}

TEST_F(ProviderTest, PartialIdentityIsResolvedAgainAfterFiveSecondsAndExactReplacesIt) {
  velk::macos::v1::CapturedFlowEvent a = valid_event(7);
  EXPECT_EQ(provider_->identity(a).attribution, AttributionQuality::kPartial);
  clock_.advance(4'999ms);
  provider_->identity(a);
  EXPECT_EQ(identities_->signature_calls, 1);
  clock_.advance(1ms);
  identities_->exact = true;
  EXPECT_EQ(provider_->identity(a).attribution, AttributionQuality::kExact);
  EXPECT_EQ(identities_->signature_calls, 2);
  EXPECT_EQ(provider_->identities().provisional_size(), 0u);
  EXPECT_EQ(provider_->identities().exact_size(), 1u);
  clock_.advance(1h);
  provider_->identity(a);
  EXPECT_EQ(identities_->signature_calls, 2);
}

TEST_F(ProviderTest, FullExactTierIsClearedLeavingOneEntry) {
  identities_->exact = true;
  for (uint32_t pid = 1; pid <= 4096; ++pid) provider_->identity(valid_event(pid));
  EXPECT_EQ(provider_->identities().exact_size(), 4096u);
  provider_->identity(valid_event(5000));
  EXPECT_EQ(provider_->identities().exact_size(), 1u);
}

// ---- reports and observations ----

std::string report_bytes(int64_t since,
                         std::vector<std::tuple<std::string, uint64_t, int64_t>> rows) {
  velk::macos::v1::EnforcementReport report;
  report.set_since_unix_ms(since);
  for (auto& [path, dropped, last] : rows) {
    velk::macos::v1::BlockedFlowCount* c = report.add_programs();
    c->set_executable_path(path);
    c->set_dropped_flows(dropped);
    c->set_last_dropped_unix_ms(last);
  }
  return report.SerializeAsString();
}

TEST_F(ProviderTest, ReportKeepsTheLaterEntrySkipsEmptyPathsAndKeepsMilliseconds) {
  run_to_running();
  provider_->receiveEnforcementReport(
      report_bytes(1500, {{"/usr/bin/nc", 1, 1000}, {"", 9, 9}, {"/usr/bin/nc", 4, 2500}}));
  main_.run_until_idle();
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_DOUBLE_EQ(reports_[0].since.secondsSince1970, 1.5);
  ASSERT_EQ(reports_[0].programs.size(), 1u);
  EXPECT_EQ(reports_[0].programs.at("/usr/bin/nc").droppedFlows, 4u);
  EXPECT_DOUBLE_EQ(reports_[0].programs.at("/usr/bin/nc").lastDroppedAt.secondsSince1970, 2.5);
  provider_->receiveEnforcementReport(report_bytes(0, {{"", 1, 1}}));
  main_.run_until_idle();
  ASSERT_EQ(reports_.size(), 2u);
  EXPECT_TRUE(reports_[1].programs.empty());
}

// The report says how the filter enforces blocks; a filter that does not say it, or says a mode
// this program does not know, leaves the mode unknown.
TEST_F(ProviderTest, ReportCarriesTheFilterEnforcementMode) {
  run_to_running();
  const std::pair<int, FilterEnforcementMode> cases[] = {
      {velk::macos::v1::ENFORCEMENT_MODE_KERNEL_HOOKS, FilterEnforcementMode::kKernelHooks},
      {velk::macos::v1::ENFORCEMENT_MODE_SOCKET_DESTROY, FilterEnforcementMode::kSocketDestroy},
      {velk::macos::v1::ENFORCEMENT_MODE_UNSPECIFIED, FilterEnforcementMode::kUnknown},
      {7, FilterEnforcementMode::kUnknown},
  };
  for (const auto& [wire, mode] : cases) {
    SCOPED_TRACE(wire);
    velk::macos::v1::EnforcementReport report;
    report.set_since_unix_ms(1000);
    report.set_enforcement_mode(static_cast<velk::macos::v1::EnforcementMode>(wire));
    reports_.clear();
    provider_->receiveEnforcementReport(report.SerializeAsString());
    main_.run_until_idle();
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0].enforcementMode, mode);
  }
  // A report without the field (an older filter) leaves it unknown.
  reports_.clear();
  provider_->receiveEnforcementReport(report_bytes(1000, {}));
  main_.run_until_idle();
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].enforcementMode, FilterEnforcementMode::kUnknown);
}

// The report says when blocking is degraded (blocked programs the filter could not hold open)
// and names the first of them; an older filter says nothing, and blocking is taken as whole.
// Names beyond what the filter sends are not taken from another sender.
TEST_F(ProviderTest, ReportSaysWhichBlockedProgramsTheFilterCouldNotHold) {
  run_to_running();
  velk::macos::v1::EnforcementReport report;
  report.set_since_unix_ms(1000);
  report.set_degraded_blocked_programs(40);
  for (int i = 0; i < 40; ++i) report.add_degraded_blocked_paths("/opt/p" + std::to_string(i));
  provider_->receiveEnforcementReport(report.SerializeAsString());
  provider_->receiveEnforcementReport(report_bytes(1000, {}));
  main_.run_until_idle();
  ASSERT_EQ(reports_.size(), 2u);
  EXPECT_EQ(reports_[0].degradedPrograms, 40u);
  ASSERT_EQ(reports_[0].degradedPaths.size(), 32u);
  EXPECT_EQ(reports_[0].degradedPaths.front(), "/opt/p0");
  EXPECT_EQ(reports_[1].degradedPrograms, 0u);
  EXPECT_TRUE(reports_[1].degradedPaths.empty());
}

// The filter's reports carry its running total of flow events it missed (its kernel queue was
// full); the application counts what each report adds among its dropped events. The first
// report of a connection, sent at registration, only sets where this connection begins.
TEST_F(ProviderTest, FlowEventsTheFilterMissedAreCountedAsDropped) {
  run_to_running();
  auto missed = [](uint64_t total) {
    velk::macos::v1::EnforcementReport report;
    report.set_since_unix_ms(1);
    report.set_missed_flow_events(total);
    return report.SerializeAsString();
  };
  struct Step {
    uint64_t total;
    std::vector<int64_t> dropped_after;
  };
  const std::vector<Step> steps = {
      {40, {}},         // missed before this connection: not ours
      {40, {}},         // nothing new
      {52, {12}},       // twelve missed since
      {60, {12, 8}},    // eight more
      {3, {12, 8, 3}},  // a smaller total: the filter started anew
  };
  for (const Step& step : steps) {
    provider_->receiveEnforcementReport(missed(step.total));
    main_.run_until_idle();
    EXPECT_EQ(dropped_, step.dropped_after) << step.total;
  }
  EXPECT_EQ(reports_.size(), steps.size());
}

TEST_F(ProviderTest, ReportWhileConnectingIsDeliveredAndAfterStopDiscarded) {
  run_to_registration();
  ASSERT_EQ(provider_->status().kind, Kind::kConnectingToProvider);
  provider_->receiveEnforcementReport(report_bytes(1, {}));
  main_.run_until_idle();
  EXPECT_EQ(reports_.size(), 1u);
  provider_->stop();
  provider_->receiveEnforcementReport(report_bytes(1, {}));
  main_.run_until_idle();
  EXPECT_EQ(reports_.size(), 1u);
}

TEST_F(ProviderTest, MessageSizeLimitForReportsAndObservations) {
  run_to_running();
  // A report padded with unknown bytes: field 15 (bytes) holding the filler.
  auto padded = [](size_t total) {
    std::string filler_tag = "\x7a";                  // field 15, length-delimited
    std::string bytes = filler_tag + "\x80\x80\x40";  // 3-byte varint of 1,048,576 - 4
    bytes[1] = static_cast<char>(0x80 | ((total - 4) & 0x7f));
    bytes[2] = static_cast<char>(0x80 | (((total - 4) >> 7) & 0x7f));
    bytes[3] = static_cast<char>(((total - 4) >> 14) & 0x7f);
    bytes.append(total - 4, 'x');
    return bytes;
  };
  provider_->receiveEnforcementReport(padded(kMaxMessageBytes));
  provider_->receiveEnforcementReport(padded(kMaxMessageBytes + 1));
  provider_->receiveObservation(padded(kMaxMessageBytes));
  provider_->receiveObservation(padded(kMaxMessageBytes + 1));
  main_.run_until_idle();
  EXPECT_EQ(reports_.size(), 1u);
  ASSERT_EQ(observations_.size(), 1u);
  EXPECT_EQ(observations_[0].size(), kMaxMessageBytes);
}

TEST_F(ProviderTest, ObservationsAreCheckedAndForwardedByteForByte) {
  run_to_running();
  velk::v1::ObservationEnvelope envelope;
  envelope.set_observation_id("abc");
  const std::string bytes = envelope.SerializeAsString() + std::string("\xa0\x06\x01", 3);
  provider_->receiveObservation(bytes);
  provider_->receiveObservation("\xff\xff");
  main_.run_until_idle();
  ASSERT_EQ(observations_.size(), 1u);
  EXPECT_EQ(observations_[0], bytes);
}

}  // namespace
}  // namespace velk::app::collection
