/*
 * Holds ready work in a deque and delayed work in one map per time base. Due items move from the
 * maps to the back of the deque, and callers pop from its front. Nothing here locks or reads a
 * clock: callers guard the calls and pass in both times. Cancelling only sets a shared flag, so
 * cancelled entries stay until one of these methods meets and drops them.
 */
#include "platform/exec/work_list.h"

#include "platform/clock/saturating_time.h"

namespace velk::platform {

void WorkList::push_ready(std::function<void()> work) {
  // The null flag marks work that cannot be cancelled, so readers of the deque test the pointer
  // first.
  ready_.push_back(Entry{std::move(work), nullptr});
}

DelayedItem WorkList::push_delayed(TimeBase base, Nanos due, std::function<void()> work) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  // The sequence number breaks ties: two items due at 1 s get keys such as (1 s, 4) and (1 s, 5)
  // and keep their posting order.
  map_for(base).emplace(std::make_pair(due, next_sequence_++), Entry{std::move(work), cancelled});
  return DelayedItem(cancelled);
}

void WorkList::promote(DelayedMap& delayed, Nanos now, std::deque<Entry>& ready) {
  while (!delayed.empty() && delayed.begin()->first.first <= now) {
    Entry entry = std::move(delayed.begin()->second);
    delayed.erase(delayed.begin());
    if (!entry.cancelled->load()) ready.push_back(std::move(entry));
  }
}

void WorkList::promote_due(Nanos monotonic_now, Nanos continuous_now) {
  // When both maps have due work in one call, monotonic items are queued first, whatever their due
  // times.
  promote(monotonic_, monotonic_now, ready_);
  promote(continuous_, continuous_now, ready_);
}

std::optional<Nanos> WorkList::first_due(DelayedMap& delayed) {
  // Cancelled entries at the front are dropped, so no caller waits for work that will not run.
  while (!delayed.empty() && delayed.begin()->second.cancelled->load()) {
    delayed.erase(delayed.begin());
  }
  if (delayed.empty()) return std::nullopt;
  return delayed.begin()->first.first;
}

std::optional<std::pair<Nanos, TimeBase>> WorkList::time_until_next(Nanos monotonic_now,
                                                                    Nanos continuous_now) {
  std::optional<std::pair<Nanos, TimeBase>> next;
  if (auto due = first_due(monotonic_)) {
    next = {saturating_sub(*due, monotonic_now), TimeBase::kMonotonic};
  }
  if (auto due = first_due(continuous_)) {
    const Nanos wait = saturating_sub(*due, continuous_now);
    if (!next || wait < next->first) next = {wait, TimeBase::kContinuous};
  }
  // Overdue work gives a wait of zero, never a negative one.
  if (next && next->first < Nanos(0)) next->first = Nanos(0);
  return next;
}

std::optional<std::function<void()>> WorkList::pop_ready() {
  while (!ready_.empty()) {
    Entry entry = std::move(ready_.front());
    ready_.pop_front();
    // Catches work cancelled after it was promoted but before it was popped.
    if (entry.cancelled && entry.cancelled->load()) continue;
    return std::move(entry.work);
  }
  return std::nullopt;
}

size_t WorkList::live_count() const {
  size_t count = 0;
  for (const Entry& entry : ready_) count += !(entry.cancelled && entry.cancelled->load());
  for (const auto* map : {&monotonic_, &continuous_}) {
    for (const auto& [key, entry] : *map) count += !entry.cancelled->load();
  }
  return count;
}

}  // namespace velk::platform
