#include "app/collection/pending_flow_events.h"

#include <algorithm>
#include <utility>

namespace velk::app::collection {

bool PendingFlowEvents::append(std::string event) {
  std::lock_guard lock(mutex_);
  // bytes_ never exceeds the capacity, so the subtraction cannot wrap.
  if (events_.size() >= kCapacity || event.size() > kByteCapacity - bytes_) {
    if (dropped_ < UINT64_MAX) ++dropped_;
    return false;
  }
  bytes_ += event.size();
  events_.push_back(std::move(event));
  if (drain_scheduled_) return false;
  drain_scheduled_ = true;
  return true;
}

PendingFlowEvents::Batch PendingFlowEvents::take(size_t max) {
  Batch batch;
  std::lock_guard lock(mutex_);
  const size_t n = std::min(events_.size(), max);
  batch.events.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    bytes_ -= events_.front().size();
    batch.events.push_back(std::move(events_.front()));
    events_.pop_front();
  }
  batch.dropped = std::exchange(dropped_, 0);
  drain_scheduled_ = !events_.empty();
  batch.remaining = drain_scheduled_;
  return batch;
}

size_t PendingFlowEvents::size() const {
  std::lock_guard lock(mutex_);
  return events_.size();
}

size_t PendingFlowEvents::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

}  // namespace velk::app::collection
