#include "network-filter/report_recovery.h"

#include <algorithm>

namespace velk::network_filter {

std::uint64_t ReportRecovery::NoteKernelLost(std::uint64_t kernel_lost) {
  // A count that went down belongs to maps made afresh: it starts again from there.
  const std::uint64_t fresh = kernel_lost > kernel_lost_ ? kernel_lost - kernel_lost_ : 0;
  kernel_lost_ = kernel_lost;
  missing_ += fresh;
  return fresh;
}

ReportRecovery::Outcome ReportRecovery::Recover(const std::vector<SocketRecord>& flows,
                                                const std::function<bool(std::uint64_t)>& known) {
  Outcome outcome;
  if (missing_ == 0) return outcome;
  for (const SocketRecord& socket : flows) {
    const std::uint64_t cookie = socket.cookie();
    if (known(cookie) || recent_.contains(cookie) || older_.contains(cookie)) continue;
    outcome.recovered.push_back(cookie);
    recent_.insert(cookie);
  }
  const std::uint64_t found = outcome.recovered.size();
  outcome.unrecoverable = missing_ - std::min(found, missing_);
  spare_ += found - std::min(found, missing_);
  missing_ = 0;
  return outcome;
}

std::uint64_t ReportRecovery::Reported(std::uint64_t cookie) {
  if (!recent_.erase(cookie) && !older_.erase(cookie)) return 0;
  if (spare_ > 0) {
    --spare_;
    return 0;
  }
  return 1;
}

void ReportRecovery::EndPoll() {
  older_.swap(recent_);
  recent_.clear();
  if (older_.empty()) spare_ = 0;
}

}  // namespace velk::network_filter
