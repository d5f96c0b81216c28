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
// - when the queue is full (in count, bytes, or the stretch of time it spans), the newest
//   activity is kept and the oldest gives way: an opening,
//   close or failure displaces the oldest queued statistics report, else the oldest queued
//   event of any kind; a statistics report displaces only the oldest statistics report and is
//   refused otherwise. A monitor that stops seeing new connections during a flood would be the
//   worst outcome; an opening lost this way is still stored from its close (which carries the
//   first-seen time of any opening merged into it), and a close lost this way is caught by the
//   filter's next list of open flows. Every event displaced or refused is counted as dropped.
// Two marks travel in order with the events (never dropped, a few at most): the filter has
// accepted a registration, and the filter has sent every flow open at that registration. The
// events queued between the two are that list (and what came beside it): they are never
// displaced, since the list must arrive whole to prove which flows have ended (up to kCapacity
// of them).
// Programs take turns: between two marks, each take serves the programs with events waiting
// one event at a time in rotation (each program's own events oldest first), so one program's
// flood neither delays nor, through the rules above (which give way oldest first), displaces a
// quieter program's connections: the flood's own oldest events are what wait and give way.
// A program is its executable path (else its process's token): a noisy program cannot buy
// turns by forking.
// Each event is stamped with when it arrived here (this side's monotonic clock), apart from
// the filter's times it carries: how long the intake is behind is how long what waits has
// waited here, whatever the flow's own history.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/clock/clock.h"

namespace velk::app::collection {

class PendingFlowEvents {
 public:
  static constexpr size_t kCapacity = 20'000;
  static constexpr size_t kByteCapacity = 16'777'216;
  // Marks queued at once; more mean a peer that misbehaves, and are ignored.
  static constexpr size_t kMarkCapacity = 16;
  // The longest stretch of the filter's time the queue spans: an event queued more than this
  // before the newest arrival gives way as if the queue were full (oldest first, same rules),
  // so a flood the main thread cannot keep up with costs its oldest part, never the newest,
  // and what is shown stays within this long of the machine.
  static constexpr int64_t kSpanMs = 10'000;

  enum class Mark : uint8_t { kRegistered, kLiveFlowsComplete };

  struct Batch {
    std::vector<std::string> events;  // each program's oldest first, programs in turn
    // Beside each event: the time (Unix milliseconds) of the first event of its flow merged
    // into it, when it is earlier than the event's own; 0 otherwise.
    std::vector<int64_t> firstSeenMs;
    // Each mark with the number of `events` that came before it.
    std::vector<std::pair<size_t, Mark>> marks;
    uint64_t dropped = 0;    // displaced or refused since the previous take
    bool remaining = false;  // events or marks are still queued after this take
    // When the earliest of `events` arrived; meaningless when there are none.
    platform::Nanos oldestArrival{0};
  };

  // The events still queued, and when the one queued longest arrived (none when empty).
  struct Waiting {
    size_t events = 0;
    std::optional<platform::Nanos> oldestArrival;
  };

  // Arrivals are stamped on `clock`'s monotonic time.
  explicit PendingFlowEvents(const platform::Clock& clock = platform::SystemClock::instance())
      : clock_(clock) {}

  // Queues one raw event. True when the caller must schedule a drain (none was scheduled).
  bool append(std::string event);
  // Queues a mark after every event queued so far. Same return value as append.
  bool appendMark(Mark mark);
  // Removes up to `max` events (and the marks among them), programs in turn, and takes the
  // dropped count.
  Batch take(size_t max);

  size_t size() const;
  size_t bytes() const;
  Waiting waiting() const;

 private:
  struct Entry {
    std::string bytes;
    std::string flowId;       // the flow the event belongs to; empty when unknown
    int64_t firstSeenMs = 0;  // the earliest event time merged into this entry
    int64_t eventMs = 0;      // the time of the event it holds
    int64_t queuedMs = 0;     // the time of the event that queued it
    // When it arrived here; a newer event of the flow merged into it keeps this, since the
    // flow's news has waited from then on.
    platform::Nanos arrived{0};
    uint64_t epoch = 0;  // the number of marks queued before it
    uint8_t rank = 0;    // 0 statistics or unknown, 1 opening, 2 close or failure
    bool gone = false;   // displaced or taken
  };

  // The events queued between two marks, by program, and the mark that ends them once queued.
  struct Epoch {
    // Each program's queued sequences, oldest first; stale ones (displaced) are skipped.
    std::unordered_map<std::string, std::deque<uint64_t>> programs;
    std::deque<std::string> turns;  // programs with sequences listed, the next to serve first
    size_t events = 0;              // queued events, not counting displaced ones
    bool closed = false;
    Mark mark = Mark::kRegistered;
  };

  Entry* at(uint64_t sequence);
  // Makes room for an arriving event of `rank` (see above); false when nothing may give way.
  bool displaceFor(uint8_t rank);
  // Displaces the oldest live sequence of `candidates` (of rank `rank`, or any rank when
  // `rank` is negative); false when there is none.
  bool displaceOldest(std::deque<uint64_t>& candidates, int rank);
  // Displaces displaceable events queued more than kSpanMs before `nowMs`, oldest first.
  void displaceOlderThanSpan(int64_t nowMs);
  bool scheduleIfIdle();
  // Unlinks a displaced or taken entry from its flow and its epoch's count.
  void forget(Entry& entry, uint64_t sequence);
  // Takes the entry at `sequence` into the batch.
  void takeInto(Batch& batch, uint64_t sequence);
  // Drops the displaced and taken entries at the front, and their sequences from the lists of
  // candidates to displace.
  void popGoneFront();

  const platform::Clock& clock_;
  mutable std::mutex mutex_;
  std::deque<Entry> entries_;  // entries_[i] has sequence front_ + i
  uint64_t front_ = 0;
  size_t events_ = 0;  // queued events, not counting displaced ones
  // epochs_[i] is epoch frontEpoch_ + i; the last, never closed and never taken away, takes
  // arrivals.
  std::deque<Epoch> epochs_ = std::deque<Epoch>(1);
  uint64_t frontEpoch_ = 0;
  size_t marks_ = 0;  // closed epochs queued
  size_t bytes_ = 0;
  uint64_t dropped_ = 0;
  bool drain_scheduled_ = false;
  // Sequences of queued statistics reports, and of every displaceable event, oldest first;
  // stale ones (taken, displaced, or merged into a higher rank) are skipped.
  std::deque<uint64_t> statistics_;
  std::deque<uint64_t> displaceable_;
  // Between a registration's mark and the end of its list: events queued then are never
  // displaced. A list that never ends (or cannot fit the queue) stops counting as one after
  // kCapacity events, so a peer cannot make the whole queue undisplaceable for good.
  bool inLiveList_ = false;
  size_t liveListEvents_ = 0;
  // The first-seen time of flows whose waiting event was displaced before it ended, so that a
  // later event of the flow (its close) still carries when it was first seen. At most
  // kCapacity, the oldest forgotten first; a stamp tells a stale order entry from a fresh one.
  struct Remembered {
    int64_t firstSeenMs = 0;
    uint64_t stamp = 0;
  };
  std::unordered_map<std::string, Remembered> displacedFirstSeen_;
  std::deque<std::pair<std::string, uint64_t>> displacedOrder_;
  uint64_t displacedStamp_ = 0;
  // Flow id to the sequence of its queued event.
  std::unordered_map<std::string, uint64_t> byFlow_;
  uint64_t epoch_ = 0;  // marks queued so far
};

}  // namespace velk::app::collection
