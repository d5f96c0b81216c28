#pragma once

// A NETLINK_SOCK_DIAG socket: dumps of the kernel's socket tables and SOCK_DESTROY. The
// replies are read by parse_socket_dump (socket_record.h); this is the I/O around it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/netlink/socket_record.h"

namespace velk::platform::netlink {

class SockDiagSocket {
 public:
  // Nothing (and `*error` set to an errno value) when the socket cannot be opened. A kernel
  // that stops answering for `receive_timeout_seconds` ends the dump in EAGAIN, so no caller
  // hangs on it.
  static std::unique_ptr<SockDiagSocket> open(int* error, int receive_timeout_seconds = 2);
  ~SockDiagSocket();
  SockDiagSocket(const SockDiagSocket&) = delete;
  SockDiagSocket& operator=(const SockDiagSocket&) = delete;

  // Appends the sockets of one family and protocol in `states` to `out` (at most `limit`
  // records in all). Returns 0 or an errno value.
  int dump(uint8_t family, uint8_t protocol, uint32_t states, std::vector<SocketRecord>& out,
           size_t limit);
  // Destroys the one socket `record` names (needs CAP_NET_ADMIN). Returns 0 or an errno value.
  int destroy(const SocketRecord& record);

 private:
  explicit SockDiagSocket(int fd) : fd_(fd) {}
  int send(const std::vector<uint8_t>& request);
  // One datagram from the kernel; other senders are ignored. Returns its size or -errno.
  long receive();

  int fd_;
  uint32_t sequence_ = 1;
  std::vector<uint8_t> buffer_;
};

// Most sockets taken from one dump; a machine with more is reported with the first ones.
inline constexpr size_t kMaxDumpSockets = 200'000;

// Every socket of `protocol` in `states`, IPv4 then IPv6, through a socket of its own.
// Nothing when the kernel cannot be asked or a reply is malformed.
std::optional<std::vector<SocketRecord>> dump_sockets(uint8_t protocol, uint32_t states);

}  // namespace velk::platform::netlink
