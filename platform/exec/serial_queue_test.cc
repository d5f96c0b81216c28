/*
 * Exercises the queue with its real worker thread, on the system clock or on a fake one. Tests
 * post from outside and then synchronise before reading results: an empty post_and_wait returns
 * after the ready work ahead of it has run, and promises or polling cover work with no such fixed
 * place. Locals captured by reference must outlive the queue, whose destructor joins the worker.
 * Several tests therefore put the queue in an inner block and check after it closes.
 */
#include "platform/exec/serial_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

namespace velk::platform {
namespace {

using namespace std::chrono_literals;

// Waits (in real time, briefly) for a condition another thread makes true.
template <class F>
bool eventually(F condition) {
  // Sleeps at most 2000 times for 1 ms, so a condition that never comes true fails the test
  // instead of hanging it.
  for (int i = 0; i < 2000 && !condition(); ++i) std::this_thread::sleep_for(1ms);
  return condition();
}

TEST(SerialQueueTest, ThousandItemsRunInOrderAndNeverOverlap) {
  SerialQueue queue("org.velk.test");
  std::vector<int> order;
  std::atomic<int> in_flight{0};
  std::atomic<int> max_in_flight{0};
  for (int i = 0; i < 1000; ++i) {
    queue.post([&, i] {
      int now = ++in_flight;
      int seen = max_in_flight.load();
      // Raises the running maximum. A failed exchange reloads seen, so the loop ends once the
      // stored value is at least now.
      while (now > seen && !max_in_flight.compare_exchange_weak(seen, now)) {
      }
      if (i % 100 == 0) std::this_thread::sleep_for(100us);  // give an overlap a chance
      order.push_back(i);
      --in_flight;
    });
  }
  // Queued behind all thousand items, so its return means they have finished and order, which has
  // no lock, can be read here.
  queue.post_and_wait([] {});
  ASSERT_EQ(order.size(), 1000u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(order[i], i);
  EXPECT_EQ(max_in_flight.load(), 1);
}

TEST(SerialQueueTest, ProducersOnManyThreadsKeepTheirOwnOrder) {
  SerialQueue queue("org.velk.test");
  std::vector<std::pair<int, int>> seen;
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < 250; ++i) queue.post([&, p, i] { seen.emplace_back(p, i); });
    });
  }
  for (auto& t : producers) t.join();
  queue.post_and_wait([] {});
  ASSERT_EQ(seen.size(), 1000u);
  std::vector<int> next(4, 0);
  // Producers may interleave freely, but each one's numbers must come up as 0, 1, 2 and so on;
  // next[p] holds the number expected from producer p.
  for (auto [p, i] : seen) EXPECT_EQ(i, next[p]++);
}

TEST(SerialQueueTest, RunsOnItsOwnThread) {
  SerialQueue queue("org.velk.host-inventory");
  EXPECT_FALSE(queue.is_current());
  std::thread::id worker;
  bool current = false;
  queue.post_and_wait([&] {
    worker = std::this_thread::get_id();
    current = queue.is_current();
    // Waiting on the queue from the queue itself runs the work at once.
    queue.post_and_wait([&] { current = current && queue.is_current(); });
  });
  EXPECT_NE(worker, std::this_thread::get_id());
  EXPECT_TRUE(current);
  EXPECT_EQ(queue.name(), "org.velk.host-inventory");
}

TEST(SerialQueueTest, DelayedWorkFollowsTheFakeClock) {
  FakeClock clock;
  SerialQueue queue("org.velk.test", clock);
  std::atomic<bool> ran{false};
  std::atomic<bool> cancelled_ran{false};
  queue.post_after(1s, [&] { ran = true; });
  DelayedItem cancelled = queue.post_after(1s, [&] { cancelled_ran = true; });
  cancelled.cancel();
  clock.advance(999ms);
  std::this_thread::sleep_for(20ms);  // real time passes; the fake clock does not
  // Posting promotes due work ahead of the new item, so if the 1 s item were already due it would
  // have run before this returns.
  queue.post_and_wait([] {});
  EXPECT_FALSE(ran);
  clock.advance(1ms);
  EXPECT_TRUE(eventually([&] { return ran.load(); }));
  // The cancelled item has the same due time as the one that ran; this wait gives it its chance to
  // run before the check.
  queue.post_and_wait([] {});
  EXPECT_FALSE(cancelled_ran);
}

