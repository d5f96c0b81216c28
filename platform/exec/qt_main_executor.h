#pragma once

// The main executor of the programs: work runs on the Qt event loop of the thread that owns
// the QCoreApplication, in posting order. Stands in for the main dispatch queue. Delays are
// real time (the system clocks); tests use ManualExecutor on a fake clock instead.

#include "platform/exec/executor.h"

namespace velk::platform {

class QtMainExecutor final : public Executor {
 public:
  // Work runs once a QCoreApplication (or a subclass) exists and its loop turns; work posted
  // while none exists is dropped.
  QtMainExecutor() = default;

  void post(std::function<void()> work) override;
  DelayedItem post_after(Nanos delay, std::function<void()> work,
                         TimeBase base = TimeBase::kMonotonic) override;
  const Clock& clock() const override { return SystemClock::instance(); }

  // True on the thread of the event loop.
  static bool is_current();
};

}  // namespace velk::platform
