#include "app/collection/pending_flow_events.h"

#include <algorithm>
#include <utility>

#include "velk/macos/v1/network_extension.pb.h"

namespace velk::app::collection {
namespace {

struct Kind {
  uint8_t rank = 0;
  std::string flowId;
  int64_t timestampMs = 0;
  std::string program;
};

// Only the id, the kind, the time and the program are read here; the main thread decodes the
// event for real.
Kind kindOf(const std::string& bytes) {
  velk::macos::v1::CapturedFlowEvent event;
  if (!event.ParseFromString(bytes)) return {};
  Kind kind{0, event.id(), event.timestamp_unix_ms(), {}};
  // The path and the token live apart, so neither can pose as the other.
  if (!event.source_process().executable_path().empty()) {
    kind.program = "p" + event.source_process().executable_path();
  } else if (!event.source_process_audit_token().empty()) {
    kind.program = "t" + event.source_process_audit_token();
  }
  switch (event.event_kind()) {
    case velk::v1::FLOW_EVENT_KIND_CLOSED:
    case velk::v1::FLOW_EVENT_KIND_FAILED:
      kind.rank = 2;
      break;
    case velk::v1::FLOW_EVENT_KIND_OPENED:
    case velk::v1::FLOW_EVENT_KIND_ATTEMPTED:
      kind.rank = 1;
      break;
    case velk::v1::FLOW_EVENT_KIND_STATISTICS:
      break;
    default:
      // Not an event the intake hands on: never merged with a real one.
      kind.flowId.clear();
      break;
  }
  return kind;
}

}  // namespace

PendingFlowEvents::Entry* PendingFlowEvents::at(uint64_t sequence) {
  if (sequence < front_ || sequence - front_ >= entries_.size()) return nullptr;
  return &entries_[sequence - front_];
}

bool PendingFlowEvents::displaceOldest(std::deque<uint64_t>& candidates, int rank) {
  while (!candidates.empty()) {
    const uint64_t sequence = candidates.front();
    candidates.pop_front();
    Entry* entry = at(sequence);
    // A merge may have raised a statistics report's rank since it was listed.
    if (entry == nullptr || entry->gone || (rank >= 0 && entry->rank != rank)) continue;
    if (entry->rank < 2 && !entry->flowId.empty()) {
      // The flow goes on: its close, when it comes, must still say when it began.
      const uint64_t stamp = ++displacedStamp_;
      displacedFirstSeen_.insert_or_assign(entry->flowId, Remembered{entry->firstSeenMs, stamp});
      displacedOrder_.emplace_back(entry->flowId, stamp);
      while (displacedOrder_.size() > kCapacity) {
        auto oldest = displacedFirstSeen_.find(displacedOrder_.front().first);
        if (oldest != displacedFirstSeen_.end() &&
            oldest->second.stamp == displacedOrder_.front().second) {
          displacedFirstSeen_.erase(oldest);
        }
        displacedOrder_.pop_front();
      }
    }
    entry->gone = true;
    bytes_ -= entry->bytes.size();
    std::string().swap(entry->bytes);
    forget(*entry, sequence);
    --events_;
    if (dropped_ < UINT64_MAX) ++dropped_;
    return true;
  }
  return false;
}

void PendingFlowEvents::displaceOlderThanSpan(int64_t nowMs) {
  // Events without a time say nothing about the span.
  if (nowMs <= kSpanMs) return;
  while (!displaceable_.empty()) {
    const Entry* entry = at(displaceable_.front());
    if (entry == nullptr || entry->gone) {
      displaceable_.pop_front();  // taken or displaced already
      continue;
    }
    if (entry->queuedMs <= 0 || entry->queuedMs >= nowMs - kSpanMs) return;
    displaceOldest(displaceable_, -1);
  }
}

bool PendingFlowEvents::displaceFor(uint8_t rank) {
  if (displaceOldest(statistics_, 0)) return true;
  return rank > 0 && displaceOldest(displaceable_, -1);
}

bool PendingFlowEvents::scheduleIfIdle() {
  if (drain_scheduled_) return false;
  drain_scheduled_ = true;
  return true;
}

void PendingFlowEvents::forget(Entry& entry, uint64_t sequence) {
  --epochs_[entry.epoch - frontEpoch_].events;
  if (entry.flowId.empty()) return;
  auto found = byFlow_.find(entry.flowId);
  if (found != byFlow_.end() && found->second == sequence) byFlow_.erase(found);
  std::string().swap(entry.flowId);
}

void PendingFlowEvents::takeInto(Batch& batch, uint64_t sequence) {
  Entry& entry = entries_[sequence - front_];
  forget(entry, sequence);
  entry.gone = true;
  bytes_ -= entry.bytes.size();
  --events_;
  if (batch.events.empty() || entry.arrived < batch.oldestArrival) {
    batch.oldestArrival = entry.arrived;
  }
  // Only an earlier time than the event's own says anything.
  batch.firstSeenMs.push_back(entry.firstSeenMs < entry.eventMs ? entry.firstSeenMs : 0);
  batch.events.push_back(std::move(entry.bytes));
  std::string().swap(entry.bytes);
}

void PendingFlowEvents::popGoneFront() {
  while (!entries_.empty() && entries_.front().gone) {
    entries_.pop_front();
    ++front_;
  }
  for (std::deque<uint64_t>* candidates : {&statistics_, &displaceable_}) {
    while (!candidates->empty() && candidates->front() < front_) candidates->pop_front();
  }
}

bool PendingFlowEvents::append(std::string event) {
  Kind kind = kindOf(event);
  std::lock_guard lock(mutex_);
  if (!kind.flowId.empty()) {
    auto queued = byFlow_.find(kind.flowId);
    const uint64_t sequence = queued == byFlow_.end() ? 0 : queued->second;
    Entry* entry = queued == byFlow_.end() ? nullptr : at(sequence);
    if (entry != nullptr && entry->epoch == epoch_) {
      // The queue is not empty, so a drain is already scheduled.
      if (entry->rank == 2 && kind.rank < 2) return false;  // the flow has ended: that stays
      // bytes_ includes the queued event, so the subtraction cannot wrap.
      if (event.size() <= kByteCapacity - (bytes_ - entry->bytes.size())) {
        bytes_ = bytes_ - entry->bytes.size() + event.size();
        entry->bytes = std::move(event);
        entry->firstSeenMs = std::min(entry->firstSeenMs, kind.timestampMs);
        entry->eventMs = kind.timestampMs;
        entry->rank = std::max(entry->rank, kind.rank);
        return false;
      }
    }
  }
  displaceOlderThanSpan(kind.timestampMs);
  // bytes_ never exceeds the capacity, so the subtraction cannot wrap.
  while (events_ >= kCapacity || event.size() > kByteCapacity - bytes_) {
    if (!displaceFor(kind.rank)) {
      if (dropped_ < UINT64_MAX) ++dropped_;
      return false;
    }
  }
  // Turns leave taken entries behind a program that waits longer; a flood's oldest events give
  // way before those gaps outgrow the queue twice over.
  popGoneFront();
  while (entries_.size() >= 2 * kCapacity) {
    if (displaceable_.empty() || displaceable_.front() != front_) break;
    displaceOldest(displaceable_, -1);
    popGoneFront();
  }
  const uint64_t sequence = front_ + entries_.size();
  Entry entry;
  entry.rank = kind.rank;
  entry.flowId = kind.flowId;
  entry.firstSeenMs = kind.timestampMs;
  if (!kind.flowId.empty() && !displacedFirstSeen_.empty()) {
    auto remembered = displacedFirstSeen_.find(kind.flowId);
    if (remembered != displacedFirstSeen_.end()) {
      entry.firstSeenMs = std::min(entry.firstSeenMs, remembered->second.firstSeenMs);
      displacedFirstSeen_.erase(remembered);
    }
  }
  entry.eventMs = kind.timestampMs;
  entry.queuedMs = kind.timestampMs;
  // Read under the lock, so arrivals never go back along the queue.
  entry.arrived = clock_.monotonic();
  entry.epoch = epoch_;
  entry.bytes = std::move(event);
  bytes_ += entry.bytes.size();
  entries_.push_back(std::move(entry));
  ++events_;
  Epoch& epoch = epochs_.back();
  ++epoch.events;
  auto program = epoch.programs.try_emplace(std::move(kind.program)).first;
  if (program->second.empty()) epoch.turns.push_back(program->first);
  program->second.push_back(sequence);
  if (inLiveList_ && ++liveListEvents_ > kCapacity) inLiveList_ = false;
  if (!inLiveList_) {
    if (kind.rank == 0) statistics_.push_back(sequence);
    displaceable_.push_back(sequence);
  }
  if (!kind.flowId.empty()) byFlow_.insert_or_assign(std::move(kind.flowId), sequence);
  return scheduleIfIdle();
}

bool PendingFlowEvents::appendMark(Mark mark) {
  std::lock_guard lock(mutex_);
  if (marks_ >= kMarkCapacity) return false;
  epochs_.back().closed = true;
  epochs_.back().mark = mark;
  epochs_.emplace_back();
  inLiveList_ = mark == Mark::kRegistered;
  liveListEvents_ = 0;
  ++epoch_;
  ++marks_;
  return scheduleIfIdle();
}

PendingFlowEvents::Batch PendingFlowEvents::take(size_t max) {
  Batch batch;
  std::lock_guard lock(mutex_);
  batch.events.reserve(std::min(events_, max));
  batch.firstSeenMs.reserve(std::min(events_, max));
  while (!epochs_.empty()) {
    Epoch& epoch = epochs_.front();
    while (epoch.events > 0 && batch.events.size() < max) {
      // Every queued event is listed under its program, so a program with turns left exists.
      std::string program = std::move(epoch.turns.front());
      epoch.turns.pop_front();
      auto listed = epoch.programs.find(program);
      std::deque<uint64_t>& sequences = listed->second;
      while (!sequences.empty()) {
        const Entry* entry = at(sequences.front());
        if (entry != nullptr && !entry->gone) break;
        sequences.pop_front();  // gave way, and perhaps left the queue already
      }
      if (!sequences.empty()) {
        takeInto(batch, sequences.front());
        sequences.pop_front();
      }
      if (sequences.empty()) {
        epoch.programs.erase(listed);
      } else {
        epoch.turns.push_back(std::move(program));
      }
    }
    if (epoch.events > 0 || !epoch.closed) {
      // What is listed now is only what gave way.
      if (epoch.events == 0) {
        epoch.programs.clear();
        epoch.turns.clear();
      }
      break;
    }
    batch.marks.emplace_back(batch.events.size(), epoch.mark);
    --marks_;
    epochs_.pop_front();
    ++frontEpoch_;
  }
  popGoneFront();
  batch.dropped = std::exchange(dropped_, 0);
  drain_scheduled_ = events_ > 0 || marks_ > 0;
  batch.remaining = drain_scheduled_;
  return batch;
}

size_t PendingFlowEvents::size() const {
  std::lock_guard lock(mutex_);
  return events_;
}

size_t PendingFlowEvents::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

PendingFlowEvents::Waiting PendingFlowEvents::waiting() const {
  std::lock_guard lock(mutex_);
  Waiting waiting;
  waiting.events = events_;
  // Arrivals follow the queue's order, so the first entry still queued is the oldest, whatever
  // its program. Entries that left stay at the front only until the next append or take.
  for (const Entry& entry : entries_) {
    if (entry.gone) continue;
    waiting.oldestArrival = entry.arrived;
    break;
  }
  return waiting;
}

}  // namespace velk::app::collection
