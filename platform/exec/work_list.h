#pragma once

// The ready and delayed work of one executor. Not thread-safe: its owner holds a lock.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "platform/exec/executor.h"

namespace velk::platform {

class WorkList {
 public:
  void push_ready(std::function<void()> work);
  // Work due when the clock of `base` reads `due`.
  DelayedItem push_delayed(TimeBase base, Nanos due, std::function<void()> work);
  // Moves the delayed work due at the given readings of the two clocks to the end of the
  // ready work, earliest due first and in posting order among equal dues; cancelled work is
  // dropped.
  void promote_due(Nanos monotonic_now, Nanos continuous_now);
  // How long until the earliest delayed work that is not cancelled is due, and on which
  // clock; nothing when there is none.
  std::optional<std::pair<Nanos, TimeBase>> time_until_next(Nanos monotonic_now,
                                                            Nanos continuous_now);
  // Takes the next ready work that is not cancelled.
  std::optional<std::function<void()>> pop_ready();
  // Ready and delayed work that is not cancelled.
  size_t live_count() const;

 private:
  struct Entry {
    std::function<void()> work;
    std::shared_ptr<std::atomic<bool>> cancelled;  // null for plain posts
  };
  std::deque<Entry> ready_;
  using DelayedMap = std::map<std::pair<Nanos, uint64_t>, Entry>;  // due, posting order
  static void promote(DelayedMap& delayed, Nanos now, std::deque<Entry>& ready);
  static std::optional<Nanos> first_due(DelayedMap& delayed);
  DelayedMap& map_for(TimeBase base) {
    return base == TimeBase::kMonotonic ? monotonic_ : continuous_;
  }

  DelayedMap monotonic_;
  DelayedMap continuous_;
  uint64_t next_sequence_ = 0;
};

}  // namespace velk::platform
