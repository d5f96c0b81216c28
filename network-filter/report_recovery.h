#pragma once

#include <cstdint>
#include <functional>
#include <unordered_set>
#include <vector>

#include "platform/netlink/socket_record.h"

namespace velk::network_filter {

using platform::netlink::SocketRecord;

// What the filter does when the kernel could not queue some of the hooks' reports (its queue
// was full): it notices the gap from the kernel's count of lost reports, and the next read of
// the socket tables, made at once, finds the connections those reports were about: sockets
// that are neither a flow already nor reported. They become flows like any socket found in
// the tables, named through the socket-owner index. What the tables cannot account for (a
// connection that ended before the read) is unrecoverable and counted.
//
// A socket found unreported may also be one whose report was simply not read yet; when that
// report comes after all, the socket was not one of the lost, and one lost connection more is
// unrecoverable. Used from one thread (the poller).
class ReportRecovery {
 public:
  // The kernel's count when the hooks were loaded (a pinned count outlives a filter).
  void SetBaseline(std::uint64_t kernel_lost) { kernel_lost_ = kernel_lost; }
  // The kernel's count of lost reports, in total; returns how many are newly missing.
  std::uint64_t NoteKernelLost(std::uint64_t kernel_lost);
  // Reports the filter itself could not keep, missing all the same.
  void NoteMissing(std::uint64_t reports) { missing_ += reports; }
  // Reports lost and not yet looked for in the tables.
  std::uint64_t missing() const { return missing_; }

  struct Outcome {
    std::vector<std::uint64_t> recovered;  // cookies of the sockets found unreported
    std::uint64_t unrecoverable = 0;       // missing connections the tables did not hold
  };
  // One read of the tables while reports are missing: `flows` are the flow sockets of the
  // read (listeners left out); `known` tells whether a socket is a flow already or reported
  // in this poll. Closes the gap: nothing is missing afterwards.
  Outcome Recover(const std::vector<SocketRecord>& flows,
                  const std::function<bool(std::uint64_t)>& known);
  // A report read now: 1 when it is for a socket taken as recovered that was not lost after
  // all (one more lost connection is then unrecoverable), else 0.
  std::uint64_t Reported(std::uint64_t cookie);
  // Ends a poll: a report still unread after two polls is not coming.
  void EndPoll();

 private:
  std::uint64_t kernel_lost_ = 0;
  std::uint64_t missing_ = 0;
  // Sockets taken as recovered in this poll and the one before.
  std::unordered_set<std::uint64_t> recent_;
  std::unordered_set<std::uint64_t> older_;
  // Of those, how many were found beyond the number missing: late reports of these cost
  // nothing.
  std::uint64_t spare_ = 0;
};

}  // namespace velk::network_filter
