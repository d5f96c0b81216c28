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
  close.set_event_kind(velk::v1::FLOW_EVENT_KIND_CLOSED);
  close.set_remote_address(padding + padding.substr(0, 200));
  queue.append(close.SerializeAsString());
  EXPECT_EQ(queue.size(), 1u);
  PendingFlowEvents::Batch batch = queue.take(10);
  EXPECT_EQ(batch.dropped, 2u);
  ASSERT_EQ(batch.events.size(), 1u);
  EXPECT_EQ(kind_of(batch.events[0]), velk::v1::FLOW_EVENT_KIND_CLOSED);
}

TEST(PendingFlowEventsTest, StatisticsOfOneFlowReplaceTheQueuedReportInPlace) {
  PendingFlowEvents queue;
  EXPECT_TRUE(queue.append(event("a", velk::v1::FLOW_EVENT_KIND_OPENED)));
  queue.append(event("a", velk::v1::FLOW_EVENT_KIND_STATISTICS, 1));
  queue.append(event("b", velk::v1::FLOW_EVENT_KIND_STATISTICS, 5));
  queue.append(event("a", velk::v1::FLOW_EVENT_KIND_STATISTICS, 1'000));  // longer encoding
  EXPECT_EQ(queue.size(), 3u);
  const size_t bytes = queue.bytes();
  PendingFlowEvents::Batch batch = queue.take(2);
  ASSERT_EQ(batch.events.size(), 2u);
  velk::macos::v1::CapturedFlowEvent second;
  ASSERT_TRUE(second.ParseFromString(batch.events[1]));
  EXPECT_EQ(second.id(), "a");
  EXPECT_EQ(second.bytes_sent(), 1'000u);  // the latest, where the first report stood
  EXPECT_EQ(queue.bytes(), bytes - batch.events[0].size() - batch.events[1].size());
  // Once taken, a report of the same flow is queued anew, behind what is waiting.
  queue.append(event("a", velk::v1::FLOW_EVENT_KIND_STATISTICS, 2'000));
  batch = queue.take(10);
  ASSERT_EQ(batch.events.size(), 2u);
  EXPECT_EQ(batch.dropped, 0u);
  EXPECT_EQ(queue.bytes(), 0u);
}

TEST(PendingFlowEventsTest, MarksTravelInOrderAreNeverDisplacedAndAreBounded) {
  using Mark = PendingFlowEvents::Mark;
  PendingFlowEvents queue;
  EXPECT_TRUE(queue.appendMark(Mark::kRegistered));  // a mark alone asks for a drain
  for (size_t i = 0; i < PendingFlowEvents::kCapacity + 5; ++i) {
    queue.append(event("s", velk::v1::FLOW_EVENT_KIND_OPENED));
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
