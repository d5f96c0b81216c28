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
};

// Only the id, the kind and the time are read here; the main thread decodes the event for real.
Kind kindOf(const std::string& bytes) {
  velk::macos::v1::CapturedFlowEvent event;
  if (!event.ParseFromString(bytes)) return {};
  Kind kind{0, event.id(), event.timestamp_unix_ms()};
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

bool PendingFlowEvents::displaceBelow(uint8_t rank) {
  for (uint8_t r = 0; r < rank && r < 2; ++r) {
    std::deque<uint64_t>& candidates = displaceable_[r];
    while (!candidates.empty()) {
      const uint64_t sequence = candidates.front();
      candidates.pop_front();
      Entry* entry = at(sequence);
      // A merge may have raised the entry's rank since it was listed here.
      if (entry == nullptr || entry->gone || entry->rank != r) continue;
      entry->gone = true;
      bytes_ -= entry->bytes.size();
      std::string().swap(entry->bytes);
      forget(*entry, sequence);
      --events_;
      if (dropped_ < UINT64_MAX) ++dropped_;
      return true;
    }
  }
  return false;
}

bool PendingFlowEvents::scheduleIfIdle() {
  if (drain_scheduled_) return false;
  drain_scheduled_ = true;
  return true;
}

void PendingFlowEvents::forget(Entry& entry, uint64_t sequence) {
  if (entry.flowId.empty()) return;
  auto found = byFlow_.find(entry.flowId);
  if (found != byFlow_.end() && found->second == sequence) byFlow_.erase(found);
  std::string().swap(entry.flowId);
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
        if (kind.rank > entry->rank) {
          entry->rank = kind.rank;
          if (kind.rank < 2) displaceable_[kind.rank].push_back(sequence);
        }
        return false;
      }
    }
  }
  // bytes_ never exceeds the capacity, so the subtraction cannot wrap.
  while (events_ >= kCapacity || event.size() > kByteCapacity - bytes_) {
    if (!displaceBelow(kind.rank)) {
      if (dropped_ < UINT64_MAX) ++dropped_;
      return false;
    }
  }
  const uint64_t sequence = front_ + entries_.size();
  Entry entry;
  entry.rank = kind.rank;
  entry.flowId = kind.flowId;
  entry.firstSeenMs = kind.timestampMs;
  entry.eventMs = kind.timestampMs;
  entry.epoch = epoch_;
  entry.bytes = std::move(event);
  bytes_ += entry.bytes.size();
  entries_.push_back(std::move(entry));
  ++events_;
  if (kind.rank < 2) displaceable_[kind.rank].push_back(sequence);
  if (!kind.flowId.empty()) byFlow_.insert_or_assign(std::move(kind.flowId), sequence);
  return scheduleIfIdle();
}

bool PendingFlowEvents::appendMark(Mark mark) {
  std::lock_guard lock(mutex_);
  if (marks_ >= kMarkCapacity) return false;
  Entry entry;
  entry.mark = true;
  entry.markKind = mark;
  entries_.push_back(std::move(entry));
  ++epoch_;
  ++marks_;
  return scheduleIfIdle();
}

PendingFlowEvents::Batch PendingFlowEvents::take(size_t max) {
  Batch batch;
  std::lock_guard lock(mutex_);
  batch.events.reserve(std::min(events_, max));
  batch.firstSeenMs.reserve(std::min(events_, max));
  while (!entries_.empty()) {
    Entry& entry = entries_.front();
    if (entry.mark) {
      batch.marks.emplace_back(batch.events.size(), entry.markKind);
      --marks_;
    } else if (!entry.gone) {
      if (batch.events.size() == max) break;
      forget(entry, front_);
      bytes_ -= entry.bytes.size();
      --events_;
      batch.events.push_back(std::move(entry.bytes));
      // Only an earlier time than the event's own says anything.
      batch.firstSeenMs.push_back(entry.firstSeenMs < entry.eventMs ? entry.firstSeenMs : 0);
    }
    entries_.pop_front();
    ++front_;
  }
  for (std::deque<uint64_t>& candidates : displaceable_) {
    while (!candidates.empty() && candidates.front() < front_) candidates.pop_front();
  }
  batch.waiting = events_;
  for (const Entry& entry : entries_) {
    if (entry.mark || entry.gone) continue;
    batch.oldestWaitingMs = entry.firstSeenMs;
    break;
  }
  batch.dropped = std::exchange(dropped_, 0);
  drain_scheduled_ = !entries_.empty();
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

}  // namespace velk::app::collection