TEST(SerialQueueTest, ContinuousDelayRunsAfterTheMachineSlept) {
  FakeClock clock;
  SerialQueue queue("org.velk.test", clock);
  std::atomic<bool> continuous_ran{false};
  std::atomic<bool> monotonic_ran{false};
  queue.post_after(
      60s, [&] { continuous_ran = true; }, TimeBase::kContinuous);
  queue.post_after(60s, [&] { monotonic_ran = true; });
  clock.suspend(61s);
  EXPECT_TRUE(eventually([&] { return continuous_ran.load(); }));
  // Gives the monotonic item a chance to run if the suspension had wrongly counted towards its 60
  // s.
  queue.post_and_wait([] {});
  EXPECT_FALSE(monotonic_ran);
}

TEST(SerialQueueTest, DelayedWorkOnTheSystemClock) {
  SerialQueue queue("org.velk.test");
  const Nanos start = SystemClock::instance().monotonic();
  std::promise<Nanos> ran_at;
  queue.post_after(30ms, [&] { ran_at.set_value(SystemClock::instance().monotonic()); });
  EXPECT_GE(ran_at.get_future().get() - start, 30ms);
}

TEST(SerialQueueTest, DestructionRunsWorkAlreadyPostedAndDropsDelayedWork) {
  std::atomic<int> ran{0};
  std::atomic<bool> delayed_ran{false};
  {
    SerialQueue queue("org.velk.test");
    // Keeps the worker busy for a moment, so the destructor is likely to find the ten items still
    // waiting.
    queue.post([] { std::this_thread::sleep_for(5ms); });
    for (int i = 0; i < 10; ++i) queue.post([&] { ++ran; });
    // Not due when the queue is destroyed, so the worker leaves without waiting the hour.
    queue.post_after(1h, [&] { delayed_ran = true; });
  }
  EXPECT_EQ(ran.load(), 10);
  EXPECT_FALSE(delayed_ran);
}

TEST(SerialQueueTest, StopFinishesTheWorkInHandAndDropsTheRestUnrun) {
  std::promise<void> started;
  std::promise<void> release;
  std::atomic<bool> in_hand_finished{false};
  std::atomic<int> queued_ran{0};
  auto captured = std::make_shared<int>(0);
  {
    SerialQueue queue("org.velk.test");
    queue.post([&] {
      started.set_value();
      release.get_future().wait();
      in_hand_finished = true;
    });
    // Once this returns, the first item is running and blocked on release, so everything posted
    // next stays waiting until stop().
    started.get_future().wait();
    for (int i = 0; i < 1'000; ++i) queue.post([&, captured] { ++queued_ran; });
    // Due at once but still filed as delayed, since the worker is blocked and no later post
    // promotes it; this covers the delayed half of what stop() drops.
    queue.post_after(0ms, [&, captured] { ++queued_ran; });
    queue.stop();
    // Dropped at once, never queued.
    queue.post([&, captured] { ++queued_ran; });
    // A dropped post hands back a default item, which does not report itself as cancelled.
    EXPECT_EQ(queue.post_after(0ms, [&, captured] { ++queued_ran; }).cancelled(), false);
    // Returns although its work is dropped.
    queue.post_and_wait([&] { ++queued_ran; });
    // Lets the item in hand finish; without it the destructor at the end of this block would wait
    // forever for the worker.
    release.set_value();
  }
  EXPECT_TRUE(in_hand_finished);
  EXPECT_EQ(queued_ran.load(), 0);
  // Every dropped item was released with the queue.
  EXPECT_EQ(captured.use_count(), 1);
}

}  // namespace
}  // namespace velk::platform
