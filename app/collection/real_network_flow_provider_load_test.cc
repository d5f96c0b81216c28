// The provider under load: no flow lost or left open when the main thread falls behind, and the
// filter's list of open flows settling what a drop left open.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <unordered_map>
#include <vector>

#include "app/collection/real_network_flow_provider.h"
#include "app/collection/real_network_flow_provider_test_fixture.h"

namespace velk::app::collection {
namespace {

using namespace std::chrono_literals;
using Kind = MonitoringStatus::Kind;
using namespace velk::app::collection::testing;

// ---- no flow lost under load ----

std::string flow_id(uint32_t n) {
  char text[37];
  std::snprintf(text, sizeof(text), "6F1C1D2E-3A4B-4C5D-8E6F-%012X", n);
  return text;
}

std::string flow_event(uint32_t n, velk::v1::FlowEventKind kind, int64_t at_ms, uint64_t sent = 0) {
  velk::macos::v1::CapturedFlowEvent e = valid_event(100 + n % 7);
  e.set_id(flow_id(n));
  e.set_event_kind(kind);
  e.set_timestamp_unix_ms(at_ms);
  e.set_bytes_sent(sent);
  e.set_bytes_received(sent * 2);
  return e.SerializeAsString();
}

// The last state and counts the dashboard was given for each flow.
class FlowLedgerTest : public ProviderTest {
 protected:
  struct Seen {
    ConnectionState state = ConnectionState::kConnecting;
    int64_t sent = 0;
    int64_t received = 0;
  };
  void start_counting() {
    provider_->start(
        [this](const NetworkFlow& f) {
          Seen& seen = ledger_[uuidString(f.id)];
          seen.state = f.state;
          seen.sent = f.bytesSent;
          seen.received = f.bytesReceived;
        },
        [](const std::string&) {}, [](const MonitoringStatus&) {});
  }
  void running() {
    start_counting();
    manager_->finish(manager_->submitted.size() - 1, kActivationCompleted);
    main_.run_until_idle();
    answer_registration(true);
    ASSERT_EQ(provider_->status().kind, Kind::kRunning);
    live_flows_complete();  // the filter's list after a registration, empty at first
    main_.run_until_idle();
  }
  // The filter's answer arrives on the link's thread, here the test's own.
  void answer_registration(bool accepted) {
    link()->register_replies.back()(accepted);
    main_.run_until_idle();
  }
  void live_flows_complete() {
    velk::macos::v1::EnforcementReport report;
    report.set_live_flows_complete(true);
    provider_->receiveEnforcementReport(report.SerializeAsString());
  }
  size_t count(ConnectionState state) const {
    size_t n = 0;
    for (const auto& [id, seen] : ledger_) n += seen.state == state ? 1 : 0;
    return n;
  }
  // Flows the dashboard was last told are open (connecting or established).
  size_t still_open() const {
    return ledger_.size() - count(ConnectionState::kClosed) - count(ConnectionState::kFailed);
  }
  int64_t dropped_total() const {
    int64_t total = 0;
    for (int64_t n : dropped_) total += n;
    return total;
  }

