#include "network-filter/flow_tracker.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <set>
#include <tuple>

namespace velk::network_filter {
namespace {

using velk::macos::v1::CapturedFlowEvent;

SocketRecord Tcp(std::uint64_t cookie, std::optional<std::uint64_t> sent = 0,
                 std::optional<std::uint64_t> received = 0) {
  SocketRecord socket;
  socket.family = AF_INET;
  socket.protocol = IPPROTO_TCP;
  socket.remote_address = {93, 184, 216, 34};
  socket.remote_port = 443;
  socket.local_port = 50000;
  socket.cookie_words = {static_cast<std::uint32_t>(cookie),
                         static_cast<std::uint32_t>(cookie >> 32)};
  socket.bytes_sent = sent;
  socket.bytes_received = received;
  return socket;
}

class FlowTrackerTest : public ::testing::Test {
 protected:
  std::vector<CapturedFlowEvent> Poll(std::int64_t now, const std::vector<SocketRecord>& sockets,
                                      const std::vector<GuardConnect>& connects = {}) {
    return tracker_.Update(now, sockets, connects, [this](const SocketRecord& socket) {
      ++owner_lookups_;
      return SocketOwner{"owner-" + std::to_string(socket.cookie()), socket.local_port == 22};
    });
  }
  static std::vector<velk::v1::FlowEventKind> Kinds(const std::vector<CapturedFlowEvent>& events) {
    std::vector<velk::v1::FlowEventKind> kinds;
    for (const auto& event : events) kinds.push_back(event.event_kind());
    return kinds;
  }

  FlowTracker tracker_{0x1122334455667788ULL, 1000};
  int owner_lookups_ = 0;
};

TEST_F(FlowTrackerTest, LifeOfOneConnection) {
  auto opened = Poll(1000, {Tcp(7, 0, 0)});
  ASSERT_EQ(opened.size(), 1u);
  const CapturedFlowEvent& first = opened[0];
  EXPECT_EQ(first.event_kind(), velk::v1::FLOW_EVENT_KIND_OPENED);
  EXPECT_EQ(first.id(), "11223344-5566-7788-0000-000000000007");
  EXPECT_EQ(first.timestamp_unix_ms(), 1000);
  EXPECT_EQ(first.remote_address(), "93.184.216.34");
  EXPECT_EQ(first.remote_port(), 443u);
  EXPECT_EQ(first.transport_protocol(), velk::v1::TRANSPORT_PROTOCOL_TCP);
  EXPECT_EQ(first.direction(), velk::v1::FLOW_DIRECTION_OUTBOUND);
  EXPECT_EQ(first.source_process_audit_token(), "owner-7");
  EXPECT_EQ(first.source_app_audit_token(), "");
  EXPECT_FALSE(first.has_remote_hostname());
  EXPECT_FALSE(first.has_source_process());

  // Unchanged counters: nothing; changed: statistics, at most one a second per flow.
  EXPECT_TRUE(Poll(1250, {Tcp(7, 0, 0)}).empty());
  auto stats = Poll(1500, {Tcp(7, 10, 20)});
  ASSERT_EQ(Kinds(stats), std::vector{velk::v1::FLOW_EVENT_KIND_STATISTICS});
  EXPECT_EQ(stats[0].bytes_sent(), 10u);
  EXPECT_EQ(stats[0].bytes_received(), 20u);
  EXPECT_TRUE(Poll(1750, {Tcp(7, 30, 20)}).empty());
  auto later = Poll(2500, {Tcp(7, 40, 20)});
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].bytes_sent(), 40u);

  // The last counts seen go out with the close, even those held back by the rate limit.
  Poll(2600, {Tcp(7, 50, 25)});
  auto closed = Poll(2750, {});
  ASSERT_EQ(Kinds(closed), std::vector{velk::v1::FLOW_EVENT_KIND_CLOSED});
  EXPECT_EQ(closed[0].id(), first.id());
  EXPECT_EQ(closed[0].bytes_sent(), 50u);
  EXPECT_EQ(closed[0].bytes_received(), 25u);
  EXPECT_EQ(closed[0].source_process_audit_token(), "owner-7");
  EXPECT_FALSE(tracker_.IsTracked(7));
  EXPECT_EQ(owner_lookups_, 1);
}

