#include "app/collection/pending_flow_events.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace velk::app::collection
