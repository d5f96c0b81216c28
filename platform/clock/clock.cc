/*
 * Implements the real clock and the fake one behind the same interface. SystemClock keeps no state
 * and asks the system on each call, while FakeClock holds three times under one mutex and moves
 * them only on request. Both forms of wait_until wait for a bounded time, so callers loop and
 * check their condition and deadline again.
 */
#include "platform/clock/clock.h"

#include <time.h>

#include <limits>

#include "platform/clock/saturating_time.h"

namespace velk::platform {
namespace {

Nanos read_clock(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return std::chrono::seconds(ts.tv_sec) + Nanos(ts.tv_nsec);
}

// How often a waiter on a fake clock looks at it again.
constexpr std::chrono::milliseconds kFakeClockPoll{1};

}  // namespace

// Created on first use; the language makes this initialisation thread-safe.
SystemClock& SystemClock::instance() {
  static SystemClock clock;
  return clock;
}

int64_t SystemClock::wall_unix_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Nanos SystemClock::monotonic() const {
  return std::chrono::duration_cast<Nanos>(std::chrono::steady_clock::now().time_since_epoch());
}

// The standard library has no clock that promises to count suspend, so the kernel is asked
// directly.
Nanos SystemClock::continuous() const { return read_clock(CLOCK_BOOTTIME); }

void SystemClock::wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                             Nanos deadline) const {
  // Far deadlines are clamped so the time point arithmetic cannot overflow.
  const Nanos now = monotonic();
  if (deadline <= now) return;
  // A deadline 30 hours away returns after 24 at the latest, and the caller's loop waits out the
  // rest.
  const Nanos wait =
      deadline - now > std::chrono::hours(24) ? std::chrono::hours(24) : deadline - now;
  cv.wait_for(lock, wait);
}

FakeClock::FakeClock(int64_t wall_unix_ms, Nanos monotonic, Nanos continuous)
    : wall_unix_ms_(wall_unix_ms), monotonic_(monotonic), continuous_(continuous) {}

int64_t FakeClock::wall_unix_ms() const {
  std::lock_guard guard(mutex_);
  return wall_unix_ms_;
}

Nanos FakeClock::monotonic() const {
  std::lock_guard guard(mutex_);
  return monotonic_;
}

Nanos FakeClock::continuous() const {
  std::lock_guard guard(mutex_);
  return continuous_;
}

void FakeClock::wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                           Nanos deadline) const {
  // monotonic() releases mutex_ before the wait starts, so advance() on another thread is not held
  // up.
  if (monotonic() >= deadline) return;
  // The waiter polls: a notification from advance() could race with its check, polling
  // cannot miss one.
  cv.wait_for(lock, kFakeClockPoll);
}

void FakeClock::advance(Nanos step) {
  if (step <= Nanos(0)) return;
  std::lock_guard guard(mutex_);
  monotonic_ = saturating_add(monotonic_, step);
  continuous_ = saturating_add(continuous_, step);
  // Only whole milliseconds reach the wall clock: a step of 2,500,000 ns adds 2.
  wall_unix_ms_ = saturating_add_ms(
      wall_unix_ms_, std::chrono::duration_cast<std::chrono::milliseconds>(step).count());
}

void FakeClock::advance_to(Nanos deadline) {
  // The lock is confined to this block because advance() takes mutex_ again, and a std::mutex
  // locked twice by one thread can deadlock.
  Nanos step;
  {
    std::lock_guard guard(mutex_);
    int64_t difference;
    if (__builtin_sub_overflow(deadline.count(), monotonic_.count(), &difference)) {
      difference = std::numeric_limits<int64_t>::max();
    }
    step = Nanos(difference);
  }
  advance(step);
}

// Leaving monotonic_ alone means a sleep brings no wait_until deadline nearer.
void FakeClock::suspend(Nanos duration) {
  if (duration <= Nanos(0)) return;
  std::lock_guard guard(mutex_);
  continuous_ = saturating_add(continuous_, duration);
  wall_unix_ms_ = saturating_add_ms(
      wall_unix_ms_, std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

void FakeClock::set_wall_unix_ms(int64_t wall_unix_ms) {
  std::lock_guard guard(mutex_);
  wall_unix_ms_ = wall_unix_ms;
}

}  // namespace velk::platform
