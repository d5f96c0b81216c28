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
  DelayedItem push_delayed(Nanos due, std::function<void()> work);
  // Moves the delayed work due at `now` to the end of the ready work, earliest due first and
  // in posting order among equal dues; cancelled work is dropped.
  void promote_due(Nanos now);
  // The earliest due time of delayed work that is not cancelled.
  std::optional<Nanos> next_due();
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
  // Keyed by due time, then posting order.
  std::map<std::pair<Nanos, uint64_t>, Entry> delayed_;
  uint64_t next_sequence_ = 0;
};

}  // namespace velk::platform
