#pragma once

// Work that repeats at a fixed interval on one executor. Stands in for a repeating dispatch
// timer source: the schedule keeps to multiples of the interval from its start, and periods
// missed while the executor was busy give one run, not a burst.

#include <functional>
#include <memory>

#include "platform/exec/executor.h"

namespace velk::platform {

class RepeatingTimer {
 public:
  RepeatingTimer() = default;
  ~RepeatingTimer() { cancel(); }
  RepeatingTimer(const RepeatingTimer&) = delete;
  RepeatingTimer& operator=(const RepeatingTimer&) = delete;

  // Runs `work` on `executor` every `interval` (at least 1 ms), the first time at once when
  // `fire_now`, else after one interval. Starting again replaces the schedule. The executor
  // must outlive the timer.
  void start(Executor& executor, Nanos interval, bool fire_now, std::function<void()> work);
  // No run starts after this returns; a run already going finishes.
  void cancel();
  bool running() const;

 private:
  struct State;
  static void schedule(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state_;
};

}  // namespace velk::platform
