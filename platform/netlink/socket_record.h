#pragma once

// One socket of a socket-table dump as the network filter and the inventory read it, with
// the one meaning of a TCP connection's byte counters that both report. Pure functions over
// the reply's bytes, so that fixtures test the counting; the kernel I/O is sock_diag_socket.h.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/netlink/inet_diag.h"

namespace velk::platform::netlink {

// Payload bytes of one TCP connection: what the application wrote and read, each byte once.
// Sent leaves out retransmissions (the kernel's own count holds every copy it sent); received
// leaves out the peer's FIN, which takes a sequence number the kernel counts as a byte.
struct TcpPayloadBytes {
  std::optional<uint64_t> sent;
  std::optional<uint64_t> received;
};

// The counters from the kernel's tcp_info (the INET_DIAG_INFO attribute's payload) of a
// socket in TCP `state`. An older kernel's shorter tcp_info leaves a counter it does not reach
// unknown; without the retransmission count the sent count is taken as it is.
TcpPayloadBytes tcp_payload_bytes(std::span<const uint8_t> tcp_info, uint8_t state);

struct SocketRecord : InetDiagSocket {
  uint8_t protocol = 0;  // IPPROTO_TCP or IPPROTO_UDP (the request's, not in the reply)
  // TCP only, from INET_DIAG_INFO, as tcp_payload_bytes counts them.
  std::optional<uint64_t> bytes_sent;
  std::optional<uint64_t> bytes_received;

  uint64_t cookie() const {
    return static_cast<uint64_t>(cookie_words[0]) | (static_cast<uint64_t>(cookie_words[1]) << 32);
  }
};

enum class DumpProgress { kMore, kDone, kError };

struct DumpStep {
  DumpProgress progress = DumpProgress::kMore;
  int error = 0;  // a positive errno value with kError
};

// Reads one datagram of a dump reply (or of the acknowledgement of a destroy request):
// appends its sockets to `out`, at most `limit` records in all, and says whether more
// datagrams follow. Never reads past `bytes`; malformed input ends in kError.
DumpStep parse_socket_dump(std::span<const uint8_t> bytes, uint8_t protocol,
                           std::vector<SocketRecord>& out, size_t limit);

// A dump request for one family and protocol in `states` (a bit per TCP state); TCP asks for
// the byte counters.
std::vector<uint8_t> socket_dump_request(uint8_t family, uint8_t protocol, uint32_t states,
                                         uint32_t sequence);
// A request to destroy exactly the socket `record` names (addresses, ports, cookie).
std::vector<uint8_t> socket_destroy_request(const SocketRecord& record, uint32_t sequence);

}  // namespace velk::platform::netlink
