#pragma once

#include <cstdint>
#include <functional>
#include <unordered_set>
#include <vector>

#include "platform/netlink/socket_record.h"

namespace velk::network_filter {

using platform::netlink::SocketRecord;

// What the filter does when the kernel could not queue some of the hooks' reports (its queue
// was full): it notices the gap from the kernel's count of lost reports and reads the socket
// tables at once. The connections those reports were about are the sockets found there that
// are neither a flow already nor reported: they become flows like any socket found in the
// tables, named through the socket-owner index. What the tables cannot account for (a
// connection that ended before the read) is unrecoverable and counted.
//
// The count and the tables are not read at the same instant: a socket found unreported in one
// read may be the connection of a loss counted only before the next, so sockets found
// unreported stay matchable for two reads. And a socket found unreported may only have had
// its report still in the queue: when that report comes after all, the socket was not one of
// the lost, and one lost connection more is unrecoverable, unless enough sockets were found
// that nothing had been matched against it. Used from one thread (the poller).
class ReportRecovery {
 public:
  // The kernel's count when the hooks were loaded (a pinned count outlives a filter).
  void SetBaseline(std::uint64_t kernel_lost) { kernel_lost_ = kernel_lost; }
  // The kernel's count of lost reports, in total, read before the tables; returns how many
  // are newly missing.
  std::uint64_t NoteKernelLost(std::uint64_t kernel_lost);
  // Reports the filter itself could not keep, missing all the same.
  void NoteMissing(std::uint64_t reports) { missing_ += reports; }
  // Reports lost and not yet matched with a socket.
  std::uint64_t missing() const { return missing_; }

  // A report read now, before the read of the tables it goes with: 1 when it is for a socket
  // that was matched with a lost report yet was not lost after all (one more lost connection
  // is then unrecoverable), else 0.
  std::uint64_t Reported(std::uint64_t cookie);

  struct Outcome {
    std::vector<std::uint64_t> found;  // sockets found unreported in this read
    std::uint64_t recovered = 0;       // lost reports matched with a socket found
    std::uint64_t unrecoverable = 0;   // lost reports no socket of the tables made up for
  };
  // One read of the tables: `flows` are its flow sockets (listeners left out); `known` tells
  // whether a socket is a flow already or reported in this poll. Every lost report is matched
  // or counted unrecoverable: nothing is missing afterwards. The first read finds the
  // connections older than the filter, which were never reported: none is taken as found.
  Outcome Read(const std::vector<SocketRecord>& flows,
               const std::function<bool(std::uint64_t)>& known);

 private:
  struct Generation {
    std::unordered_set<std::uint64_t> cookies;
    std::uint64_t unmatched = 0;  // of these, how many no lost report was matched with
  };
  std::uint64_t kernel_lost_ = 0;
  std::uint64_t missing_ = 0;
  bool first_read_ = true;
  Generation recent_;  // found in the last read
  Generation older_;   // found in the read before
};

}  // namespace velk::network_filter