TEST_F(FlowTrackerTest, LiveFlowsAreEveryOpenFlowOnceWithItsCounts) {
  auto first = Poll(1000, {Tcp(7, 0, 0), Tcp(8, 0, 0), Tcp(9, 0, 0)});
  ASSERT_EQ(first.size(), 3u);
  Poll(1500, {Tcp(7, 100, 200), Tcp(8, 0, 0)});  // 9 closed; 7 carried bytes
  auto live = tracker_.LiveFlows(2000);
  std::sort(live.begin(), live.end(), [](const auto& a, const auto& b) {
    return std::pair(a.id(), a.event_kind()) < std::pair(b.id(), b.event_kind());
  });
  const std::string id7 = tracker_.FlowId(7), id8 = tracker_.FlowId(8);
  ASSERT_EQ(live.size(), 3u);
  std::vector<std::tuple<std::string, velk::v1::FlowEventKind, std::uint64_t, std::uint64_t>> got;
  for (const auto& event : live) {
    EXPECT_EQ(event.timestamp_unix_ms(), 2000);
    EXPECT_EQ(event.source_process_audit_token(),
              "owner-" + std::to_string(event.id() == id7 ? 7 : 8));
    got.emplace_back(event.id(), event.event_kind(), event.bytes_sent(), event.bytes_received());
  }
  std::vector<std::tuple<std::string, velk::v1::FlowEventKind, std::uint64_t, std::uint64_t>>
      expected = {{id7, velk::v1::FLOW_EVENT_KIND_OPENED, 0, 0},
                  {id7, velk::v1::FLOW_EVENT_KIND_STATISTICS, 100, 200},
                  {id8, velk::v1::FLOW_EVENT_KIND_OPENED, 0, 0}};
  std::sort(expected.begin(), expected.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, expected);
  // Asking does not change what the next poll reports.
  EXPECT_TRUE(Poll(2500, {Tcp(7, 100, 200), Tcp(8, 0, 0)}).empty());
}

TEST_F(FlowTrackerTest, FirstSightWithTrafficGivesOpenedThenStatistics) {
  auto events = Poll(1000, {Tcp(9, 5, 6)});
  ASSERT_EQ(Kinds(events),
            (std::vector{velk::v1::FLOW_EVENT_KIND_OPENED, velk::v1::FLOW_EVENT_KIND_STATISTICS}));
  EXPECT_EQ(events[0].bytes_sent(), 0u);
  EXPECT_EQ(events[0].bytes_received(), 0u);
  EXPECT_EQ(events[1].bytes_sent(), 5u);
  EXPECT_EQ(events[1].bytes_received(), 6u);
}

TEST_F(FlowTrackerTest, UnknownCountersKeepTheLastOnes) {
  Poll(1000, {Tcp(9, 5, 6)});
  EXPECT_TRUE(Poll(3000, {Tcp(9, std::nullopt, std::nullopt)}).empty());
  auto closed = Poll(4000, {});
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].bytes_sent(), 5u);
}

TEST_F(FlowTrackerTest, UdpInboundAndIpv6) {
  SocketRecord udp = Tcp(3);
  udp.protocol = IPPROTO_UDP;
  SocketRecord inbound = Tcp(4);
  inbound.local_port = 22;
  SocketRecord v6 = Tcp(5);
  v6.family = AF_INET6;
  v6.remote_address = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  auto events = Poll(1000, {udp, inbound, v6});
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].transport_protocol(), velk::v1::TRANSPORT_PROTOCOL_UDP);
  EXPECT_EQ(events[1].direction(), velk::v1::FLOW_DIRECTION_INBOUND);
  EXPECT_EQ(events[2].remote_address(), "2001:db8::1");
}

