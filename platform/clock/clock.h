#pragma once

// Clocks. Stand in for Date(), the dispatch clock's uptime (DispatchTime) and the continuous
// clock: wall time in Unix milliseconds, monotonic time that stops during suspend
// (CLOCK_MONOTONIC) and continuous time that does not (CLOCK_BOOTTIME). Everything that reads
// time takes a Clock, so tests can run it on a FakeClock.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace velk::platform {

using Nanos = std::chrono::nanoseconds;

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since 1970-01-01T00:00:00Z.
  virtual int64_t wall_unix_ms() const = 0;
  // Time since an unspecified start, not counting system suspend; never goes back.
  virtual Nanos monotonic() const = 0;
  // Time since boot, counting suspend; never goes back.
  virtual Nanos continuous() const = 0;
  // Waits on `cv` (whose mutex `lock` holds) until monotonic() reaches `deadline` or the
  // condition is notified; may return early, so callers re-check their condition.
  virtual void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                          Nanos deadline) const = 0;
};

// The machine's clocks. monotonic() counts on the same scale as std::chrono::steady_clock.
class SystemClock final : public Clock {
 public:
  static SystemClock& instance();
  int64_t wall_unix_ms() const override;
  Nanos monotonic() const override;
  Nanos continuous() const override;
  void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                  Nanos deadline) const override;
};

// A clock that moves only when told. Thread-safe: executors on other threads see each
// advance within about a millisecond.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(int64_t wall_unix_ms = 1'700'000'000'000, Nanos monotonic = Nanos(0),
                     Nanos continuous = Nanos(0));
  int64_t wall_unix_ms() const override;
  Nanos monotonic() const override;
  Nanos continuous() const override;
  void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                  Nanos deadline) const override;

  // Moves all three clocks forward by `step` (negative steps are ignored).
  void advance(Nanos step);
  // Moves the three clocks forward until monotonic() is `deadline` (no-op when past it).
  void advance_to(Nanos monotonic_deadline);
  // The machine sleeps for `duration`: wall and continuous time move, monotonic time does not.
  void suspend(Nanos duration);
  // Sets the wall clock alone, as a user changing the date would; it may go back.
  void set_wall_unix_ms(int64_t wall_unix_ms);

 private:
  mutable std::mutex mutex_;
  int64_t wall_unix_ms_;
  Nanos monotonic_;
  Nanos continuous_;
};

}  // namespace velk::platform
