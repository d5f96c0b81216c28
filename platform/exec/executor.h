#pragma once

// Executors: where work runs. Stands in for dispatch queues: the main queue (the Qt event
// loop, or a manual pump in tests), named serial queues, and work scheduled after a delay
// that can be cancelled until it starts.

#include <atomic>
#include <functional>
#include <memory>

#include "platform/clock/clock.h"

namespace velk::platform {

// A handle to work scheduled for later. Cancelling it before the work starts means the work
// never runs; cancelling later does nothing. Copies share the one item.
class DelayedItem {
 public:
  DelayedItem() = default;
  explicit DelayedItem(std::shared_ptr<std::atomic<bool>> cancelled)
      : cancelled_(std::move(cancelled)) {}
  void cancel() const {
    if (cancelled_) cancelled_->store(true);
  }
  bool cancelled() const { return cancelled_ && cancelled_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> cancelled_;
};

// The clock a delay is measured on: monotonic time stops while the machine sleeps,
// continuous time does not (a "sleep on the continuous clock").
enum class TimeBase { kMonotonic, kContinuous };

class Executor {
 public:
  virtual ~Executor() = default;
  // Runs `work` after everything posted before it. Callable from any thread.
  virtual void post(std::function<void()> work) = 0;
  // Runs `work` once `delay` has passed on clock()'s monotonic or continuous time (a negative
  // delay counts as none), after the work already waiting at that time, unless the returned
  // item is cancelled first.
  virtual DelayedItem post_after(Nanos delay, std::function<void()> work,
                                 TimeBase base = TimeBase::kMonotonic) = 0;
  // The clock that delays are measured on.
  virtual const Clock& clock() const = 0;
};

// Lets go of `value` on `executor` (here when there is none): when it is the last reference
// to a large list, freeing it costs that thread instead of the caller's, the GUI thread's
// above all.
template <class T>
void releaseOn(Executor* executor, std::shared_ptr<T> value) {
  if (executor == nullptr || !value) return;
  executor->post([value = std::move(value)]() mutable { value.reset(); });
}

}  // namespace velk::platform