TEST_F(FlowTrackerTest, AcceptedConnectionsAreInboundFlowsOfWhoeverHoldsThem) {
  GuardConnect accepted;
  accepted.cookie = 50;
  accepted.family = AF_INET;
  accepted.protocol = IPPROTO_TCP;
  accepted.remote_address = {10, 0, 0, 9};
  accepted.remote_port = 40000;
  accepted.local_port = 8080;
  accepted.inbound = true;
  accepted.process_token = "listener-owner";
  GuardConnect held = accepted;  // still open at the poll: its holder is asked
  held.cookie = 51;
  held.process_token.clear();
  SocketRecord held_socket = Tcp(51);
  held_socket.local_port = 8080;
  auto events = Poll(1000, {held_socket}, {accepted, held});
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].id(), tracker_.FlowId(51));
  EXPECT_EQ(events[0].direction(), velk::v1::FLOW_DIRECTION_INBOUND);
  EXPECT_EQ(events[0].source_process_audit_token(), "owner-51");
  EXPECT_EQ(owner_lookups_, 1);
  // Shorter than a poll: opened and closed at once, inbound, the listener's program.
  EXPECT_EQ(Kinds({events[1], events[2]}),
            (std::vector{velk::v1::FLOW_EVENT_KIND_OPENED, velk::v1::FLOW_EVENT_KIND_CLOSED}));
  for (const auto& event : {events[1], events[2]}) {
    EXPECT_EQ(event.direction(), velk::v1::FLOW_DIRECTION_INBOUND);
    EXPECT_EQ(event.source_process_audit_token(), "listener-owner");
    EXPECT_EQ(event.remote_address(), "10.0.0.9");
    EXPECT_EQ(event.remote_port(), 40000u);
  }
}

// With the hooks reporting every connect, a new outbound socket no process holds (its program
// exited at once) waits one poll for its report, which names it; only without a report by then
// is it a flow without a program. Sockets someone holds, and inbound ones, never wait.
TEST_F(FlowTrackerTest, AnOwnerlessSocketWaitsOnePollForItsConnectReport) {
  tracker_.SetConnectsReported(true);
  auto owner = [](const SocketRecord& socket) {
    if (socket.cookie() == 7) return SocketOwner{"holder", false};
    if (socket.cookie() == 9) return SocketOwner{"", true};
    return SocketOwner{};
  };
  GuardConnect report;
  report.cookie = 5;
  report.family = AF_INET;
  report.protocol = IPPROTO_TCP;
  report.process_token = "hook-token";
  // 5 and 6: nobody holds them; 7 is held; 9 is an accepted connection.
  auto first = tracker_.Update(1000, {Tcp(5), Tcp(6), Tcp(7), Tcp(9)}, {}, owner);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].source_process_audit_token(), "holder");
  EXPECT_EQ(first[1].direction(), velk::v1::FLOW_DIRECTION_INBOUND);
  EXPECT_FALSE(tracker_.IsTracked(5));
  EXPECT_FALSE(tracker_.IsTracked(6));
  // The report of 5 arrives: named by the hook. 6 waited its poll and goes out as it is.
  auto second = tracker_.Update(2000, {Tcp(5), Tcp(6), Tcp(7), Tcp(9)}, {report}, owner);
  ASSERT_EQ(Kinds(second),
            (std::vector{velk::v1::FLOW_EVENT_KIND_OPENED, velk::v1::FLOW_EVENT_KIND_OPENED}));
  EXPECT_EQ(second[0].id(), tracker_.FlowId(5));
  EXPECT_EQ(second[0].source_process_audit_token(), "hook-token");
  EXPECT_EQ(second[1].id(), tracker_.FlowId(6));
  EXPECT_EQ(second[1].source_process_audit_token(), "");
  // A held socket gone before its report: the report alone makes the flow, opened and closed.
  tracker_.Update(3000, {Tcp(8)}, {}, owner);
  EXPECT_FALSE(tracker_.IsTracked(8));
  report.cookie = 8;
  auto fourth = tracker_.Update(4000, {}, {report}, owner);
  std::size_t of_eight = 0;
  for (const auto& event : fourth) {
    if (event.id() != tracker_.FlowId(8)) continue;
    ++of_eight;
    EXPECT_EQ(event.source_process_audit_token(), "hook-token");
  }
  EXPECT_EQ(of_eight, 2u);
}

