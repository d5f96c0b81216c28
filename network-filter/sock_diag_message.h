#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velk::network_filter {

// One socket of a sock_diag dump, as much as the filter needs of it.
struct SocketRecord {
  std::uint8_t family = 0;    // AF_INET or AF_INET6
  std::uint8_t protocol = 0;  // IPPROTO_TCP or IPPROTO_UDP (the request's, not in the reply)
  std::uint8_t state = 0;     // TCP state numbers, also used for UDP
  std::array<std::uint8_t, 16> local_address{};
  std::array<std::uint8_t, 16> remote_address{};
  std::uint16_t local_port = 0;  // host byte order
  std::uint16_t remote_port = 0;
  std::uint32_t interface_index = 0;
  std::array<std::uint32_t, 2> cookie_words{};  // as the kernel gave them, for SOCK_DESTROY
  std::uint32_t uid = 0;
  std::uint64_t inode = 0;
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
