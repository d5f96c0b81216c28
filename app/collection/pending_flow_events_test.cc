#include "app/collection/pending_flow_events.h"

#include <gtest/gtest.h>

#include <chrono>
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
  queue.append("b");  // the full bytes give way to it
  queue.append("c");
  EXPECT_EQ(queue.take(1).dropped, 1u);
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

// A full queue: which arrival displaces which queued event, and which is refused. The newest
// activity is kept: the oldest statistics report gives way first, then the oldest event of any
// kind; the filter's list of open flows (after a registration's mark) never gives way.
TEST(PendingFlowEventsTest, FullQueueKeepsTheNewestActivity) {
  using velk::v1::FlowEventKind;
  using Mark = PendingFlowEvents::Mark;
  constexpr FlowEventKind kOpened = velk::v1::FLOW_EVENT_KIND_OPENED;
  constexpr FlowEventKind kStatistics = velk::v1::FLOW_EVENT_KIND_STATISTICS;
  constexpr FlowEventKind kClosed = velk::v1::FLOW_EVENT_KIND_CLOSED;
  constexpr FlowEventKind kFailed = velk::v1::FLOW_EVENT_KIND_FAILED;
  constexpr FlowEventKind kAttempted = velk::v1::FLOW_EVENT_KIND_ATTEMPTED;
  constexpr size_t kNoList = PendingFlowEvents::kCapacity;
  struct Case {
    const char* name;
    std::vector<FlowEventKind> queued;  // repeated to fill the queue: q0, q1, ...
    FlowEventKind arriving;
    const char* displaced;      // the queued event that gave way; nullptr when refused
    size_t listFrom = kNoList;  // events from this one on follow a registration's mark
  };
  const std::vector<Case> cases = {
      {"close displaces the oldest statistics", {kOpened, kStatistics}, kClosed, "q1"},
      {"failure displaces the oldest opening", {kOpened}, kFailed, "q0"},
      {"close displaces the oldest attempt", {kAttempted, kClosed}, kClosed, "q0"},
      {"close displaces the oldest close", {kClosed}, kClosed, "q0"},
      {"opening displaces the oldest close", {kClosed, kOpened}, kOpened, "q0"},
      {"opening displaces the oldest statistics", {kClosed, kStatistics}, kOpened, "q1"},
      {"statistics displaces the oldest statistics", {kOpened, kStatistics}, kStatistics, "q1"},
      {"statistics refused among openings and closes", {kClosed, kOpened}, kStatistics, nullptr},
      {"the list of open flows never gives way", {kOpened}, kClosed, nullptr, 0},
      {"what came before the list does", {kClosed}, kOpened, "q0", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PendingFlowEvents queue;
    std::vector<std::string> ids;
    for (size_t i = 0; i < PendingFlowEvents::kCapacity; ++i) {
      if (i == c.listFrom) queue.appendMark(Mark::kRegistered);
      ids.push_back("q" + std::to_string(i));
      queue.append(event(ids.back().c_str(), c.queued[i % c.queued.size()]));
    }
    ASSERT_EQ(queue.size(), PendingFlowEvents::kCapacity);
    queue.append(event("arriving", c.arriving));
    EXPECT_EQ(queue.size(), PendingFlowEvents::kCapacity);
    PendingFlowEvents::Batch batch = queue.take(PendingFlowEvents::kCapacity + 1);
    EXPECT_EQ(batch.dropped, 1u);
    std::vector<std::string> expected;
    for (const std::string& id : ids) {
      if (c.displaced == nullptr || id != c.displaced) expected.push_back(id);
    }
    if (c.displaced != nullptr) expected.push_back("arriving");
    std::vector<std::string> got;
    for (const std::string& bytes : batch.events) {
      velk::macos::v1::CapturedFlowEvent e;
      ASSERT_TRUE(e.ParseFromString(bytes));
      got.push_back(e.id());
    }
    EXPECT_EQ(got, expected);
    // The mark is kept in its place.
    if (c.listFrom != kNoList) {
      const size_t before = c.displaced != nullptr && c.listFrom > 0 ? c.listFrom - 1 : c.listFrom;
      EXPECT_EQ(batch.marks, (std::vector<std::pair<size_t, Mark>>{{before, Mark::kRegistered}}));
    }
    EXPECT_EQ(queue.size(), 0u);
    EXPECT_EQ(queue.bytes(), 0u);
  }
}

// A flood of new activity keeps pushing out the oldest; the count of what gave way rises by one
// for each, and what stays is always the newest.
TEST(PendingFlowEventsTest, AFloodKeepsTheLatestEventsAndCountsEveryOneDisplaced) {
  PendingFlowEvents queue;
  const size_t flood = PendingFlowEvents::kCapacity + 1'234;
  for (size_t i = 0; i < flood; ++i) {
    queue.append(event(("c" + std::to_string(i)).c_str(), velk::v1::FLOW_EVENT_KIND_CLOSED));
  }
  PendingFlowEvents::Batch batch = queue.take(PendingFlowEvents::kCapacity);
  EXPECT_EQ(batch.dropped, 1'234u);
  ASSERT_EQ(batch.events.size(), PendingFlowEvents::kCapacity);
  velk::macos::v1::CapturedFlowEvent first;
  ASSERT_TRUE(first.ParseFromString(batch.events.front()));
  EXPECT_EQ(first.id(), "c1234");
  velk::macos::v1::CapturedFlowEvent last;
  ASSERT_TRUE(last.ParseFromString(batch.events.back()));
  EXPECT_EQ(last.id(), "c" + std::to_string(flood - 1));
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

// The queue spans at most kSpanMs of the filter's time: what was queued longer before the
// newest arrival gives way (counted), oldest first; marks and the list of open flows stay.
TEST(PendingFlowEventsTest, EventsQueuedLongerThanTheSpanGiveWayToANewOne) {
  using Mark = PendingFlowEvents::Mark;
  constexpr int64_t kT = 1'800'000'000'000;
  constexpr int64_t kSpan = PendingFlowEvents::kSpanMs;
  PendingFlowEvents queue;
  queue.append(timedEvent("old1", velk::v1::FLOW_EVENT_KIND_CLOSED, kT));
  queue.append(timedEvent("old2", velk::v1::FLOW_EVENT_KIND_OPENED, kT + 1));
  queue.append(timedEvent("edge", velk::v1::FLOW_EVENT_KIND_CLOSED, kT + 2));
  queue.appendMark(Mark::kRegistered);
  queue.append(timedEvent("listed", velk::v1::FLOW_EVENT_KIND_OPENED, kT + 3));
  queue.appendMark(Mark::kLiveFlowsComplete);
  queue.append(timedEvent("new", velk::v1::FLOW_EVENT_KIND_CLOSED, kT + 2 + kSpan));
  PendingFlowEvents::Batch batch = queue.take(10);
  EXPECT_EQ(batch.dropped, 2u);
  std::vector<std::string> ids;
  for (const std::string& bytes : batch.events) {
    velk::macos::v1::CapturedFlowEvent e;
    ASSERT_TRUE(e.ParseFromString(bytes));
    ids.push_back(e.id());
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"edge", "listed", "new"}));
  EXPECT_EQ(batch.marks, (std::vector<std::pair<size_t, Mark>>{{1, Mark::kRegistered},
                                                               {2, Mark::kLiveFlowsComplete}}));
}

// How long what waits has waited is counted from its arrival here: a merge keeps the arrival
// of the event it joins, a take reports the earliest arrival of what it took.
TEST(PendingFlowEventsTest, OnceTakenAFlowQueuesAnewBehindWhatWaits) {
  using std::chrono::seconds;
  platform::FakeClock clock;
  PendingFlowEvents queue(clock);
  const platform::Nanos t0 = clock.monotonic();
  EXPECT_EQ(queue.waiting().events, 0u);
  EXPECT_FALSE(queue.waiting().oldestArrival);
  EXPECT_TRUE(queue.append(timedEvent("a", velk::v1::FLOW_EVENT_KIND_OPENED, 100)));
  clock.advance(seconds(1));
  queue.append(timedEvent("b", velk::v1::FLOW_EVENT_KIND_STATISTICS, 110, 5));
  clock.advance(seconds(1));
  queue.append(timedEvent("a", velk::v1::FLOW_EVENT_KIND_STATISTICS, 120, 1'000));
  EXPECT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue.waiting().oldestArrival, t0);  // a's news has waited since its opening
  const size_t bytes = queue.bytes();
  PendingFlowEvents::Batch batch = queue.take(1);
  ASSERT_EQ(batch.events.size(), 1u);
  velk::macos::v1::CapturedFlowEvent first;
  ASSERT_TRUE(first.ParseFromString(batch.events[0]));
  EXPECT_EQ(first.id(), "a");
  EXPECT_EQ(first.bytes_sent(), 1'000u);  // the latest, where the opening stood
  EXPECT_EQ(queue.bytes(), bytes - batch.events[0].size());
  EXPECT_EQ(batch.oldestArrival, t0);
  // What is left: b, queued a second in.
  EXPECT_EQ(queue.waiting().events, 1u);
  EXPECT_EQ(queue.waiting().oldestArrival, t0 + seconds(1));
  clock.advance(seconds(1));
  queue.append(timedEvent("a", velk::v1::FLOW_EVENT_KIND_CLOSED, 130, 2'000));
  batch = queue.take(10);
  ASSERT_EQ(batch.events.size(), 2u);
  EXPECT_EQ(kind_of(batch.events[1]), velk::v1::FLOW_EVENT_KIND_CLOSED);
  EXPECT_EQ(batch.firstSeenMs[1], 0);  // its opening went downstream already
  EXPECT_EQ(batch.oldestArrival, t0 + seconds(1));
  EXPECT_EQ(queue.waiting().events, 0u);
  EXPECT_FALSE(queue.waiting().oldestArrival);
  EXPECT_EQ(queue.bytes(), 0u);
}

// An opening that gave way leaves its time behind: the flow's close, arriving later, still
// carries when the flow was first seen. A close that gave way leaves nothing (the flow is over).
TEST(PendingFlowEventsTest, AFlowWhoseOpeningGaveWayKeepsItsFirstSeenAtItsClose) {
  PendingFlowEvents queue;
  queue.append(timedEvent("o", velk::v1::FLOW_EVENT_KIND_OPENED, 100));
  queue.append(timedEvent("o", velk::v1::FLOW_EVENT_KIND_STATISTICS, 150, 1));
  queue.append(timedEvent("e", velk::v1::FLOW_EVENT_KIND_CLOSED, 120));
  for (size_t i = 2; i < PendingFlowEvents::kCapacity + 2; ++i) {
    queue.append(
        timedEvent(("c" + std::to_string(i)).c_str(), velk::v1::FLOW_EVENT_KIND_CLOSED, 200));
  }
  queue.append(timedEvent("o", velk::v1::FLOW_EVENT_KIND_CLOSED, 300, 2));
  queue.append(timedEvent("e", velk::v1::FLOW_EVENT_KIND_CLOSED, 310));
  PendingFlowEvents::Batch batch = queue.take(PendingFlowEvents::kCapacity);
  EXPECT_EQ(batch.dropped, 4u);  // o's merged opening, e's close, c2, c3
  ASSERT_EQ(batch.events.size(), PendingFlowEvents::kCapacity);
  velk::macos::v1::CapturedFlowEvent o;
  ASSERT_TRUE(o.ParseFromString(batch.events[batch.events.size() - 2]));
  EXPECT_EQ(o.id(), "o");
  EXPECT_EQ(o.event_kind(), velk::v1::FLOW_EVENT_KIND_CLOSED);
  EXPECT_EQ(batch.firstSeenMs[batch.events.size() - 2], 100);
  velk::macos::v1::CapturedFlowEvent e;
  ASSERT_TRUE(e.ParseFromString(batch.events.back()));
  EXPECT_EQ(e.id(), "e");
  EXPECT_EQ(batch.firstSeenMs.back(), 0);
}

std::string programEvent(const std::string& id, const char* path, const char* token = "") {
  velk::macos::v1::CapturedFlowEvent e;
  e.set_id(id);
  e.set_event_kind(velk::v1::FLOW_EVENT_KIND_CLOSED);
  e.set_timestamp_unix_ms(1'800'000'000'000);
  if (*path != '\0') e.mutable_source_process()->set_executable_path(path);
  e.set_source_process_audit_token(token);
  return e.SerializeAsString();
}

std::vector<std::string> idsOf(const PendingFlowEvents::Batch& batch) {
  std::vector<std::string> ids;
  for (const std::string& bytes : batch.events) {
    velk::macos::v1::CapturedFlowEvent e;
    EXPECT_TRUE(e.ParseFromString(bytes));
    ids.push_back(e.id());
  }
  return ids;
}

// Programs take turns, so one program's flood neither delays nor pushes out another's
// connections; a program is its path (else its process token), and a mark still ends a turn.
TEST(PendingFlowEventsTest, ProgramsTakeTurnsBetweenMarks) {
  using Mark = PendingFlowEvents::Mark;
  struct In {
    const char* id;  // nullptr: a mark
    const char* path = "";
    const char* token = "";
  };
  struct Case {
    const char* name;
    std::vector<In> arriving;
    size_t take;
    std::vector<std::string> taken;
    std::vector<std::pair<size_t, Mark>> marks;
  };
  const std::vector<Case> cases = {
      {"a quiet program is served beside a busy one",
       {{"a1", "/a"}, {"a2", "/a"}, {"a3", "/a"}, {"b1", "/b"}, {"a4", "/a"}, {"b2", "/b"}},
       4,
       {"a1", "b1", "a2", "b2"},
       {}},
      {"one path is one program whatever its processes",
       {{"a1", "/a", "t1"}, {"a2", "/a", "t2"}, {"b1", "/b"}},
       2,
       {"a1", "b1"},
       {}},
      {"without a path the process token tells programs apart",
       {{"x1", "", "t1"}, {"x2", "", "t1"}, {"y1", "", "t2"}, {"z1"}},
       3,
       {"x1", "y1", "z1"},
       {}},
      {"turns never cross a mark",
       {{"a1", "/a"}, {"a2", "/a"}, {nullptr}, {"b1", "/b"}},
       3,
       {"a1", "a2", "b1"},
       {{2, Mark::kRegistered}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PendingFlowEvents queue;
    for (const In& in : c.arriving) {
      if (in.id == nullptr) {
        queue.appendMark(Mark::kRegistered);
      } else {
        queue.append(programEvent(in.id, in.path, in.token));
      }
    }
    PendingFlowEvents::Batch batch = queue.take(c.take);
    EXPECT_EQ(idsOf(batch), c.taken);
    EXPECT_EQ(batch.marks, c.marks);
  }

  // A flood past the queue's bound from one program, with a quieter one's connections among
  // it: the flood's own oldest give way, the quieter program's come out in the first take.
  PendingFlowEvents queue;
  const size_t flood = 2 * PendingFlowEvents::kCapacity;
  for (size_t i = 0; i < flood; ++i) {
    queue.append(programEvent("f" + std::to_string(i), "/flood"));
    if (i % 5'000 == 4'999) queue.append(programEvent("q" + std::to_string(i), "/quiet"));
  }
  PendingFlowEvents::Batch first = queue.take(20);
  std::vector<std::string> quiet;
  for (const std::string& id : idsOf(first)) {
    if (id[0] == 'q') quiet.push_back(id);
  }
  EXPECT_EQ(quiet, (std::vector<std::string>{"q24999", "q29999", "q34999", "q39999"}));
  EXPECT_EQ(first.dropped, flood + 8 - PendingFlowEvents::kCapacity);
  EXPECT_EQ(queue.waiting().events, PendingFlowEvents::kCapacity - 20);
  // The rest is the flood's newest, in order, and the queue empties whole.
  PendingFlowEvents::Batch rest = queue.take(PendingFlowEvents::kCapacity);
  ASSERT_EQ(rest.events.size(), PendingFlowEvents::kCapacity - 20);
  EXPECT_EQ(idsOf(rest).back(), "f" + std::to_string(flood - 1));
  EXPECT_FALSE(rest.remaining);
  EXPECT_EQ(queue.bytes(), 0u);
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
