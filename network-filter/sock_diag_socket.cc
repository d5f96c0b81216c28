/*
 * Talks to the kernel's sock_diag interface over one netlink socket: a request is sent, then
 * replies are received and parsed until the exchange ends. Dump reads as many datagrams as the
 * kernel sends, Destroy reads one answer. Both share the descriptor, the receive buffer and the
 * sequence counter, so overlapping calls would take each other's replies. Failures come back as
 * positive errno values, 0 meaning success.
 */
#include "network-filter/sock_diag_socket.h"

#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace velk::network_filter {
namespace {
// Dump datagrams are at most a few pages; anything larger is truncated and refused.
constexpr std::size_t kReceiveBytes = 256 * 1024;
}  // namespace

std::unique_ptr<SockDiagSocket> SockDiagSocket::Open(int* error) {
  int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) {
    if (error) *error = errno;
    return nullptr;
  }
  // Asks for 1 MiB of kernel queue, four times the receive buffer, since a dump can deliver
  // datagrams faster than they are parsed.
  int size = static_cast<int>(kReceiveBytes) * 4;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  timeval timeout{2, 0};  // a kernel that stops answering must not hang the poll loop
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  // The object owns the descriptor before the buffer is allocated, so its destructor closes it
  // even if that allocation throws.
  auto result = std::unique_ptr<SockDiagSocket>(new SockDiagSocket(fd));
  result->buffer_.resize(kReceiveBytes);
  return result;
}

SockDiagSocket::~SockDiagSocket() { close(fd_); }

int SockDiagSocket::Send(const std::vector<std::uint8_t>& request) {
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  for (;;) {
    ssize_t n = sendto(fd_, request.data(), request.size(), 0,
                       reinterpret_cast<const sockaddr*>(&kernel), sizeof(kernel));
    if (n >= 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// Returns the datagram's length, or a negative errno so that one value can carry both. A timeout
// shows up as -EAGAIN.
long SockDiagSocket::Receive() {
  for (;;) {
    sockaddr_nl from{};
    socklen_t from_size = sizeof(from);
    // MSG_TRUNC makes recvfrom return the real length of a datagram even when it did not fit,
    // which the size check below depends on.
    ssize_t n = recvfrom(fd_, buffer_.data(), buffer_.size(), MSG_TRUNC,
                         reinterpret_cast<sockaddr*>(&from), &from_size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    if (static_cast<std::size_t>(n) > buffer_.size()) return -EMSGSIZE;
    if (from.nl_pid != 0) continue;  // only the kernel speaks for the socket tables
    return static_cast<long>(n);
  }
}

// Records appended before an error stay in `out`. The limit covers what is already there: with 90
// records held and a limit of 100, at most 10 are added.
int SockDiagSocket::Dump(std::uint8_t family, std::uint8_t protocol, std::uint32_t states,
                         std::vector<SocketRecord>& out, std::size_t limit) {
  if (int error = Send(BuildDumpRequest(family, protocol, states, sequence_++))) return error;
  for (;;) {
    long n = Receive();
    if (n < 0) return static_cast<int>(-n);
    // The buffer is overwritten by the next receive, so each datagram is parsed to its end first.
    DumpStep step = ParseInetDiagReply(
        std::span<const std::uint8_t>(buffer_.data(), static_cast<std::size_t>(n)), protocol, out,
        limit);
    if (step.progress == DumpProgress::kDone) return 0;
    if (step.progress == DumpProgress::kError) return step.error;
  }
}

int SockDiagSocket::Destroy(const SocketRecord& record) {
  if (int error = Send(BuildDestroyRequest(record, sequence_++))) return error;
  long n = Receive();
  if (n < 0) return static_cast<int>(-n);
  // The answer is parsed for its outcome alone; a limit of 0 keeps this vector empty.
  std::vector<SocketRecord> ignored;
  DumpStep step =
      ParseInetDiagReply(std::span<const std::uint8_t>(buffer_.data(), static_cast<std::size_t>(n)),
                         record.protocol, ignored, 0);
  return step.progress == DumpProgress::kError ? step.error : 0;
}

}  // namespace velk::network_filter
