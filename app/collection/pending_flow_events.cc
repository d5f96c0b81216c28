#include "app/collection/pending_flow_events.h"

#include <algorithm>
#include <utility>

#include "velk/macos/v1/network_extension.pb.h"

namespace velk::app::collection {
namespace {

struct Kind {
  uint8_t rank = 0;
  std::string statisticsOf;
};

// Only the id and the kind are read here; the main thread decodes the event for real.
Kind kindOf(const std::string& bytes) {
  velk::macos::v1::CapturedFlowEvent event;
  if (!event.ParseFromString(bytes)) return {};
  switch (event.event_kind()) {
    case velk::v1::FLOW_EVENT_KIND_CLOSED:
    case velk::v1::FLOW_EVENT_KIND_FAILED:
      return {2, {}};
    case velk::v1::FLOW_EVENT_KIND_OPENED:
    case velk::v1::FLOW_EVENT_KIND_ATTEMPTED:
      return {1, {}};
    case velk::v1::FLOW_EVENT_KIND_STATISTICS:
      return {0, event.id()};
    default:
      return {};
  }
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
      if (entry == nullptr || entry->gone) continue;
      entry->gone = true;
      bytes_ -= entry->bytes.size();
      std::string().swap(entry->bytes);
      if (!entry->statisticsOf.empty()) {
        statistics_.erase(entry->statisticsOf);
        std::string().swap(entry->statisticsOf);
      }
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

bool PendingFlowEvents::append(std::string event) {
  Kind kind = kindOf(event);
  std::lock_guard lock(mutex_);
  if (!kind.statisticsOf.empty()) {
    auto queued = statistics_.find(kind.statisticsOf);
    Entry* entry = queued == statistics_.end() ? nullptr : at(queued->second);
    // bytes_ includes the queued report, so the subtraction cannot wrap.
    if (entry != nullptr && event.size() <= kByteCapacity - (bytes_ - entry->bytes.size())) {
      bytes_ = bytes_ - entry->bytes.size() + event.size();
      entry->bytes = std::move(event);
      return false;  // the queue is not empty, so a drain is already scheduled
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
  entry.statisticsOf = kind.statisticsOf;
  entry.bytes = std::move(event);
  bytes_ += entry.bytes.size();
  entries_.push_back(std::move(entry));
  ++events_;
  if (kind.rank < 2) displaceable_[kind.rank].push_back(sequence);
  if (!kind.statisticsOf.empty()) statistics_.insert_or_assign(kind.statisticsOf, sequence);
  return scheduleIfIdle();
}

bool PendingFlowEvents::appendMark(Mark mark) {
  std::lock_guard lock(mutex_);
  if (marks_ >= kMarkCapacity) return false;
  Entry entry;
  entry.mark = true;
  entry.markKind = mark;
  entries_.push_back(std::move(entry));
  ++marks_;
  return scheduleIfIdle();
}

PendingFlowEvents::Batch PendingFlowEvents::take(size_t max) {
  Batch batch;
  std::lock_guard lock(mutex_);
  batch.events.reserve(std::min(events_, max));
  while (!entries_.empty()) {
    Entry& entry = entries_.front();
    if (entry.mark) {
      batch.marks.emplace_back(batch.events.size(), entry.markKind);
      --marks_;
    } else if (!entry.gone) {
      if (batch.events.size() == max) break;
      if (!entry.statisticsOf.empty()) statistics_.erase(entry.statisticsOf);
      bytes_ -= entry.bytes.size();
      --events_;
      batch.events.push_back(std::move(entry.bytes));
    }
    entries_.pop_front();
    ++front_;
  }
  for (std::deque<uint64_t>& candidates : displaceable_) {
    while (!candidates.empty() && candidates.front() < front_) candidates.pop_front();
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
