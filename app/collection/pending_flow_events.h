#pragma once
// The bounded queue between the filter connection's thread, where flow events arrive, and the
// main thread, where they are decoded and handled. Arrival only appends under the lock, so a
// burst never stalls the connection; when the main thread falls behind, events are refused
// and counted instead of growing memory without bound.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace velk::app::collection {

class PendingFlowEvents {
 public:
  static constexpr size_t kCapacity = 20'000;
  static constexpr size_t kByteCapacity = 16'777'216;

  struct Batch {
    std::vector<std::string> events;  // oldest first
    uint64_t dropped = 0;             // refused since the previous take
    bool remaining = false;           // events are still queued after this take
  };

  // Queues one raw event. True when the caller must schedule a drain (none was scheduled).
  bool append(std::string event);
  // Removes up to `max` events, oldest first, and takes the dropped count.
  Batch take(size_t max);

  size_t size() const;
  size_t bytes() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> events_;
  size_t bytes_ = 0;
  uint64_t dropped_ = 0;
  bool drain_scheduled_ = false;
};

}  // namespace velk::app::collection
