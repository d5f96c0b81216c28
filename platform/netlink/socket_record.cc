/*
 * Turns kernel socket-diagnostics datagrams into SocketRecords and builds the requests that start
 * a dump or destroy one socket. parse_socket_dump takes one datagram at a time: for a socket found
 * in it, to_record copies the base fields and, for TCP, looks through the attributes for counters
 * that tcp_payload_bytes then corrects. No state is kept between calls except the caller's vector,
 * whose size also counts against the limit.
 */
#include "platform/netlink/socket_record.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include "platform/netlink/attribute_walk.h"

namespace velk::platform::netlink {
namespace {

// The kernel's TCP state numbers after the peer's FIN has arrived (linux/tcp.h, the header
// tcp_info comes from, does not name them).
constexpr uint8_t kTimeWait = 6, kCloseWait = 8, kLastAck = 9, kClosing = 11;

bool peer_fin_received(uint8_t state) {
  return state == kCloseWait || state == kLastAck || state == kClosing || state == kTimeWait;
}

SocketRecord to_record(const InetDiagSocket& socket, std::span<const uint8_t> attributes,
                       uint8_t protocol) {
  SocketRecord record;
  static_cast<InetDiagSocket&>(record) = socket;
  record.protocol = protocol;
  // For other protocols both counters stay unset, which means unknown rather than zero.
  if (protocol != IPPROTO_TCP) return record;
  for_each_attribute(attributes, [&record](uint16_t type, std::span<const uint8_t> payload) {
    if (type != INET_DIAG_INFO) return;
    const TcpPayloadBytes bytes = tcp_payload_bytes(payload, record.state);
    record.bytes_sent = bytes.sent;
    record.bytes_received = bytes.received;
  });
  return record;
}

}  // namespace

TcpPayloadBytes tcp_payload_bytes(std::span<const uint8_t> tcp_info, uint8_t state) {
  TcpPayloadBytes bytes;
  bytes.sent = load_u64(tcp_info, offsetof(struct tcp_info, tcpi_bytes_sent));
  const std::optional<uint64_t> retransmitted =
      load_u64(tcp_info, offsetof(struct tcp_info, tcpi_bytes_retrans));
  // The counters are unsigned, so the subtraction is clamped: 1000 sent with 300 retransmitted
  // gives 700, while 10 sent with 20 retransmitted gives 0 instead of wrapping.
  if (bytes.sent && retransmitted) *bytes.sent -= std::min(*retransmitted, *bytes.sent);
  bytes.received = load_u64(tcp_info, offsetof(struct tcp_info, tcpi_bytes_received));
  if (peer_fin_received(state) && bytes.received && *bytes.received > 0) *bytes.received -= 1;
  return bytes;
}

DumpStep parse_socket_dump(std::span<const uint8_t> bytes, uint8_t protocol,
                           std::vector<SocketRecord>& out, size_t limit) {
  const ReplyStep step = read_inet_diag_reply(
      bytes, [&](const InetDiagSocket& socket, std::span<const uint8_t> attributes) {
        // Records from earlier datagrams count too. Sockets over the limit are dropped, but
        // reading goes on so that the end of the dump is still noticed.
        if (out.size() < limit) out.push_back(to_record(socket, attributes, protocol));
      });
  switch (step.end) {
    case ReplyEnd::kMore:
      return {DumpProgress::kMore, 0};
    case ReplyEnd::kDone:
    case ReplyEnd::kAcknowledged:  // the answer to a destroy request
      return {DumpProgress::kDone, 0};
    case ReplyEnd::kError:
      break;
  }
  return {DumpProgress::kError, step.error};
}

std::vector<uint8_t> socket_dump_request(uint8_t family, uint8_t protocol, uint32_t states,
                                         uint32_t sequence) {
  return inet_diag_dump_request(family, protocol, states, protocol == IPPROTO_TCP, sequence);
}

std::vector<uint8_t> socket_destroy_request(const SocketRecord& record, uint32_t sequence) {
  inet_diag_req_v2 request{};
  request.sdiag_family = record.family;
  request.sdiag_protocol = record.protocol;
  // All state bits are set so that the socket's current state does not rule it out.
  request.idiag_states = ~0u;
  // The record holds ports in host order and the request needs network order; addresses and cookie
  // words are copied unchanged.
  request.id.idiag_sport = htons(record.local_port);
  request.id.idiag_dport = htons(record.remote_port);
  std::memcpy(request.id.idiag_src, record.local_address.data(), 16);
  std::memcpy(request.id.idiag_dst, record.remote_address.data(), 16);
  request.id.idiag_if = record.interface_index;
  request.id.idiag_cookie[0] = record.cookie_words[0];
  request.id.idiag_cookie[1] = record.cookie_words[1];
  return inet_diag_request(SOCK_DESTROY, NLM_F_REQUEST | NLM_F_ACK, sequence, request);
}

}  // namespace velk::platform::netlink
