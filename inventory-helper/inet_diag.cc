/*
 * Lists the kernel's IPv4 and IPv6 sockets over netlink and, separately, maps socket inode numbers
 * to the processes that hold them. The dump sends one request per address family and hands each
 * datagram to the reply parser, which appends to one shared list and says whether more is to come.
 * A failure in either family discards the whole list, so a caller never takes a partial dump for a
 * full one. The owner map comes from descriptor links under the process root and skips what it
 * cannot read.
 */
#include "inventory-helper/inet_diag.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "platform/netlink/attribute_walk.h"
#include "platform/netlink/inet_diag.h"
#include "platform/process/process_facts.h"

namespace velk::inventory {
namespace {

namespace netlink = platform::netlink;

DiagSocket to_diag_socket(const netlink::InetDiagSocket& diag, std::span<const uint8_t> attributes,
                          uint8_t protocol) {
  DiagSocket socket;
  // Assigns only the base part; the protocol and byte counters belong to the derived type and are
  // filled in here.
  static_cast<netlink::InetDiagSocket&>(socket) = diag;
  socket.protocol = protocol;
  if (protocol != IPPROTO_TCP) return socket;
  netlink::for_each_attribute(
      attributes, [&socket](uint16_t type, std::span<const uint8_t> payload) {
        if (type != INET_DIAG_INFO) return;
        // Both counters or neither: a tcp_info too short for the received count is an older
        // kernel's, and half a pair would misstate the traffic.
        const std::optional<uint64_t> acked =
            netlink::load_u64(payload, offsetof(tcp_info, tcpi_bytes_acked));
        const std::optional<uint64_t> received =
            netlink::load_u64(payload, offsetof(tcp_info, tcpi_bytes_received));
        if (!acked || !received) return;
        socket.bytes_sent = acked;
        socket.bytes_received = received;
      });
  return socket;
}

}  // namespace

DiagProgress parse_inet_diag_reply(std::span<const uint8_t> bytes, uint8_t protocol,
                                   std::vector<DiagSocket>& out, size_t limit) {
  const netlink::ReplyStep step = netlink::read_inet_diag_reply(
      bytes, [&](const netlink::InetDiagSocket& diag, std::span<const uint8_t> attributes) {
        // Sockets past the limit are dropped, but the reply is still read to its end so the dump
        // can finish normally. The list spans both families, so IPv4 sockets, which come first,
        // can use up the room.
        if (out.size() < limit) out.push_back(to_diag_socket(diag, attributes, protocol));
      });
  switch (step.end) {
    case netlink::ReplyEnd::kMore:
      return DiagProgress::kMore;
    case netlink::ReplyEnd::kDone:
      return DiagProgress::kDone;
    case netlink::ReplyEnd::kAcknowledged:  // a dump asks for no acknowledgement
    case netlink::ReplyEnd::kError:
      break;
  }
  return DiagProgress::kError;
}

std::optional<std::vector<DiagSocket>> dump_sockets(uint8_t protocol, uint32_t states,
                                                    bool with_info) {
  const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return std::nullopt;
  timeval timeout{5, 0};  // a kernel that stops answering must not hold the collection
  // The limit applies to each receive, not to the whole dump. When it expires, recvfrom returns -1
  // and the dump fails.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  std::vector<uint8_t> buffer(256 * 1024);
  std::vector<DiagSocket> out;
  bool ok = true;
  uint32_t sequence = 1;
  // One family is read to its end before the next request goes out. The parser is not given the
  // sequence number, so overlapping replies could not be told apart.
  for (uint8_t family : {uint8_t{AF_INET}, uint8_t{AF_INET6}}) {
    const std::vector<uint8_t> request =
        netlink::inet_diag_dump_request(family, protocol, states, with_info, sequence++);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof(kernel)) < 0) {
      ok = false;
      break;
    }
    DiagProgress progress = DiagProgress::kMore;
    while (progress == DiagProgress::kMore) {
      sockaddr_nl from{};
      socklen_t from_size = sizeof(from);
      const ssize_t n = recvfrom(fd, buffer.data(), buffer.size(), MSG_TRUNC,
                                 reinterpret_cast<sockaddr*>(&from), &from_size);
      if (n < 0 && errno == EINTR) continue;
      // MSG_TRUNC makes recvfrom return the datagram's full length even when it did not fit. A
      // 300,000-byte reply to this 262,144-byte buffer therefore shows up as too large and is
      // refused instead of being parsed cut short.
      if (n <= 0 || static_cast<size_t>(n) > buffer.size()) {
        progress = DiagProgress::kError;
        break;
      }
      if (from.nl_pid != 0) continue;  // only the kernel speaks for the socket tables
      progress =
          parse_inet_diag_reply(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)),
                                protocol, out, kMaxDiagSockets);
    }
    if (progress == DiagProgress::kError) {
      ok = false;
      break;
    }
  }
  close(fd);
  if (!ok) return std::nullopt;
  return out;
}

// Reads the inode from a descriptor link: "socket:[42]" gives 42, while "pipe:[42]" and
// "socket:[]" give nothing.
std::optional<uint64_t> socket_inode_of_link(std::string_view link) {
  constexpr std::string_view kPrefix = "socket:[";
  if (!link.starts_with(kPrefix) || !link.ends_with("]")) return std::nullopt;
  // For "socket:[42]", 11 characters less the prefix of 8 and the closing bracket leaves 2, the
  // digits.
  link = link.substr(kPrefix.size(), link.size() - kPrefix.size() - 1);
  if (link.empty() || link.size() > 20) return std::nullopt;
  uint64_t value = 0;
  for (char c : link) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, since unsigned overflow would wrap silently. After
    // 1844674407370955161 a digit 5 gives exactly UINT64_MAX and passes; a 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::unordered_map<uint64_t, int32_t> socket_owners(const std::filesystem::path& proc_root) {
  std::unordered_map<uint64_t, int32_t> owners;
  for (int32_t pid : platform::list_process_ids(proc_root)) {
    const std::string fd_dir = (proc_root / std::to_string(pid) / "fd").string();
    DIR* dir = opendir(fd_dir.c_str());
    // The process may have ended since it was listed, or its descriptors may be closed to this
    // user; the others are still read.
    if (dir == nullptr) continue;
    const int dir_fd = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      char target[64];
      const ssize_t n = readlinkat(dir_fd, entry->d_name, target, sizeof(target));
      // readlinkat adds no terminator and cuts long targets silently, so a full buffer is treated
      // as cut. A socket link needs at most 8 + 20 + 1 = 29 characters and always fits.
      if (n <= 0 || static_cast<size_t>(n) >= sizeof(target)) continue;
      if (auto inode = socket_inode_of_link(std::string_view(target, static_cast<size_t>(n)))) {
        owners.emplace(*inode, pid);  // ascending pids: the lowest holder stays
      }
    }
    closedir(dir);
  }
  return owners;
}

}  // namespace velk::inventory
