/*
 * Turns one sock_diag reply datagram into decoded sockets plus a verdict on how the reply stands,
 * and builds the request messages that ask for it. The reader runs on for_each_message: its
 * callback decodes socket messages, hands them on at once, and returns false at an end or error
 * message. Nothing is kept between calls, so the caller feeds datagrams in until the verdict is no
 * longer kMore.
 */
#include "platform/netlink/inet_diag.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/netlink/attribute_walk.h"

namespace velk::platform::netlink {
namespace {

// Kernel errors are negative errno values, and errno values stay below 4096.
constexpr int kMaxErrno = 4095;

// The body must hold a whole inet_diag_msg; read_inet_diag_reply checks that before calling.
InetDiagSocket decode_socket(std::span<const uint8_t> body) {
  inet_diag_msg msg;
  std::memcpy(&msg, body.data(), sizeof(msg));
  InetDiagSocket socket;
  socket.family = msg.idiag_family;
  socket.state = msg.idiag_state;
  // Addresses stay in network byte order, as inet_ntop expects them; only the ports are converted.
  std::memcpy(socket.local_address.data(), msg.id.idiag_src, 16);
  std::memcpy(socket.remote_address.data(), msg.id.idiag_dst, 16);
  socket.local_port = ntohs(msg.id.idiag_sport);
  socket.remote_port = ntohs(msg.id.idiag_dport);
  socket.interface_index = msg.id.idiag_if;
  socket.cookie_words = {msg.id.idiag_cookie[0], msg.id.idiag_cookie[1]};
  socket.uid = msg.idiag_uid;
  socket.inode = msg.idiag_inode;
  return socket;
}

std::span<const uint8_t> attributes_of(std::span<const uint8_t> body) {
  // The fixed part takes 72 bytes, so a 72-byte body has no attributes and yields an empty span.
  const size_t fixed = align4(sizeof(inet_diag_msg));
  return fixed < body.size() ? body.subspan(fixed) : std::span<const uint8_t>();
}

}  // namespace

ReplyStep read_inet_diag_reply(std::span<const uint8_t> datagram, const SocketVisitor& on_socket) {
  // Starts as kMore, which stands unless a message in the datagram ends the reply.
  ReplyStep step;
  const MessageWalk walk =
      for_each_message(datagram, [&](uint16_t type, std::span<const uint8_t> body) {
        switch (type) {
          case NLMSG_DONE:
            step = {ReplyEnd::kDone, 0};
            return false;
          case NLMSG_ERROR: {
            int error = 0;
            if (body.size() < sizeof(error)) {
              step = {ReplyEnd::kError, EBADMSG};
              return false;
            }
            std::memcpy(&error, body.data(), sizeof(error));
            if (error == 0) {
              // The range test comes before the negation, so INT_MIN is never negated. A code of
              // -1 becomes errno 1, while 5 and -4096 become EBADMSG.
              step = {ReplyEnd::kAcknowledged, 0};
            } else if (error < 0 && error >= -kMaxErrno) {
              step = {ReplyEnd::kError, -error};
            } else {
              step = {ReplyEnd::kError, EBADMSG};
            }
            return false;
          }
          case SOCK_DIAG_BY_FAMILY:
            if (body.size() < sizeof(inet_diag_msg)) {
              step = {ReplyEnd::kError, EBADMSG};
              return false;
            }
            on_socket(decode_socket(body), attributes_of(body));
            return true;
          default:
            return true;  // NLMSG_NOOP, NLMSG_OVERRUN and unknown types carry nothing for us
        }
      });
  // Overrides the step, but sockets visited before the malformed message have already reached
  // on_socket.
  if (walk == MessageWalk::kMalformed) return {ReplyEnd::kError, EBADMSG};
  return step;
}

std::vector<uint8_t> inet_diag_request(uint16_t type, uint16_t flags, uint32_t sequence,
                                       const inet_diag_req_v2& request) {
  nlmsghdr header{};
  header.nlmsg_len = static_cast<uint32_t>(NLMSG_LENGTH(sizeof(request)));
  header.nlmsg_type = type;
  header.nlmsg_flags = flags;
  header.nlmsg_seq = sequence;
  std::vector<uint8_t> out(NLMSG_HDRLEN + sizeof(request), 0);
  std::memcpy(out.data(), &header, sizeof(header));
  std::memcpy(out.data() + NLMSG_HDRLEN, &request, sizeof(request));
  return out;
}

std::vector<uint8_t> inet_diag_dump_request(uint8_t family, uint8_t protocol, uint32_t states,
                                            bool with_info, uint32_t sequence) {
  inet_diag_req_v2 request{};
  request.sdiag_family = family;
  request.sdiag_protocol = protocol;
  request.idiag_states = states;
  // Extension number n is requested by bit n - 1, so INET_DIAG_INFO, which is 2, sets the value 2.
  if (with_info) request.idiag_ext = 1 << (INET_DIAG_INFO - 1);
  return inet_diag_request(SOCK_DIAG_BY_FAMILY, NLM_F_REQUEST | NLM_F_DUMP, sequence, request);
}

std::string address_text(uint8_t family, const std::array<uint8_t, 16>& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (family != AF_INET && family != AF_INET6) return {};
  // For AF_INET only the first four of the 16 bytes are read.
  if (inet_ntop(family, address.data(), text, sizeof(text)) == nullptr) return {};
  return text;
}

}  // namespace velk::platform::netlink
