#include "inventory-helper/inet_diag.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "platform/process/process_facts.h"

namespace velk::inventory {
namespace {

template <class T>
T read_struct(std::span<const uint8_t> bytes) {
  T value;
  std::memcpy(&value, bytes.data(), sizeof(T));
  return value;
}

constexpr size_t align4(size_t n) { return (n + 3) & ~size_t{3}; }

void read_attributes(std::span<const uint8_t> attrs, DiagSocket& socket) {
  while (attrs.size() >= sizeof(rtattr)) {
    const rtattr attr = read_struct<rtattr>(attrs);
    if (attr.rta_len < sizeof(rtattr) || attr.rta_len > attrs.size()) return;
    const std::span<const uint8_t> payload =
        attrs.subspan(sizeof(rtattr), attr.rta_len - sizeof(rtattr));
    if (attr.rta_type == INET_DIAG_INFO && socket.protocol == IPPROTO_TCP &&
        payload.size() >= offsetof(tcp_info, tcpi_bytes_received) + sizeof(uint64_t)) {
      uint64_t acked = 0, received = 0;
      std::memcpy(&acked, payload.data() + offsetof(tcp_info, tcpi_bytes_acked), sizeof(acked));
      std::memcpy(&received, payload.data() + offsetof(tcp_info, tcpi_bytes_received),
                  sizeof(received));
      socket.bytes_sent = acked;
      socket.bytes_received = received;
    }
    const size_t step = align4(attr.rta_len);
    if (step >= attrs.size()) return;
    attrs = attrs.subspan(step);
  }
}

}  // namespace

DiagProgress parse_inet_diag_reply(std::span<const uint8_t> bytes, uint8_t protocol,
                                   std::vector<DiagSocket>& out, size_t limit) {
  while (bytes.size() >= sizeof(nlmsghdr)) {
    const nlmsghdr header = read_struct<nlmsghdr>(bytes);
    if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > bytes.size()) {
      return DiagProgress::kError;
    }
    const std::span<const uint8_t> body =
        bytes.subspan(sizeof(nlmsghdr), header.nlmsg_len - sizeof(nlmsghdr));
    if (header.nlmsg_type == NLMSG_DONE) return DiagProgress::kDone;
    if (header.nlmsg_type == NLMSG_ERROR) return DiagProgress::kError;
    if (header.nlmsg_type == SOCK_DIAG_BY_FAMILY) {
      if (body.size() < sizeof(inet_diag_msg)) return DiagProgress::kError;
      const inet_diag_msg msg = read_struct<inet_diag_msg>(body);
      if (out.size() < limit) {
        DiagSocket socket;
        socket.family = msg.idiag_family;
        socket.protocol = protocol;
        socket.state = msg.idiag_state;
        std::memcpy(socket.local_address.data(), msg.id.idiag_src, 16);
        std::memcpy(socket.remote_address.data(), msg.id.idiag_dst, 16);
        socket.local_port = ntohs(msg.id.idiag_sport);
        socket.remote_port = ntohs(msg.id.idiag_dport);
        socket.inode = msg.idiag_inode;
        read_attributes(body.subspan(align4(sizeof(inet_diag_msg)) <= body.size()
                                         ? align4(sizeof(inet_diag_msg))
                                         : body.size()),
                        socket);
        out.push_back(socket);
      }
    }
    const size_t step = align4(header.nlmsg_len);
    if (step >= bytes.size()) break;
    bytes = bytes.subspan(step);
  }
  return DiagProgress::kMore;
}

std::vector<uint8_t> build_inet_diag_request(uint8_t family, uint8_t protocol, uint32_t states,
                                             bool with_info, uint32_t sequence) {
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof(message);
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  message.header.nlmsg_seq = sequence;
  message.request.sdiag_family = family;
  message.request.sdiag_protocol = protocol;
  message.request.idiag_states = states;
  if (with_info) message.request.idiag_ext = 1 << (INET_DIAG_INFO - 1);
  std::vector<uint8_t> bytes(sizeof(message));
  std::memcpy(bytes.data(), &message, sizeof(message));
  return bytes;
}

std::optional<std::vector<DiagSocket>> dump_sockets(uint8_t protocol, uint32_t states,
                                                    bool with_info) {
  const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return std::nullopt;
  timeval timeout{5, 0};  // a kernel that stops answering must not hold the collection
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  std::vector<uint8_t> buffer(256 * 1024);
  std::vector<DiagSocket> out;
  bool ok = true;
  uint32_t sequence = 1;
  for (uint8_t family : {uint8_t{AF_INET}, uint8_t{AF_INET6}}) {
    const std::vector<uint8_t> request =
        build_inet_diag_request(family, protocol, states, with_info, sequence++);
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

std::string diag_address_text(uint8_t family, const std::array<uint8_t, 16>& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (family == AF_INET) {
    if (inet_ntop(AF_INET, address.data(), text, sizeof(text)) == nullptr) return "";
  } else if (family == AF_INET6) {
    if (inet_ntop(AF_INET6, address.data(), text, sizeof(text)) == nullptr) return "";
  } else {
    return "";
  }
  return text;
}

std::optional<uint64_t> socket_inode_of_link(std::string_view link) {
  constexpr std::string_view kPrefix = "socket:[";
  if (!link.starts_with(kPrefix) || !link.ends_with("]")) return std::nullopt;
  link = link.substr(kPrefix.size(), link.size() - kPrefix.size() - 1);
  if (link.empty() || link.size() > 20) return std::nullopt;
  uint64_t value = 0;
  for (char c : link) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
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
    if (dir == nullptr) continue;
    const int dir_fd = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      char target[64];
      const ssize_t n = readlinkat(dir_fd, entry->d_name, target, sizeof(target));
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
