#pragma once

// The kernel's socket tables (NETLINK_SOCK_DIAG, inet_diag): the requests we send and a
// reader of one reply datagram. The reader is a pure function over the datagram's bytes and
// never reads past them; what a caller makes of a socket's attributes is its own business.

#include <linux/inet_diag.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace velk::platform::netlink {

// The fixed part of one socket message of a dump reply; the readers' own socket records
// extend it with what they take from the attributes.
struct InetDiagSocket {
  uint8_t family = 0;  // AF_INET or AF_INET6
  uint8_t state = 0;   // TCP state numbers; unconnected UDP sockets are TCP_CLOSE (7)
  std::array<uint8_t, 16> local_address{};
  std::array<uint8_t, 16> remote_address{};
  uint16_t local_port = 0;  // host byte order
  uint16_t remote_port = 0;
  uint32_t interface_index = 0;
  std::array<uint32_t, 2> cookie_words{};  // as the kernel gave them
  uint32_t uid = 0;
  uint64_t inode = 0;
};

enum class ReplyEnd {
  kMore,          // the dump goes on in the next datagram
  kDone,          // the dump's end
  kAcknowledged,  // an error message with code 0: the kernel's acknowledgement of a request
  kError,         // a kernel error or a malformed datagram
};

struct ReplyStep {
  ReplyEnd end = ReplyEnd::kMore;
  int error = 0;  // with kError: a positive errno value, EBADMSG for malformed input
};

// Reads one datagram of a reply, calling `on_socket` for each socket message before the
// datagram's end or the first end, error or malformed message, with the attributes after
// its fixed part (walk them with for_each_attribute; they point into the datagram).
using SocketVisitor =
    std::function<void(const InetDiagSocket& socket, std::span<const uint8_t> attributes)>;
ReplyStep read_inet_diag_reply(std::span<const uint8_t> datagram, const SocketVisitor& on_socket);

// A request message of `type` (SOCK_DIAG_BY_FAMILY, SOCK_DESTROY) carrying `request`.
std::vector<uint8_t> inet_diag_request(uint16_t type, uint16_t flags, uint32_t sequence,
                                       const inet_diag_req_v2& request);

// A dump request for every socket of `family` and `protocol` in `states` (a bit per TCP
// state), asking for the kernel's tcp_info with `with_info`.
std::vector<uint8_t> inet_diag_dump_request(uint8_t family, uint8_t protocol, uint32_t states,
                                            bool with_info, uint32_t sequence);

// The textual form of an address of `family` ("127.0.0.1", "::1"); empty for another family.
std::string address_text(uint8_t family, const std::array<uint8_t, 16>& address);

}  // namespace velk::platform::netlink
