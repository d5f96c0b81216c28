#include "platform/exec/work_list.h"

namespace velk::platform {

void WorkList::push_ready(std::function<void()> work) {
  ready_.push_back(Entry{std::move(work), nullptr});
}

DelayedItem WorkList::push_delayed(Nanos due, std::function<void()> work) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  delayed_.emplace(std::make_pair(due, next_sequence_++), Entry{std::move(work), cancelled});
  return DelayedItem(cancelled);
}

void WorkList::promote_due(Nanos now) {
  while (!delayed_.empty() && delayed_.begin()->first.first <= now) {
    Entry entry = std::move(delayed_.begin()->second);
    delayed_.erase(delayed_.begin());
    if (!entry.cancelled->load()) ready_.push_back(std::move(entry));
  }
}

std::optional<Nanos> WorkList::next_due() {
  while (!delayed_.empty() && delayed_.begin()->second.cancelled->load()) {
    delayed_.erase(delayed_.begin());
  }
  if (delayed_.empty()) return std::nullopt;
  return delayed_.begin()->first.first;
}

std::optional<std::function<void()>> WorkList::pop_ready() {
  while (!ready_.empty()) {
    Entry entry = std::move(ready_.front());
    ready_.pop_front();
    if (entry.cancelled && entry.cancelled->load()) continue;
    return std::move(entry.work);
  }
  return std::nullopt;
}

}  // namespace velk::platform

namespace velk::platform {

size_t WorkList::live_count() const {
  size_t count = 0;
  for (const Entry& entry : ready_) count += !(entry.cancelled && entry.cancelled->load());
  for (const auto& [key, entry] : delayed_) count += !entry.cancelled->load();
  return count;
}

}  // namespace velk::platform
