/*
 * Carries sock_diag requests to the kernel and feeds its replies to parse_socket_dump. A dump
 * sends one request and then alternates receive and parse until the parser reports the end or an
 * error; a destroy reads a single reply. Each receive overwrites the same buffer, so a datagram is
 * parsed before the next is fetched. Failures travel up as errno values, negative only out of
 * receive().
 */
#include "platform/netlink/sock_diag_socket.h"

#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace velk::platform::netlink {
namespace {
// Dump datagrams are at most a few pages; anything larger is truncated and refused.
constexpr size_t kReceiveBytes = 256 * 1024;
// A collection may wait longer on a busy kernel than the filter's poll loop.
constexpr int kCollectionTimeoutSeconds = 5;
}  // namespace

std::unique_ptr<SockDiagSocket> SockDiagSocket::open(int* error, int receive_timeout_seconds) {
  int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) {
    if (error) *error = errno;
    return nullptr;
  }
  // Asks for 1 MiB, room for four datagrams of the largest size receive() accepts.
  int size = static_cast<int>(kReceiveBytes) * 4;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  timeval timeout{receive_timeout_seconds, 0};
  // When the timeout expires, recvfrom fails with EAGAIN, which receive() returns negated.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  auto result = std::unique_ptr<SockDiagSocket>(new SockDiagSocket(fd));
  // The size matters, not just the capacity: receive() passes buffer_.size() as its limit.
  result->buffer_.resize(kReceiveBytes);
  return result;
}

SockDiagSocket::~SockDiagSocket() { close(fd_); }

int SockDiagSocket::send(const std::vector<uint8_t>& request) {
  // nl_pid stays 0, which addresses the kernel.
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  for (;;) {
    ssize_t n = sendto(fd_, request.data(), request.size(), 0,
                       reinterpret_cast<const sockaddr*>(&kernel), sizeof(kernel));
    if (n >= 0) return 0;
    if (errno != EINTR) return errno;
  }
}

long SockDiagSocket::receive() {
  for (;;) {
    sockaddr_nl from{};
    socklen_t from_size = sizeof(from);
    // With MSG_TRUNC the call returns the datagram's full length even when it did not fit. A
    // 300000-byte datagram therefore reports 300000 against a buffer of 262144 and is refused
    // below instead of being parsed cut off.
    ssize_t n = recvfrom(fd_, buffer_.data(), buffer_.size(), MSG_TRUNC,
                         reinterpret_cast<sockaddr*>(&from), &from_size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    if (static_cast<size_t>(n) > buffer_.size()) return -EMSGSIZE;
    if (from.nl_pid != 0) continue;  // only the kernel speaks for the socket tables
    return static_cast<long>(n);
  }
}

int SockDiagSocket::dump(uint8_t family, uint8_t protocol, uint32_t states,
                         std::vector<SocketRecord>& out, size_t limit) {
  if (int error = send(socket_dump_request(family, protocol, states, sequence_++))) return error;
  for (;;) {
    long n = receive();
    if (n < 0) return static_cast<int>(-n);
    DumpStep step = parse_socket_dump(
        std::span<const uint8_t>(buffer_.data(), static_cast<size_t>(n)), protocol, out, limit);
    if (step.progress == DumpProgress::kDone) return 0;
    if (step.progress == DumpProgress::kError) return step.error;
  }
}

int SockDiagSocket::destroy(const SocketRecord& record) {
  if (int error = send(socket_destroy_request(record, sequence_++))) return error;
  long n = receive();
  if (n < 0) return static_cast<int>(-n);
  // Only the verdict on the reply matters here, so the parser gets a throwaway list.
  std::vector<SocketRecord> ignored;
  DumpStep step =
      parse_socket_dump(std::span<const uint8_t>(buffer_.data(), static_cast<size_t>(n)),
                        record.protocol, ignored, 0);
  return step.progress == DumpProgress::kError ? step.error : 0;
}

std::optional<std::vector<SocketRecord>> dump_sockets(uint8_t protocol, uint32_t states) {
  std::unique_ptr<SockDiagSocket> diag = SockDiagSocket::open(nullptr, kCollectionTimeoutSeconds);
  if (!diag) return std::nullopt;
  std::vector<SocketRecord> out;
  for (uint8_t family : {uint8_t{AF_INET}, uint8_t{AF_INET6}}) {
    // Both families append to the same list, so IPv4 records use up part of the limit for IPv6. A
    // failure in either one discards everything collected.
    if (diag->dump(family, protocol, states, out, kMaxDumpSockets) != 0) return std::nullopt;
  }
  return out;
}

}  // namespace velk::platform::netlink
