#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "network-filter/sock_diag_message.h"

namespace velk::network_filter {

// A NETLINK_SOCK_DIAG socket: dumps of the kernel's socket tables and SOCK_DESTROY.
class SockDiagSocket {
 public:
  // Nothing (and `*error` set to an errno value) when the socket cannot be opened.
  static std::unique_ptr<SockDiagSocket> Open(int* error);
  ~SockDiagSocket();
  SockDiagSocket(const SockDiagSocket&) = delete;
  SockDiagSocket& operator=(const SockDiagSocket&) = delete;

  // Appends the sockets of one family and protocol in `states` to `out` (at most `limit`
  // records in all). Returns 0 or an errno value.
  int Dump(std::uint8_t family, std::uint8_t protocol, std::uint32_t states,
           std::vector<SocketRecord>& out, std::size_t limit);
  // Destroys the one socket `record` names (needs CAP_NET_ADMIN). Returns 0 or an errno value.
  int Destroy(const SocketRecord& record);

 private:
  explicit SockDiagSocket(int fd) : fd_(fd) {}
  int Send(const std::vector<std::uint8_t>& request);
  // One datagram from the kernel; other senders are ignored. Returns its size or -errno.
  long Receive();

  int fd_;
  std::uint32_t sequence_ = 1;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace velk::network_filter
