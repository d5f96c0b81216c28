#include "network-filter/sock_diag_message.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace velk::network_filter {
namespace {

constexpr std::size_t Align4(std::size_t n) { return (n + 3) & ~static_cast<std::size_t>(3); }

template <typename T>
T Load(const std::uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof(T));
  return value;
}

std::optional<std::uint64_t> LoadU64At(std::span<const std::uint8_t> payload, std::size_t offset) {
  if (payload.size() < offset + sizeof(std::uint64_t)) return std::nullopt;
  return Load<std::uint64_t>(payload.data() + offset);
}

void ParseSocket(std::span<const std::uint8_t> body, std::uint8_t protocol, SocketRecord& record) {
  const auto msg = Load<inet_diag_msg>(body.data());
  record.family = msg.idiag_family;
  record.protocol = protocol;
  record.state = msg.idiag_state;
  std::memcpy(record.local_address.data(), msg.id.idiag_src, 16);
  std::memcpy(record.remote_address.data(), msg.id.idiag_dst, 16);
  record.local_port = ntohs(msg.id.idiag_sport);
  record.remote_port = ntohs(msg.id.idiag_dport);
  record.interface_index = msg.id.idiag_if;
  record.cookie_words = {msg.id.idiag_cookie[0], msg.id.idiag_cookie[1]};
  record.uid = msg.idiag_uid;
  record.inode = msg.idiag_inode;

  std::size_t offset = Align4(sizeof(inet_diag_msg));
  while (offset + sizeof(rtattr) <= body.size()) {
    const auto attr = Load<rtattr>(body.data() + offset);
    if (attr.rta_len < sizeof(rtattr) || attr.rta_len > body.size() - offset) break;
    auto payload = body.subspan(offset + sizeof(rtattr), attr.rta_len - sizeof(rtattr));
    if (attr.rta_type == INET_DIAG_INFO && protocol == IPPROTO_TCP) {
      // Older kernels send a shorter tcp_info; a field it does not reach stays unknown.
      record.bytes_sent = LoadU64At(payload, offsetof(tcp_info, tcpi_bytes_sent));
      record.bytes_received = LoadU64At(payload, offsetof(tcp_info, tcpi_bytes_received));
      // CLOSE_WAIT, LAST_ACK, CLOSING and TIME_WAIT: the peer's FIN was counted as a byte.
      const bool fin_received =
          record.state == 8 || record.state == 9 || record.state == 11 || record.state == 6;
      if (fin_received && record.bytes_received && *record.bytes_received > 0) {
        *record.bytes_received -= 1;
      }
    }
    offset += Align4(attr.rta_len);
  }
}

void AppendHeader(std::vector<std::uint8_t>& out, std::uint16_t type, std::uint16_t flags,
                  std::uint32_t sequence, std::size_t body_size) {
  nlmsghdr header{};
  header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(body_size));
  header.nlmsg_type = type;
  header.nlmsg_flags = flags;
  header.nlmsg_seq = sequence;
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&header);
  out.insert(out.end(), raw, raw + sizeof(header));
}

template <typename T>
void AppendRaw(std::vector<std::uint8_t>& out, const T& value) {
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&value);
  out.insert(out.end(), raw, raw + sizeof(T));
}

}  // namespace

DumpStep ParseInetDiagReply(std::span<const std::uint8_t> bytes, std::uint8_t protocol,
                            std::vector<SocketRecord>& out, std::size_t limit) {
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    if (bytes.size() - offset < sizeof(nlmsghdr)) return {DumpProgress::kError, EBADMSG};
    const auto header = Load<nlmsghdr>(bytes.data() + offset);
    if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > bytes.size() - offset) {
      return {DumpProgress::kError, EBADMSG};
    }
    // NLMSG_HDRLEN equals sizeof(nlmsghdr), which the length was just checked against.
    auto body = bytes.subspan(offset + NLMSG_HDRLEN, header.nlmsg_len - NLMSG_HDRLEN);
    switch (header.nlmsg_type) {
      case NLMSG_DONE:
        return {DumpProgress::kDone, 0};
      case NLMSG_ERROR: {
        if (body.size() < sizeof(int)) return {DumpProgress::kError, EBADMSG};
        int error = Load<int>(body.data());
        if (error == 0) return {DumpProgress::kDone, 0};  // an acknowledgement
        // Kernel errors are negative errno values; anything else is malformed.
        if (error < 0 && error > -4096) return {DumpProgress::kError, -error};
        return {DumpProgress::kError, EBADMSG};
      }
      case SOCK_DIAG_BY_FAMILY:
        if (body.size() < sizeof(inet_diag_msg)) return {DumpProgress::kError, EBADMSG};
        if (out.size() < limit) {
          SocketRecord record;
          ParseSocket(body, protocol, record);
          out.push_back(record);
        }
        break;
      default:
        break;  // NLMSG_NOOP, NLMSG_OVERRUN and unknown types carry nothing for us
    }
    const std::size_t step = Align4(header.nlmsg_len);
    if (step > bytes.size() - offset) break;
    offset += step;
  }
  return {DumpProgress::kMore, 0};
}

std::vector<std::uint8_t> BuildDumpRequest(std::uint8_t family, std::uint8_t protocol,
                                           std::uint32_t states, std::uint32_t sequence) {
  inet_diag_req_v2 request{};
  request.sdiag_family = family;
  request.sdiag_protocol = protocol;
  request.idiag_states = states;
  if (protocol == IPPROTO_TCP) request.idiag_ext = 1 << (INET_DIAG_INFO - 1);
  std::vector<std::uint8_t> out;
  AppendHeader(out, SOCK_DIAG_BY_FAMILY, NLM_F_REQUEST | NLM_F_DUMP, sequence, sizeof(request));
  AppendRaw(out, request);
  return out;
}

std::vector<std::uint8_t> BuildDestroyRequest(const SocketRecord& record, std::uint32_t sequence) {
  inet_diag_req_v2 request{};
  request.sdiag_family = record.family;
  request.sdiag_protocol = record.protocol;
  request.idiag_states = ~0u;
  request.id.idiag_sport = htons(record.local_port);
  request.id.idiag_dport = htons(record.remote_port);
  std::memcpy(request.id.idiag_src, record.local_address.data(), 16);
  std::memcpy(request.id.idiag_dst, record.remote_address.data(), 16);
  request.id.idiag_if = record.interface_index;
  request.id.idiag_cookie[0] = record.cookie_words[0];
  request.id.idiag_cookie[1] = record.cookie_words[1];
  std::vector<std::uint8_t> out;
  AppendHeader(out, SOCK_DESTROY, NLM_F_REQUEST | NLM_F_ACK, sequence, sizeof(request));
  AppendRaw(out, request);
  return out;
}

std::string AddressText(std::uint8_t family, const std::array<std::uint8_t, 16>& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (family == AF_INET) {
    if (!inet_ntop(AF_INET, address.data(), text, sizeof(text))) return {};
  } else if (family == AF_INET6) {
    if (!inet_ntop(AF_INET6, address.data(), text, sizeof(text))) return {};
  } else {
    return {};
  }
  return text;
}

}  // namespace velk::network_filter
