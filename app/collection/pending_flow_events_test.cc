#include "app/collection/pending_flow_events.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "velk/macos/v1/network_extension.pb.h"

namespace velk::app::collection {
namespace {

TEST(PendingFlowEventsTest, CountBoundRefusesEvenATinyEventAndCountsIt) {
  PendingFlowEvents queue;
  EXPECT_TRUE(queue.append("x"));  // the first append asks for a drain
  for (size_t i = 1; i < PendingFlowEvents::kCapacity; ++i) EXPECT_FALSE(queue.append("x"));
  EXPECT_EQ(queue.size(), 20'000u);
  EXPECT_FALSE(queue.append(""));
  EXPECT_EQ(queue.size(), 20'000u);
  PendingFlowEvents::Batch batch = queue.take(500);
  EXPECT_EQ(batch.dropped, 1u);
  EXPECT_EQ(batch.events.size(), 500u);
  EXPECT_TRUE(batch.remaining);
}

struct ByteCase {
  size_t extra;
  bool accepted;
};

class PendingFlowEventsBytesTest : public testing::TestWithParam<ByteCase> {};

TEST_P(PendingFlowEventsBytesTest, ByteBoundIsInclusive) {
  PendingFlowEvents queue;
  // 16,777,200 bytes queued in sixteen events of 1,048,575 bytes.
  for (int i = 0; i < 16; ++i) queue.append(std::string(1'048'575, 'a'));
  ASSERT_EQ(queue.bytes(), 16'777'200u);
  queue.append(std::string(GetParam().extra, 'b'));
  PendingFlowEvents::Batch batch = queue.take(100);
  EXPECT_EQ(batch.events.size(), GetParam().accepted ? 17u : 16u);
  EXPECT_EQ(batch.dropped, GetParam().accepted ? 0u : 1u);
  EXPECT_EQ(queue.bytes(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PendingFlowEventsBytesTest,
                         testing::Values(ByteCase{16, true}, ByteCase{17, false}));

TEST(PendingFlowEventsTest, TakeKeepsOrderAndOnlyOneDrainIsScheduledAtATime) {
  PendingFlowEvents queue;
  EXPECT_TRUE(queue.append("1"));
  EXPECT_FALSE(queue.append("22"));
  EXPECT_FALSE(queue.append("333"));
  PendingFlowEvents::Batch first = queue.take(2);
  EXPECT_EQ(first.events, (std::vector<std::string>{"1", "22"}));
  EXPECT_TRUE(first.remaining);
  EXPECT_EQ(queue.bytes(), 3u);
  // A drain is still pending for the rest, so a new event does not ask for another.
  EXPECT_FALSE(queue.append("4"));
  PendingFlowEvents::Batch second = queue.take(500);
  EXPECT_EQ(second.events, (std::vector<std::string>{"333", "4"}));
  EXPECT_FALSE(second.remaining);
  // Emptied: the next append schedules again.
  EXPECT_TRUE(queue.append("5"));
}

TEST(PendingFlowEventsTest, DroppedCountIsTakenOnce) {
  PendingFlowEvents queue;
  queue.append(std::string(PendingFlowEvents::kByteCapacity, 'a'));
  queue.append("b");
  queue.append("c");
  EXPECT_EQ(queue.take(1).dropped, 2u);
  EXPECT_EQ(queue.take(1).dropped, 0u);
}

std::string event(const char* id, velk::v1::FlowEventKind kind, uint64_t sent = 0) {
  velk::macos::v1::CapturedFlowEvent e;
  e.set_id(id);
  e.set_event_kind(kind);
  e.set_bytes_sent(sent);
  return e.SerializeAsString();
}

velk::v1::FlowEventKind kind_of(const std::string& bytes) {
  velk::macos::v1::CapturedFlowEvent e;
  EXPECT_TRUE(e.ParseFromString(bytes));
  return e.event_kind();
}

// A full queue: which arrival displaces which queued event, and which is refused.
TEST(PendingFlowEventsTest, FullQueueKeepsClosesBeforeOpeningsBeforeStatistics) {
  using velk::v1::FlowEventKind;
  constexpr FlowEventKind kOpened = velk::v1::FLOW_EVENT_KIND_OPENED;
  constexpr FlowEventKind kStatistics = velk::v1::FLOW_EVENT_KIND_STATISTICS;
  constexpr FlowEventKind kClosed = velk::v1::FLOW_EVENT_KIND_CLOSED;
  constexpr FlowEventKind kFailed = velk::v1::FLOW_EVENT_KIND_FAILED;
  constexpr FlowEventKind kAttempted = velk::v1::FLOW_EVENT_KIND_ATTEMPTED;
  struct Case {
    const char* name;
    std::vector<FlowEventKind> queued;  // repeated to fill the queue
    FlowEventKind arriving;
    bool kept;
    FlowEventKind displaced;  // the kind that lost one event, when kept
  };
  const std::vector<Case> cases = {
      {"close displaces statistics", {kOpened, kStatistics}, kClosed, true, kStatistics},
      {"failure displaces an opening", {kOpened}, kFailed, true, kOpened},
      {"close displaces an attempt", {kAttempted, kClosed}, kClosed, true, kAttempted},
      {"close refused among closes", {kClosed}, kClosed, false, kClosed},
      {"opening displaces statistics", {kClosed, kStatistics}, kOpened, true, kStatistics},
      {"opening refused among openings", {kOpened, kClosed}, kOpened, false, kOpened},
      {"statistics refused", {kStatistics, kOpened}, kStatistics, false, kStatistics},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PendingFlowEvents queue;
    std::map<FlowEventKind, size_t> before;
    for (size_t i = 0; i < PendingFlowEvents::kCapacity; ++i) {
      const FlowEventKind kind = c.queued[i % c.queued.size()];
      queue.append(event(("q" + std::to_string(i)).c_str(), kind));
      ++before[kind];
    }
    ASSERT_EQ(queue.size(), PendingFlowEvents::kCapacity);
    queue.append(event("arriving", c.arriving));
    EXPECT_EQ(queue.size(), PendingFlowEvents::kCapacity);
    PendingFlowEvents::Batch batch = queue.take(PendingFlowEvents::kCapacity + 1);
    EXPECT_EQ(batch.dropped, 1u);
    std::map<FlowEventKind, size_t> after;
    for (const std::string& bytes : batch.events) ++after[kind_of(bytes)];
    std::map<FlowEventKind, size_t> expected = before;
    if (c.kept) {
      --expected[c.displaced];
      ++expected[c.arriving];
      velk::macos::v1::CapturedFlowEvent last;
      ASSERT_TRUE(last.ParseFromString(batch.events.back()));
      EXPECT_EQ(last.id(), "arriving");
    }
    EXPECT_EQ(after, expected);
    EXPECT_EQ(queue.size(), 0u);
    EXPECT_EQ(queue.bytes(), 0u);
  }
}

TEST(PendingFlowEventsTest, DisplacedEventsFreeTheirBytesForACloseThatNeedsThem) {
  PendingFlowEvents queue;
  // Two large statistics reports fill the bytes; a large close displaces both.
  const std::string padding(PendingFlowEvents::kByteCapacity / 2 - 64, 'p');
  velk::macos::v1::CapturedFlowEvent stats;
  stats.set_event_kind(velk::v1::FLOW_EVENT_KIND_STATISTICS);
  stats.set_remote_address(padding);
  stats.set_id("a");
  queue.append(stats.SerializeAsString());
  stats.set_id("b");
  queue.append(stats.SerializeAsString());
  velk::macos::v1::CapturedFlowEvent close = stats;
  close.set_id("c");  // another flow: it cannot merge, it must displace
  close.set_event_kind(velk::v1::FLOW_EVENT_KIND_CLOSED);
  close.set_remote_address(padding + padding.substr(0, 200));
  queue.append(close.SerializeAsString());
  EXPECT_EQ(queue.size(), 1u);
  PendingFlowEvents::Batch batch = queue.take(10);
  EXPECT_EQ(batch.dropped, 2u);
  ASSERT_EQ(batch.events.size(), 1u);
  EXPECT_EQ(kind_of(batch.events[0]), velk::v1::FLOW_EVENT_KIND_CLOSED);
}

std::string timedEvent(const char* id, velk::v1::FlowEventKind kind, int64_t at_ms,
                       uint64_t sent = 0) {
  velk::macos::v1::CapturedFlowEvent e;
  e.set_id(id);
  e.set_event_kind(kind);
  e.set_timestamp_unix_ms(at_ms);
  e.set_bytes_sent(sent);
  return e.SerializeAsString();
}

// Events of one flow waiting together become one: the latest state, the first sight kept,
// a close or failure never undone; other flows and the far side of a mark stay apart.
TEST(PendingFlowEventsTest, EventsOfOneFlowWaitingTogetherMerge) {
  using velk::v1::FlowEventKind;
  constexpr FlowEventKind kOpened = velk::v1::FLOW_EVENT_KIND_OPENED;
  constexpr FlowEventKind kStatistics = velk::v1::FLOW_EVENT_KIND_STATISTICS;
  constexpr FlowEventKind kClosed = velk::v1::FLOW_EVENT_KIND_CLOSED;
  constexpr FlowEventKind kFailed = velk::v1::FLOW_EVENT_KIND_FAILED;
  constexpr FlowEventKind kAttempted = velk::v1::FLOW_EVENT_KIND_ATTEMPTED;
  struct In {
    const char* id;  // nullptr: a mark
    FlowEventKind kind;
    int64_t at;
    uint64_t sent;
  };
  struct Out {
    std::string id;
    FlowEventKind kind;
    uint64_t sent;
    int64_t firstSeen;  // 0: nothing merged before it
    bool operator==(const Out&) const = default;
  };
  struct Case {
    const char* name;
    std::vector<In> arriving;
    std::vector<Out> taken;
  };
  const std::vector<Case> cases = {
      {"an opening and its close are one event",
       {{"a", kOpened, 100, 0}, {"a", kClosed, 900, 5}},
       {{"a", kClosed, 5, 100}}},
      {"byte reports keep the latest counts",
       {{"a", kOpened, 100, 0}, {"a", kStatistics, 200, 1}, {"a", kStatistics, 300, 7}},
       {{"a", kStatistics, 7, 100}}},
      {"a close wins over later reports",
       {{"a", kOpened, 100, 0}, {"a", kClosed, 200, 5}, {"a", kStatistics, 300, 9}},
       {{"a", kClosed, 5, 100}}},
      {"a failure keeps the first sight of an attempt",
       {{"a", kAttempted, 100, 0}, {"a", kStatistics, 150, 1}, {"a", kFailed, 200, 1}},
       {{"a", kFailed, 1, 100}}},
      {"different flows stay apart, each where it first queued",
       {{"a", kOpened, 100, 0},
        {"b", kOpened, 150, 0},
        {"a", kClosed, 200, 2},
        {"b", kStatistics, 250, 3}},
       {{"a", kClosed, 2, 100}, {"b", kStatistics, 3, 150}}},
      {"a lone event has no earlier sight", {{"a", kOpened, 100, 0}}, {{"a", kOpened, 0, 0}}},
      {"never across a mark",
       {{"a", kOpened, 100, 0}, {nullptr, kOpened, 0, 0}, {"a", kClosed, 200, 4}},
       {{"a", kOpened, 0, 0}, {"a", kClosed, 4, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PendingFlowEvents queue;
    for (const In& in : c.arriving) {
      if (in.id == nullptr) {
        queue.appendMark(PendingFlowEvents::Mark::kRegistered);
      } else {
        queue.append(timedEvent(in.id, in.kind, in.at, in.sent));
      }
    }
    EXPECT_EQ(queue.size(), c.taken.size());
    PendingFlowEvents::Batch batch = queue.take(100);
    EXPECT_EQ(batch.dropped, 0u);  // merged, not lost
    ASSERT_EQ(batch.firstSeenMs.size(), batch.events.size());
    std::vector<Out> taken;
    for (size_t i = 0; i < batch.events.size(); ++i) {
      velk::macos::v1::CapturedFlowEvent e;
      ASSERT_TRUE(e.ParseFromString(batch.events[i]));
      taken.push_back({e.id(), e.event_kind(), e.bytes_sent(), batch.firstSeenMs[i]});
    }
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(queue.bytes(), 0u);
  }
}

TEST(PendingFlowEventsTest, OnceTakenAFlowQueuesAnewBehindWhatWaits) {
  PendingFlowEvents queue;
  EXPECT_TRUE(queue.append(timedEvent("a", velk::v1::FLOW_EVENT_KIND_OPENED, 100)));
  queue.append(timedEvent("b", velk::v1::FLOW_EVENT_KIND_STATISTICS, 110, 5));
  queue.append(timedEvent("a", velk::v1::FLOW_EVENT_KIND_STATISTICS, 120, 1'000));
  EXPECT_EQ(queue.size(), 2u);
  const size_t bytes = queue.bytes();
  PendingFlowEvents::Batch batch = queue.take(1);
  ASSERT_EQ(batch.events.size(), 1u);
  velk::macos::v1::CapturedFlowEvent first;
  ASSERT_TRUE(first.ParseFromString(batch.events[0]));
  EXPECT_EQ(first.id(), "a");
  EXPECT_EQ(first.bytes_sent(), 1'000u);  // the latest, where the opening stood
  EXPECT_EQ(queue.bytes(), bytes - batch.events[0].size());
  // How far behind the rest is: one event, first seen at 110.
  EXPECT_EQ(batch.waiting, 1u);
  EXPECT_EQ(batch.oldestWaitingMs, 110);
  queue.append(timedEvent("a", velk::v1::FLOW_EVENT_KIND_CLOSED, 130, 2'000));
  batch = queue.take(10);
  ASSERT_EQ(batch.events.size(), 2u);
  EXPECT_EQ(kind_of(batch.events[1]), velk::v1::FLOW_EVENT_KIND_CLOSED);
  EXPECT_EQ(batch.firstSeenMs[1], 0);  // its opening went downstream already
  EXPECT_EQ(batch.waiting, 0u);
  EXPECT_EQ(batch.oldestWaitingMs, 0);
  EXPECT_EQ(queue.bytes(), 0u);
}

TEST(PendingFlowEventsTest, AReportThatMergedIntoACloseIsNoLongerDisplaceable) {
  PendingFlowEvents queue;
  queue.append(timedEvent("s", velk::v1::FLOW_EVENT_KIND_STATISTICS, 100, 1));
  for (size_t i = 1; i < PendingFlowEvents::kCapacity; ++i) {
    queue.append(
        timedEvent(("c" + std::to_string(i)).c_str(), velk::v1::FLOW_EVENT_KIND_CLOSED, 200));
  }
  queue.append(timedEvent("s", velk::v1::FLOW_EVENT_KIND_CLOSED, 300, 2));
  // Full of closes only: one more is refused rather than displacing the merged close.
  queue.append(timedEvent("x", velk::v1::FLOW_EVENT_KIND_CLOSED, 400));
  PendingFlowEvents::Batch batch = queue.take(1);
  EXPECT_EQ(batch.dropped, 1u);
  ASSERT_EQ(batch.events.size(), 1u);
  velk::macos::v1::CapturedFlowEvent first;
  ASSERT_TRUE(first.ParseFromString(batch.events[0]));
  EXPECT_EQ(first.id(), "s");
  EXPECT_EQ(first.event_kind(), velk::v1::FLOW_EVENT_KIND_CLOSED);
  EXPECT_EQ(batch.firstSeenMs[0], 100);
}

TEST(PendingFlowEventsTest, MarksTravelInOrderAreNeverDisplacedAndAreBounded) {
  using Mark = PendingFlowEvents::Mark;
  PendingFlowEvents queue;
  EXPECT_TRUE(queue.appendMark(Mark::kRegistered));  // a mark alone asks for a drain
  for (size_t i = 0; i < PendingFlowEvents::kCapacity + 5; ++i) {
    queue.append(event(("s" + std::to_string(i)).c_str(), velk::v1::FLOW_EVENT_KIND_OPENED));
  }
  EXPECT_FALSE(queue.appendMark(Mark::kLiveFlowsComplete));
  PendingFlowEvents::Batch first = queue.take(PendingFlowEvents::kCapacity - 1);
  EXPECT_EQ(first.marks, (std::vector<std::pair<size_t, Mark>>{{0, Mark::kRegistered}}));
  EXPECT_TRUE(first.remaining);
  PendingFlowEvents::Batch second = queue.take(10);
  EXPECT_EQ(second.events.size(), 1u);
  EXPECT_EQ(second.marks, (std::vector<std::pair<size_t, Mark>>{{1, Mark::kLiveFlowsComplete}}));
  EXPECT_FALSE(second.remaining);

  for (size_t i = 0; i < PendingFlowEvents::kMarkCapacity; ++i) queue.appendMark(Mark::kRegistered);
  queue.appendMark(Mark::kLiveFlowsComplete);  // over the bound: ignored
  PendingFlowEvents::Batch marks = queue.take(10);
  EXPECT_EQ(marks.marks.size(), PendingFlowEvents::kMarkCapacity);
  EXPECT_EQ(marks.marks.back().second, Mark::kRegistered);
  EXPECT_EQ(queue.size(), 0u);
}

}  // namespace
}  // namespace velk::app::collection