TEST_F(FlowTrackerTest, ConnectsShorterThanThePollInterval) {
  GuardConnect gone;
  gone.cookie = 42;
  gone.family = AF_INET;
  gone.protocol = IPPROTO_TCP;
  gone.remote_address = {127, 0, 0, 1};
  gone.remote_port = 8080;
  gone.process_token = "hook-token";
  gone.bytes_sent = 12;
  gone.bytes_received = 34;
  GuardConnect alive = gone;
  alive.cookie = 7;
  auto events = Poll(1000, {Tcp(7)}, {gone, alive});
  ASSERT_EQ(events.size(), 3u);
  // The live socket takes its owner from the hook, not from the lookup.
  EXPECT_EQ(events[0].event_kind(), velk::v1::FLOW_EVENT_KIND_OPENED);
  EXPECT_EQ(events[0].source_process_audit_token(), "hook-token");
  EXPECT_EQ(owner_lookups_, 0);
  // The short one: opened and closed under one id.
  EXPECT_EQ(events[1].event_kind(), velk::v1::FLOW_EVENT_KIND_OPENED);
  EXPECT_EQ(events[2].event_kind(), velk::v1::FLOW_EVENT_KIND_CLOSED);
  EXPECT_EQ(events[1].id(), events[2].id());
  EXPECT_EQ(events[1].id(), tracker_.FlowId(42));
  EXPECT_EQ(events[2].remote_port(), 8080u);
  EXPECT_EQ(events[1].bytes_sent(), 0u);  // opened events carry no counts
  EXPECT_EQ(events[2].bytes_sent(), 12u);
  EXPECT_EQ(events[2].bytes_received(), 34u);
  EXPECT_EQ(events[2].source_process_audit_token(), "hook-token");
  EXPECT_FALSE(tracker_.IsTracked(42));
  EXPECT_TRUE(tracker_.IsTracked(7));
}

DatagramFlow Datagram(std::uint64_t cookie, std::uint8_t last_octet, std::uint64_t sent,
                      std::uint64_t received, bool ended = false) {
  DatagramFlow flow;
  flow.peer.cookie = cookie;
  flow.peer.family = AF_INET;
  flow.peer.remote_address = {192, 0, 2, last_octet};
  flow.peer.remote_port = 53;
  flow.process_token = "sender-" + std::to_string(cookie);
  flow.bytes_sent = sent;
  flow.bytes_received = received;
  flow.ended = ended;
  return flow;
}

