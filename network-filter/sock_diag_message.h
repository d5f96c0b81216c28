#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/netlink/inet_diag.h"

namespace velk::network_filter {

// One socket of a sock_diag dump, as much as the filter needs of it. The cookie words are
// kept as the kernel gave them, for SOCK_DESTROY.
struct SocketRecord : platform::netlink::InetDiagSocket {
  std::uint8_t protocol = 0;  // IPPROTO_TCP or IPPROTO_UDP (the request's, not in the reply)
  // From INET_DIAG_INFO (TCP only): payload bytes sent and received. The kernel's received
  // count includes the peer's FIN once it arrived; that sequence number is taken off here.
  std::optional<std::uint64_t> bytes_sent;
  std::optional<std::uint64_t> bytes_received;

  std::uint64_t cookie() const {
    return static_cast<std::uint64_t>(cookie_words[0]) |
           (static_cast<std::uint64_t>(cookie_words[1]) << 32);
  }
};

enum class DumpProgress { kMore, kDone, kError };

struct DumpStep {
  DumpProgress progress = DumpProgress::kMore;
  int error = 0;  // a positive errno value with kError
};

// Parses one datagram of a dump reply: appends every socket message to `out` and says
// whether more datagrams follow. Never reads past `bytes`; malformed input ends in kError.
// At most `limit` records are appended in all; further ones are skipped.
DumpStep ParseInetDiagReply(std::span<const std::uint8_t> bytes, std::uint8_t protocol,
                            std::vector<SocketRecord>& out, std::size_t limit);

// A dump request for one family and protocol, asking for the sockets in `states` (a bit per
// TCP state) and, for TCP, the byte counters.
std::vector<std::uint8_t> BuildDumpRequest(std::uint8_t family, std::uint8_t protocol,
                                           std::uint32_t states, std::uint32_t sequence);
// A request to destroy exactly the socket `record` names (addresses, ports, cookie).
std::vector<std::uint8_t> BuildDestroyRequest(const SocketRecord& record, std::uint32_t sequence);

}  // namespace velk::network_filter
