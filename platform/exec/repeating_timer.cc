/*
 * Builds a repeating schedule out of single delayed posts: each run books the next one before
 * doing its work. The timer owns the shared state and queued callbacks hold it only weakly, so a
 * callback that fires after the timer let go finds nothing and returns. The state's mutex orders
 * callbacks against cancel().
 */
#include "platform/exec/repeating_timer.h"

#include <mutex>

#include "platform/clock/saturating_time.h"

namespace velk::platform {

struct RepeatingTimer::State {
  std::mutex mutex;
  Executor* executor = nullptr;
  Nanos interval{0};
  Nanos next_due{0};
  bool cancelled = false;
  DelayedItem pending;
  std::function<void()> work;
};

void RepeatingTimer::start(Executor& executor, Nanos interval, bool fire_now,
                           std::function<void()> work) {
  cancel();
  auto state = std::make_shared<State>();
  state->executor = &executor;
  state->interval =
      interval < std::chrono::milliseconds(1) ? std::chrono::milliseconds(1) : Nanos(interval);
  const Nanos now = executor.clock().monotonic();
  state->next_due = fire_now ? now : saturating_add(now, state->interval);
  state->work = std::move(work);
  state_ = state;
  std::lock_guard guard(state->mutex);
  schedule(state);
}

// Called with the state's lock held.
void RepeatingTimer::schedule(const std::shared_ptr<State>& state) {
  const Nanos delay = saturating_sub(state->next_due, state->executor->clock().monotonic());
  std::weak_ptr<State> weak = state;
  state->pending = state->executor->post_after(delay, [weak] {
    std::shared_ptr<State> state = weak.lock();
    if (!state) return;
    std::function<void()> work;
    {
      std::lock_guard guard(state->mutex);
      if (state->cancelled) return;
      const Nanos now = state->executor->clock().monotonic();
      // The next multiple of the interval after now: missed periods collapse into this run.
      state->next_due = saturating_add(state->next_due, state->interval);
      if (state->next_due <= now) {
        // With a 10 s interval, a run due at 10 s that happens at 35 s first moves to 20 s; behind
        // is 15 / 10 + 1 = 2, which gives 40 s, strictly after now.
        const int64_t behind = (now - state->next_due).count() / state->interval.count() + 1;
        state->next_due =
            saturating_add(state->next_due, Nanos(behind > INT64_MAX / state->interval.count()
                                                      ? INT64_MAX
                                                      : behind * state->interval.count()));
      }
      schedule(state);
      work = state->work;
    }
    // Runs without the lock, because the work may call cancel(), which takes the same mutex.
    work();
  });
}

void RepeatingTimer::cancel() {
  if (!state_) return;
  {
    std::lock_guard guard(state_->mutex);
    state_->cancelled = true;
    // schedule() replaces pending under this same lock, so the item cancelled here is the latest
    // one booked.
    state_->pending.cancel();
  }
  state_.reset();
}

bool RepeatingTimer::running() const { return state_ != nullptr; }

}  // namespace velk::platform
