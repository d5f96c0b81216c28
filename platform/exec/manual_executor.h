#pragma once

// A main executor that runs only when pumped, on the fake clock: the tests' stand-in for the
// main thread's event loop.

#include <mutex>

#include "platform/exec/executor.h"
#include "platform/exec/work_list.h"

namespace velk::platform {

class ManualExecutor final : public Executor {
 public:
  explicit ManualExecutor(FakeClock& clock) : clock_(clock) {}

  // Callable from any thread; the work waits for the next pump.
  void post(std::function<void()> work) override;
  DelayedItem post_after(Nanos delay, std::function<void()> work,
                         TimeBase base = TimeBase::kMonotonic) override;
  const Clock& clock() const override { return clock_; }

  // Runs, on the calling thread, the ready work and the delayed work already due, including
  // what that work posts, until nothing is left to run now. Returns how many items ran.
  size_t run_until_idle();
  // Moves the clock forward by `step`, stopping at each due time on the way to run the work
  // due then, so repeating work runs once per period. Returns how many items ran.
  size_t advance(Nanos step);
  // Work waiting: ready items and delayed items not cancelled.
  size_t pending();

 private:
  FakeClock& clock_;
  std::mutex mutex_;
  WorkList work_;
};

}  // namespace velk::platform
