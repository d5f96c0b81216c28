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

std::uint64_t ReportRecovery::Reported(std::uint64_t cookie) {
  for (Generation* generation : {&recent_, &older_}) {
    if (!generation->cookies.erase(cookie)) continue;
    if (generation->unmatched > 0) {
      --generation->unmatched;  // taken to be one of those nothing was matched with
      return 0;
    }
    return 1;
  }
  return 0;
}

ReportRecovery::Outcome ReportRecovery::Read(const std::vector<SocketRecord>& flows,
                                             const std::function<bool(std::uint64_t)>& known) {
  Outcome outcome;
  // Sockets found two reads ago had their chance; their reports are not coming.
  older_ = std::move(recent_);
  recent_ = Generation{};
  for (const SocketRecord& socket : flows) {
    const std::uint64_t cookie = socket.cookie();
    if (known(cookie) || older_.cookies.contains(cookie)) continue;
    if (!recent_.cookies.insert(cookie).second) continue;
    outcome.found.push_back(cookie);
  }
  if (first_read_) {
    first_read_ = false;
    recent_ = Generation{};
    outcome.found.clear();
  }
  recent_.unmatched = recent_.cookies.size();
  // The older sockets first: a loss counted now may be of a connection found in the last read.
  for (Generation* generation : {&older_, &recent_}) {
    const std::uint64_t matched = std::min(missing_, generation->unmatched);
    generation->unmatched -= matched;
    missing_ -= matched;
    outcome.recovered += matched;
  }
  outcome.unrecoverable = missing_;
  missing_ = 0;
  return outcome;
}

}  // namespace velk::network_filter
