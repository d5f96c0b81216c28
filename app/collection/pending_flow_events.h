#pragma once
// The bounded queue between the filter connection's thread, where flow events arrive, and the
// main thread, where they are decoded and handled. Arrival only reads the event's id and kind
// and appends under the lock, so a burst never stalls the connection. What it keeps is chosen
// so that a busy main thread costs as little as possible:
// - events of one flow that wait together become one: a newer event replaces the one still
//   queued for the same flow, in place (the flow's latest state), except that a close or
//   failure stays once queued and the time the flow was first seen travels beside it. So a
//   short connection costs one event downstream, not two, and a flow's byte reports take one
//   slot. Events never merge across a mark (below), so the filter's list of open flows is
//   seen whole after its registration;
// - when the queue is full, a close or failure displaces a queued statistics report, then an
//   opening; an opening displaces a statistics report; otherwise the event is refused. Every
//   event displaced or refused is counted as dropped, so a close is never lost silently.
// Two marks travel in order with the events (never dropped, a few at most): the filter has
// accepted a registration, and the filter has sent every flow open at that registration.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velk::app::collection {

class PendingFlowEvents {
 public:
  static constexpr size_t kCapacity = 20'000;
  static constexpr size_t kByteCapacity = 16'777'216;
  // Marks queued at once; more mean a peer that misbehaves, and are ignored.
  static constexpr size_t kMarkCapacity = 16;

  enum class Mark : uint8_t { kRegistered, kLiveFlowsComplete };

  struct Batch {
    std::vector<std::string> events;  // oldest first
    // Beside each event: the time (Unix milliseconds) of the first event of its flow merged
    // into it, when it is earlier than the event's own; 0 otherwise.
    std::vector<int64_t> firstSeenMs;
    // Each mark with the number of `events` that came before it.
    std::vector<std::pair<size_t, Mark>> marks;
    uint64_t dropped = 0;         // displaced or refused since the previous take
    bool remaining = false;       // events or marks are still queued after this take
    size_t waiting = 0;           // events still queued after this take
    int64_t oldestWaitingMs = 0;  // the first-seen time of the oldest of them; 0 when none
  };

  // Queues one raw event. True when the caller must schedule a drain (none was scheduled).
  bool append(std::string event);
  // Queues a mark after every event queued so far. Same return value as append.
  bool appendMark(Mark mark);
  // Removes up to `max` events (and the marks among them), oldest first, and takes the dropped
  // count.
  Batch take(size_t max);

  size_t size() const;
  size_t bytes() const;

 private:
  struct Entry {
    std::string bytes;
    std::string flowId;       // the flow the event belongs to; empty when unknown
    int64_t firstSeenMs = 0;  // the earliest event time merged into this entry
    int64_t eventMs = 0;      // the time of the event it holds
    uint64_t epoch = 0;       // the number of marks queued before it
    uint8_t rank = 0;         // 0 statistics or unknown, 1 opening, 2 close or failure
    bool gone = false;        // displaced; skipped when taken
    bool mark = false;
    Mark markKind = Mark::kRegistered;
  };

  Entry* at(uint64_t sequence);
  // Displaces the oldest queued event of a rank below `rank`; false when there is none.
  bool displaceBelow(uint8_t rank);
  bool scheduleIfIdle();
  // Unlinks a displaced or taken entry from its flow.
  void forget(Entry& entry, uint64_t sequence);

  mutable std::mutex mutex_;
  std::deque<Entry> entries_;  // entries_[i] has sequence front_ + i
  uint64_t front_ = 0;
  size_t events_ = 0;  // queued events, not counting displaced ones and marks
  size_t marks_ = 0;
  size_t bytes_ = 0;
  uint64_t dropped_ = 0;
  bool drain_scheduled_ = false;
  // Sequences of queued events of rank 0 and 1, oldest first; stale ones are skipped.
  std::deque<uint64_t> displaceable_[2];
  // Flow id to the sequence of its queued event.
  std::unordered_map<std::string, uint64_t> byFlow_;
  uint64_t epoch_ = 0;  // marks queued so far
};

}  // namespace velk::app::collection