// An unconnected datagram socket that sends to three destinations has three flows, each with
// its own id and counts, closed when the socket goes; one already gone at its first poll is
// opened and closed at once with its counts.
TEST_F(FlowTrackerTest, EachDestinationOfADatagramSocketIsAFlow) {
  using K = velk::v1::FlowEventKind;
  constexpr K kOpened = velk::v1::FLOW_EVENT_KIND_OPENED;
  constexpr K kStatistics = velk::v1::FLOW_EVENT_KIND_STATISTICS;
  constexpr K kClosed = velk::v1::FLOW_EVENT_KIND_CLOSED;
  struct Step {
    std::int64_t now;
    std::vector<DatagramFlow> flows;
    // (destination's last octet, kind, bytes sent, bytes received), in order
    std::vector<std::tuple<int, K, std::uint64_t, std::uint64_t>> expected;
  };
  const Step steps[] = {
      {1000,
       {Datagram(7, 1, 40, 0), Datagram(7, 2, 0, 0), Datagram(7, 3, 40, 12)},
       {{1, kOpened, 0, 0},
        {1, kStatistics, 40, 0},
        {2, kOpened, 0, 0},
        {3, kOpened, 0, 0},
        {3, kStatistics, 40, 12}}},
      // Unchanged counts: nothing; changed within a second of the last statistics: held back;
      // the first counts of a flow: at once.
      {1500,
       {Datagram(7, 1, 60, 0), Datagram(7, 2, 5, 0), Datagram(7, 3, 40, 12)},
       {{2, kStatistics, 5, 0}}},
      {2100,
       {Datagram(7, 1, 80, 0), Datagram(7, 2, 5, 0), Datagram(7, 3, 40, 12)},
       {{1, kStatistics, 80, 0}}},
      // The socket is gone: every destination closes with its last counts. Another socket,
      // gone before its first poll, is opened and closed at once.
      {2200,
       {Datagram(7, 1, 90, 0, true), Datagram(7, 2, 5, 0, true), Datagram(7, 3, 40, 20, true),
        Datagram(8, 1, 30, 30, true)},
       {{1, kClosed, 90, 0},
        {2, kClosed, 5, 0},
        {3, kClosed, 40, 20},
        {1, kOpened, 0, 0},
        {1, kClosed, 30, 30}}},
      {3000, {}, {}},
  };
  std::set<std::string> ids_of_seven;
  for (const Step& step : steps) {
    auto events = tracker_.UpdateDatagrams(step.now, step.flows);
    ASSERT_EQ(events.size(), step.expected.size()) << "at " << step.now;
    for (std::size_t i = 0; i < events.size(); ++i) {
      const auto& [octet, kind, sent, received] = step.expected[i];
      const CapturedFlowEvent& event = events[i];
      EXPECT_EQ(event.remote_address(), "192.0.2." + std::to_string(octet)) << step.now;
      EXPECT_EQ(event.event_kind(), kind) << step.now << " #" << i;
      EXPECT_EQ(event.bytes_sent(), sent) << step.now << " #" << i;
      EXPECT_EQ(event.bytes_received(), received) << step.now << " #" << i;
      EXPECT_EQ(event.remote_port(), 53u);
      EXPECT_EQ(event.transport_protocol(), velk::v1::TRANSPORT_PROTOCOL_UDP);
      EXPECT_EQ(event.direction(), velk::v1::FLOW_DIRECTION_OUTBOUND);
      EXPECT_EQ(event.timestamp_unix_ms(), step.now);
      if (event.source_process_audit_token() == "sender-7") ids_of_seven.insert(event.id());
    }
  }
  EXPECT_EQ(ids_of_seven.size(), 3u);
  EXPECT_EQ(tracker_.size(), 0u);
}

// Destinations appear in the flows an application hears of when it registers, and one that
// is no longer listed is closed as a socket gone from the table would be.
TEST_F(FlowTrackerTest, DatagramFlowsAreLiveFlowsAndCloseWhenNoLongerListed) {
  Poll(1000, {Tcp(5)});
  tracker_.UpdateDatagrams(1000, {Datagram(7, 1, 40, 0), Datagram(7, 2, 0, 0)});
  auto live = tracker_.LiveFlows(1200);
  std::multiset<std::pair<std::string, velk::v1::FlowEventKind>> got;
  for (const auto& event : live) got.emplace(event.remote_address(), event.event_kind());
  const std::multiset<std::pair<std::string, velk::v1::FlowEventKind>> expected = {
      {"93.184.216.34", velk::v1::FLOW_EVENT_KIND_OPENED},
      {"192.0.2.1", velk::v1::FLOW_EVENT_KIND_OPENED},
      {"192.0.2.1", velk::v1::FLOW_EVENT_KIND_STATISTICS},
      {"192.0.2.2", velk::v1::FLOW_EVENT_KIND_OPENED}};
  EXPECT_EQ(got, expected);
  // The socket table and the datagram destinations are polled apart: neither closes the other.
  EXPECT_TRUE(Poll(1300, {Tcp(5)}).empty());
  auto closed = tracker_.UpdateDatagrams(1400, {Datagram(7, 2, 0, 0)});
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].event_kind(), velk::v1::FLOW_EVENT_KIND_CLOSED);
  EXPECT_EQ(closed[0].remote_address(), "192.0.2.1");
  EXPECT_EQ(closed[0].bytes_sent(), 40u);
  EXPECT_EQ(tracker_.size(), 2u);
}

}  // namespace
}  // namespace velk::network_filter