  std::unordered_map<std::string, Seen> ledger_;
};

// 5,000 connections held open for a minute, each with its statistics every second, while the
// main thread answers only every ten seconds (a window busy that long): nothing is dropped,
// the counts that arrive are the latest, and every close is applied.
TEST_F(FlowLedgerTest, HeldOpenConnectionsWithStatisticsEverySecondLoseNothing) {
  running();
  constexpr uint32_t kFlows = 5'000;
  constexpr int64_t kStart = 1'700'000'000'000;
  for (uint32_t n = 0; n < kFlows; ++n) {
    feed(flow_event(n, velk::v1::FLOW_EVENT_KIND_OPENED, kStart));
  }
  for (int64_t second = 1; second <= 60; ++second) {
    for (uint32_t n = 0; n < kFlows; ++n) {
      feed(flow_event(n, velk::v1::FLOW_EVENT_KIND_STATISTICS, kStart + second * 1000,
                      static_cast<uint64_t>(second) * 100 + n));
    }
    EXPECT_LE(provider_->pendingFlowEvents().size(), 2 * kFlows) << "second " << second;
    if (second % 10 == 0) main_.run_until_idle();
  }
  EXPECT_EQ(count(ConnectionState::kEstablished), kFlows);
  for (uint32_t n = 0; n < kFlows; ++n) {
    feed(flow_event(n, velk::v1::FLOW_EVENT_KIND_CLOSED, kStart + 61'000, 6'000 + n));
  }
  main_.run_until_idle();
  EXPECT_TRUE(dropped_.empty());
  EXPECT_FALSE(logged("Dropped %{public}ld flow events while the app was busy"));
  ASSERT_EQ(ledger_.size(), kFlows);
  EXPECT_EQ(count(ConnectionState::kClosed), kFlows);
  EXPECT_EQ(ledger_[flow_id(42)].sent, 6'042);
  EXPECT_EQ(ledger_[flow_id(42)].received, 12'084);
  EXPECT_EQ(provider_->trackedOpenFlows(), 0u);
}

// A thousand new connections a second for a minute, while the main thread drains only every
// few seconds (keeping up on average): nothing is dropped and every flow ends closed.
TEST_F(FlowLedgerTest, AThousandNewConnectionsASecondForAMinuteLoseNothing) {
  running();
  struct Case {
    const char* name;
    int lifetime_seconds;  // statistics once a second while open
    int drain_every_seconds;
  };
  const std::vector<Case> cases = {
      {"closed within the second", 0, 8},
      {"open three seconds", 3, 5},  // 25,000 events between drains
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ledger_.clear();
    dropped_.clear();
    constexpr uint32_t kPerSecond = 1'000;
    constexpr int kSeconds = 60;
    constexpr int64_t kStart = 1'700'000'000'000;
    const uint32_t base = c.lifetime_seconds * 1'000'000u;
    for (int second = 0; second < kSeconds + c.lifetime_seconds; ++second) {
      const int64_t at = kStart + second * 1000;
      for (int age = 0; age <= c.lifetime_seconds; ++age) {
        const int born = second - age;
        if (born < 0 || born >= kSeconds) continue;
        for (uint32_t k = 0; k < kPerSecond; ++k) {
          const uint32_t n = base + static_cast<uint32_t>(born) * kPerSecond + k;
          if (age == 0) feed(flow_event(n, velk::v1::FLOW_EVENT_KIND_OPENED, at));
          if (age > 0) feed(flow_event(n, velk::v1::FLOW_EVENT_KIND_STATISTICS, at, age));
          if (age == c.lifetime_seconds) {
            feed(flow_event(n, velk::v1::FLOW_EVENT_KIND_CLOSED, at + 500, age + 1));
          }
        }
      }
      if (second % c.drain_every_seconds == c.drain_every_seconds - 1) main_.run_until_idle();
    }
    main_.run_until_idle();
    EXPECT_TRUE(dropped_.empty());
    EXPECT_EQ(ledger_.size(), kPerSecond * kSeconds);
    EXPECT_EQ(count(ConnectionState::kClosed), kPerSecond * kSeconds);
    EXPECT_EQ(provider_->trackedOpenFlows(), 0u);
  }
}

// Statistics that replace each other still reach the dashboard with the latest counts.
TEST_F(FlowLedgerTest, QueuedStatisticsAreReplacedByTheLatest) {
  running();
  feed(flow_event(1, velk::v1::FLOW_EVENT_KIND_OPENED, 1'700'000'000'000));
  for (uint64_t s = 1; s <= 5; ++s) {
    feed(flow_event(1, velk::v1::FLOW_EVENT_KIND_STATISTICS, 1'700'000'000'000 + s, s * 10));
  }
  // The opening and its reports wait as one event.
  EXPECT_EQ(provider_->pendingFlowEvents().size(), 1u);
  main_.run_until_idle();
  EXPECT_EQ(ledger_[flow_id(1)].sent, 50);
  EXPECT_EQ(ledger_[flow_id(1)].state, ConnectionState::kEstablished);
}

// An overload long enough to refuse closes: the drop is counted, the provider registers again
// once the backlog is gone, and the filter's list of open flows closes every flow the
// application still held open that the list leaves out.
TEST_F(FlowLedgerTest, OverloadLeavesNoFlowActiveOnceTheLiveSetArrives) {
  running();
  constexpr uint32_t kOpened = 25'000;
  constexpr uint32_t kStillOpen = 10;  // flows really open at the end
  constexpr int64_t kStart = 1'700'000'000'000;
  for (uint32_t n = 0; n < kOpened; ++n) {
    feed(flow_event(n, velk::v1::FLOW_EVENT_KIND_OPENED, kStart));
    if (n % 10'000 == 9'999) main_.run_until_idle();
  }
  main_.run_until_idle();
  ASSERT_TRUE(dropped_.empty());
  ASSERT_EQ(provider_->trackedOpenFlows(), kOpened);
  const size_t registrations = link()->register_replies.size();

  // Everything but the last few closes while the main thread is stalled: more closes than the
  // queue holds.
  for (uint32_t n = kStillOpen; n < kOpened; ++n) {
    feed(flow_event(n, velk::v1::FLOW_EVENT_KIND_CLOSED, kStart + 5'000));
  }
  main_.run_until_idle();
  const int64_t refused = kOpened - kStillOpen - PendingFlowEvents::kCapacity;
  EXPECT_EQ(dropped_total(), refused);
  EXPECT_EQ(still_open(), kStillOpen + refused);

  // Registered again for the list of open flows, which corrects the rest.
  ASSERT_EQ(link()->register_replies.size(), registrations + 1);
  answer_registration(true);
  EXPECT_EQ(provider_->status().kind, Kind::kRunning);
  for (uint32_t n = 0; n < kStillOpen; ++n) {
    feed(flow_event(n, velk::v1::FLOW_EVENT_KIND_OPENED, kStart + 6'000));
    feed(flow_event(n, velk::v1::FLOW_EVENT_KIND_STATISTICS, kStart + 6'000, 7));
  }
  live_flows_complete();
  main_.run_until_idle();
  EXPECT_EQ(still_open(), kStillOpen);
  EXPECT_EQ(count(ConnectionState::kClosed), kOpened - kStillOpen);
  EXPECT_EQ(provider_->trackedOpenFlows(), kStillOpen);
  EXPECT_EQ(ledger_[flow_id(0)].sent, 7);
  EXPECT_EQ(dropped_total(), refused);  // the correction drops nothing more
}

// The list proves nothing when events were dropped while it came in: nothing is closed and it
// is asked for again. An end mark without a registration before it closes nothing either.
TEST_F(FlowLedgerTest, LiveSetSpoiledByADropClosesNothingAndIsAskedForAgain) {
  running();
  constexpr int64_t kStart = 1'700'000'000'000;
  for (uint32_t n = 0; n < 3; ++n) feed(flow_event(n, velk::v1::FLOW_EVENT_KIND_OPENED, kStart));
  main_.run_until_idle();
  live_flows_complete();
  main_.run_until_idle();
  EXPECT_EQ(still_open(), 3u);

  const size_t registrations = link()->register_replies.size();
  // Flows 10 and 11, then events of as many other flows (so none merge) that never become
  // flows, one more than the queue holds.
  const auto flood = [&] {
    for (uint32_t n : {10u, 11u}) feed(flow_event(n, velk::v1::FLOW_EVENT_KIND_OPENED, kStart + 2));
    for (size_t i = 2; i <= PendingFlowEvents::kCapacity; ++i) {
      velk::macos::v1::CapturedFlowEvent filler;
      filler.ParseFromString(flow_event(1'000 + static_cast<uint32_t>(i),
                                        velk::v1::FLOW_EVENT_KIND_OPENED, kStart + 2));
      filler.set_remote_port(0);
      feed(filler.SerializeAsString());
    }
  };
  flood();
  main_.run_until_idle();
  ASSERT_EQ(link()->register_replies.size(), registrations + 1);
  link()->register_replies.back()(true);
  flood();  // the list of open flows loses events: flows 0 to 2 are not heard of
  live_flows_complete();
  main_.run_until_idle();
  EXPECT_EQ(dropped_total(), 2);
  EXPECT_EQ(count(ConnectionState::kClosed), 0u);
  EXPECT_EQ(provider_->trackedOpenFlows(), 5u);
  // Asked for again, but not sooner than ten seconds after the last time.
  EXPECT_EQ(link()->register_replies.size(), registrations + 1);
  main_.advance(9s);
  EXPECT_EQ(link()->register_replies.size(), registrations + 1);
  main_.advance(1s);
  EXPECT_EQ(link()->register_replies.size(), registrations + 2);
  link()->register_replies.back()(true);
  for (uint32_t n : {10u, 11u}) feed(flow_event(n, velk::v1::FLOW_EVENT_KIND_OPENED, kStart + 3));
  live_flows_complete();
  main_.run_until_idle();
  EXPECT_EQ(count(ConnectionState::kClosed), 3u);  // flows 0 to 2, left out of a whole list
  EXPECT_EQ(provider_->trackedOpenFlows(), 2u);
}

// A connection held open and quiet is heard of once, when it opens. While flows are open the
// filter's list of open flows is asked for every ten minutes: it reports each open flow anew,
// and closes one the intake holds open for a close it never heard of. With none open, nothing
// is asked.
TEST_F(FlowLedgerTest, OpenFlowsAreListedAnewEveryTenMinutesWhileAnyIsOpen) {
  running();
  constexpr int64_t kStart = 1'700'000'000'000;
  std::unordered_map<std::string, int> deliveries;
  provider_->start(
      [&](const NetworkFlow& f) {
        ++deliveries[uuidString(f.id)];
        ledger_[uuidString(f.id)].state = f.state;
      },
      nullptr, nullptr);
  feed(flow_event(1, velk::v1::FLOW_EVENT_KIND_OPENED, kStart));  // held, quiet
  feed(flow_event(2, velk::v1::FLOW_EVENT_KIND_OPENED, kStart));  // its close will be lost
  main_.run_until_idle();
  const size_t registrations = link()->register_replies.size();

  main_.advance(kOpenFlowsRelisting - 1s);
  EXPECT_EQ(link()->register_replies.size(), registrations);
  main_.advance(1s);
  ASSERT_EQ(link()->register_replies.size(), registrations + 1);
  answer_registration(true);
  feed(flow_event(1, velk::v1::FLOW_EVENT_KIND_OPENED, kStart + 600'000));
  live_flows_complete();
  main_.run_until_idle();
  EXPECT_EQ(deliveries[flow_id(1)], 2) << "reported anew";
  EXPECT_NE(ledger_[flow_id(1)].state, ConnectionState::kClosed);
  EXPECT_EQ(ledger_[flow_id(2)].state, ConnectionState::kClosed);
  EXPECT_EQ(provider_->trackedOpenFlows(), 1u);

  // Still open ten minutes on: asked again.
  main_.advance(kOpenFlowsRelisting);
  ASSERT_EQ(link()->register_replies.size(), registrations + 2);
  answer_registration(true);
  live_flows_complete();  // it closed meanwhile
  main_.run_until_idle();
  EXPECT_EQ(ledger_[flow_id(1)].state, ConnectionState::kClosed);
  main_.advance(3 * kOpenFlowsRelisting);
  EXPECT_EQ(link()->register_replies.size(), registrations + 2) << "nothing open, nothing asked";

  // Stopped, it asks nothing, a flow open or not.
  feed(flow_event(3, velk::v1::FLOW_EVENT_KIND_OPENED, kStart + 2'000'000));
  main_.run_until_idle();
  provider_->stop();
  main_.advance(2 * kOpenFlowsRelisting);
  EXPECT_EQ(link()->register_replies.size(), registrations + 2);
}

// After a restart the store still shows flows open that ended while the application was not
// running: handed over from the restored snapshot, they are settled by the filter's next list,
// each closed with the program it had.
TEST_F(FlowLedgerTest, FlowsOpenFromBeforeARestartAreClosedUnlessTheListHasThem) {
  running();
  const auto restored = [](uint32_t n, ConnectionState state) {
    NetworkFlow flow;
    flow.id = *parseUuid(flow_id(n));
    flow.state = state;
    flow.timestamp = Date::fromUnixMilliseconds(1'600'000'000'000);
    flow.application.name = "Stored program " + std::to_string(n);
    flow.bytesSent = 99;
    return flow;
  };
  std::vector<NetworkFlow> stored = {restored(1, ConnectionState::kEstablished),
                                     restored(2, ConnectionState::kConnecting),
                                     restored(3, ConnectionState::kClosed)};
  std::vector<NetworkFlow> delivered;
  provider_->start([&](const NetworkFlow& f) { delivered.push_back(f); }, nullptr, nullptr);
  const size_t registrations = link()->register_replies.size();
  provider_->rememberOpenFlows(stored);
  EXPECT_EQ(provider_->trackedOpenFlows(), 2u);
  ASSERT_EQ(link()->register_replies.size(), registrations + 1);
  link()->register_replies.back()(true);
  feed(flow_event(2, velk::v1::FLOW_EVENT_KIND_OPENED, 1'700'000'000'000));
  live_flows_complete();
  main_.run_until_idle();

  ASSERT_EQ(delivered.size(), 2u);  // flow 2 as the list has it, flow 1 closed
  EXPECT_EQ(uuidString(delivered[1].id), flow_id(1));
  EXPECT_EQ(delivered[1].state, ConnectionState::kClosed);
  EXPECT_EQ(delivered[1].observationEventKind, velk::v1::FLOW_EVENT_KIND_CLOSED);
  EXPECT_EQ(delivered[1].application.name, "Stored program 1");
  EXPECT_EQ(delivered[1].bytesSent, 99);
  EXPECT_EQ(delivered[1].timestamp, Date::fromUnixMilliseconds(clock_.wall_unix_ms()));
  EXPECT_EQ(provider_->trackedOpenFlows(), 1u);

  // Flows it already knows ask for nothing more.
  provider_->rememberOpenFlows({restored(2, ConnectionState::kEstablished)});
  main_.advance(std::chrono::seconds(60));
  EXPECT_EQ(link()->register_replies.size(), registrations + 1);
}

// Handed over while the list of the first registration is still coming: that list settles
// them, and nothing more is asked of the filter.
TEST_F(FlowLedgerTest, FlowsRememberedDuringTheFirstListAreSettledByIt) {
  start_counting();
  manager_->finish(manager_->submitted.size() - 1, kActivationCompleted);
  main_.run_until_idle();
  answer_registration(true);
  ASSERT_EQ(link()->register_replies.size(), 1u);
  std::vector<NetworkFlow> stored(2);
  for (uint32_t n : {1u, 2u}) {
    stored[n - 1].id = *parseUuid(flow_id(n));
    stored[n - 1].state = ConnectionState::kEstablished;
  }
  provider_->rememberOpenFlows(stored);
  feed(flow_event(2, velk::v1::FLOW_EVENT_KIND_OPENED, 1'700'000'000'000));
  live_flows_complete();
  main_.run_until_idle();
  EXPECT_EQ(ledger_[flow_id(1)].state, ConnectionState::kClosed);
  EXPECT_NE(ledger_[flow_id(2)].state, ConnectionState::kClosed);
  main_.advance(std::chrono::seconds(60));
  EXPECT_EQ(link()->register_replies.size(), 1u);
}

// A list of open flows that leaves out every flow tracked closes them all: they reach the
// core a drained batch at a time, each taken before the next is handed over, in order with
// the events before and after the list.
TEST_F(FlowLedgerTest, AListThatClosesEveryTrackedFlowReachesTheCoreInBoundedBatches) {
  std::vector<std::vector<NetworkFlow>> batches;
  std::vector<std::function<void()>> takes;
  provider_->onFlowBatch() = [&](std::vector<NetworkFlow> flows, std::function<void()> taken) {
    batches.push_back(std::move(flows));
    takes.push_back(std::move(taken));
  };
  running();
  std::vector<NetworkFlow> stored(kMaxTrackedOpenFlows);
  for (uint32_t n = 0; n < stored.size(); ++n) {
    stored[n].id = *parseUuid(flow_id(n));
    stored[n].state = ConnectionState::kEstablished;
  }
  const size_t registrations = link()->register_replies.size();
  provider_->rememberOpenFlows(stored);
  ASSERT_EQ(provider_->trackedOpenFlows(), kMaxTrackedOpenFlows);
  ASSERT_EQ(link()->register_replies.size(), registrations + 1);
  link()->register_replies.back()(true);
  constexpr int64_t kStart = 1'700'000'000'000;
  feed(flow_event(0, velk::v1::FLOW_EVENT_KIND_OPENED, kStart));  // the list: flow 0 alone
  live_flows_complete();
  feed(flow_event(70'000, velk::v1::FLOW_EVENT_KIND_OPENED, kStart + 1));
  main_.run_until_idle();

  std::vector<NetworkFlow> delivered;
  for (size_t handed = 0; handed < batches.size(); ++handed) {
    ASSERT_EQ(batches.size(), handed + 1) << "a batch handed over before the last was taken";
    ASSERT_FALSE(batches.back().empty());
    ASSERT_LE(batches.back().size(), kDrainBatch) << "batch " << handed;
    for (NetworkFlow& flow : batches.back()) delivered.push_back(std::move(flow));
    takes.back()();
    main_.run_until_idle();
  }
  ASSERT_EQ(delivered.size(), kMaxTrackedOpenFlows + 1);
  EXPECT_EQ(batches.size(), (delivered.size() + kDrainBatch - 1) / kDrainBatch);
  EXPECT_EQ(uuidString(delivered.front().id), flow_id(0));
  EXPECT_NE(delivered.front().state, ConnectionState::kClosed);
  EXPECT_EQ(uuidString(delivered.back().id), flow_id(70'000));
  EXPECT_NE(delivered.back().state, ConnectionState::kClosed);
  size_t closed = 0;
  for (size_t i = 1; i + 1 < delivered.size(); ++i) {
    closed += delivered[i].state == ConnectionState::kClosed ? 1 : 0;
  }
  EXPECT_EQ(closed, kMaxTrackedOpenFlows - 1);
  EXPECT_EQ(provider_->trackedOpenFlows(), 2u);
}

}  // namespace
}  // namespace velk::app::collection
