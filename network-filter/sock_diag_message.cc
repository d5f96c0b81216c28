/*
 * Translates between sock_diag netlink messages and the filter's socket records, without doing any
 * I/O itself. Replies go through the shared netlink reader, which hands over each socket with its
 * attributes; these become a record, with byte counters for TCP. In the other direction it builds
 * the requests that list sockets or destroy one, the latter from a record an earlier dump
 * produced.
 */
#include "network-filter/sock_diag_message.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "platform/netlink/attribute_walk.h"
#include "platform/netlink/inet_diag.h"

namespace velk::network_filter {
namespace {

namespace netlink = platform::netlink;

SocketRecord ToRecord(const netlink::InetDiagSocket& socket,
                      std::span<const std::uint8_t> attributes, std::uint8_t protocol) {
  SocketRecord record;
  // Assigns just the base part of the record, leaving the protocol and the counters to be filled
  // in below.
  static_cast<netlink::InetDiagSocket&>(record) = socket;
  record.protocol = protocol;
  // Other protocols keep both counters empty, which means unknown and not zero.
  if (protocol != IPPROTO_TCP) return record;
  netlink::for_each_attribute(attributes, [&record](std::uint16_t type,
                                                    std::span<const std::uint8_t> payload) {
    if (type != INET_DIAG_INFO) return;
    // Older kernels send a shorter tcp_info; a field it does not reach stays unknown.
    // Payload only: the kernel's count of data sent includes every retransmission.
    record.bytes_sent = netlink::load_u64(payload, offsetof(tcp_info, tcpi_bytes_sent));
    const auto retransmitted = netlink::load_u64(payload, offsetof(tcp_info, tcpi_bytes_retrans));
    // With 1500 bytes sent and 300 of them retransmitted, 1200 remain. The min keeps the unsigned
    // value from wrapping below zero; when the kernel gives no retransmission count, the sent
    // count stays as read.
    if (record.bytes_sent && retransmitted) {
      *record.bytes_sent -= std::min(*retransmitted, *record.bytes_sent);
    }
    record.bytes_received = netlink::load_u64(payload, offsetof(tcp_info, tcpi_bytes_received));
    // CLOSE_WAIT, LAST_ACK, CLOSING and TIME_WAIT: the peer's FIN was counted as a byte.
    const bool fin_received =
        record.state == 8 || record.state == 9 || record.state == 11 || record.state == 6;
    // A count of 101 becomes 100; a count of 0 is left alone, as it would wrap.
    if (fin_received && record.bytes_received && *record.bytes_received > 0) {
      *record.bytes_received -= 1;
    }
  });
  return record;
}

}  // namespace

DumpStep ParseInetDiagReply(std::span<const std::uint8_t> bytes, std::uint8_t protocol,
                            std::vector<SocketRecord>& out, std::size_t limit) {
  const netlink::ReplyStep step = netlink::read_inet_diag_reply(
      bytes, [&](const netlink::InetDiagSocket& socket, std::span<const std::uint8_t> attributes) {
        // A full `out` does not stop the walk, so the end of the dump or an error is still
        // noticed. The limit counts what `out` held before the call too.
        if (out.size() < limit) out.push_back(ToRecord(socket, attributes, protocol));
      });
  switch (step.end) {
    case netlink::ReplyEnd::kMore:
      return {DumpProgress::kMore, 0};
    case netlink::ReplyEnd::kDone:
    case netlink::ReplyEnd::kAcknowledged:  // the answer to a destroy request
      return {DumpProgress::kDone, 0};
    case netlink::ReplyEnd::kError:
      break;
  }
  // Reached for kError alone; the other ends have returned above.
  return {DumpProgress::kError, step.error};
}

std::vector<std::uint8_t> BuildDumpRequest(std::uint8_t family, std::uint8_t protocol,
                                           std::uint32_t states, std::uint32_t sequence) {
  // The fourth argument asks for the extra TCP information that the byte counters are read from.
  return netlink::inet_diag_dump_request(family, protocol, states, protocol == IPPROTO_TCP,
                                         sequence);
}

std::vector<std::uint8_t> BuildDestroyRequest(const SocketRecord& record, std::uint32_t sequence) {
  inet_diag_req_v2 request{};
  request.sdiag_family = record.family;
  request.sdiag_protocol = record.protocol;
  // Every state bit is set, so the request does not narrow the match by state.
  request.idiag_states = ~0u;
  // Ports go out in network byte order, while the record holds them in host order.
  request.id.idiag_sport = htons(record.local_port);
  request.id.idiag_dport = htons(record.remote_port);
  std::memcpy(request.id.idiag_src, record.local_address.data(), 16);
  std::memcpy(request.id.idiag_dst, record.remote_address.data(), 16);
  request.id.idiag_if = record.interface_index;
  // The cookie tells this socket from a later one that reuses the same addresses and ports.
  request.id.idiag_cookie[0] = record.cookie_words[0];
  request.id.idiag_cookie[1] = record.cookie_words[1];
  // NLM_F_ACK makes the kernel answer a success as well, so the sender has a reply to wait for.
  return netlink::inet_diag_request(SOCK_DESTROY, NLM_F_REQUEST | NLM_F_ACK, sequence, request);
}

}  // namespace velk::network_filter
