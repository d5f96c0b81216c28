/*
 * Keeps posted work under a mutex and runs it on whichever thread pumps. Posting files an item as
 * ready or delayed; pumping promotes what has come due, then pops and runs one item at a time.
 * Advancing hops the clock from one due time to the next, pumping at each stop and once more at
 * the end.
 */
#include "platform/exec/manual_executor.h"

#include "platform/clock/saturating_time.h"

namespace velk::platform {

void ManualExecutor::post(std::function<void()> work) {
  std::lock_guard guard(mutex_);
  // Work already due goes first: it was waiting before this post.
  work_.promote_due(clock_.monotonic(), clock_.continuous());
  work_.push_ready(std::move(work));
}

DelayedItem ManualExecutor::post_after(Nanos delay, std::function<void()> work, TimeBase base) {
  std::lock_guard guard(mutex_);
  const Nanos now = base == TimeBase::kMonotonic ? clock_.monotonic() : clock_.continuous();
  const Nanos due = saturating_add(now, delay < Nanos(0) ? Nanos(0) : delay);
  return work_.push_delayed(base, due, std::move(work));
}

size_t ManualExecutor::run_until_idle() {
  size_t ran = 0;
  while (true) {
    std::optional<std::function<void()>> work;
    {
      std::lock_guard guard(mutex_);
      work_.promote_due(clock_.monotonic(), clock_.continuous());
      work = work_.pop_ready();
    }
    // The mutex is free again here, so the work may itself post without deadlocking.
    if (!work) return ran;
    (*work)();
    ++ran;
  }
}

size_t ManualExecutor::advance(Nanos step) {
  const Nanos target = saturating_add(clock_.monotonic(), step < Nanos(0) ? Nanos(0) : step);
  size_t ran = run_until_idle();
  while (true) {
    std::optional<Nanos> due;
    {
      std::lock_guard guard(mutex_);
      // The fake clock moves both times together: a wait on either is a wait on monotonic.
      const Nanos monotonic = clock_.monotonic();
      if (auto next = work_.time_until_next(monotonic, clock_.continuous())) {
        // With monotonic at 10 s and continuous at 100 s, continuous work due at 103 s has 3 s
        // left and gives a stop at monotonic 13 s.
        due = saturating_add(monotonic, next->first);
      }
    }
    if (!due || *due > target) break;
    clock_.advance_to(*due);
    ran += run_until_idle();
  }
  clock_.advance_to(target);
  return ran + run_until_idle();
}

size_t ManualExecutor::pending() {
  std::lock_guard guard(mutex_);
  return work_.live_count();
}

}  // namespace velk::platform
