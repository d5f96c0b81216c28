// The socket-table reply reader and the requests, on datagrams laid out as the kernel does.

#include "platform/netlink/inet_diag.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/netlink/attribute_walk.h"

namespace velk::platform::netlink {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds a reply message by message: each call appends to `bytes` and returns the object, so a
// case reads as one chain in wire order. Bodies may be deliberately too short, since message()
// takes them as given.
class Datagram {
 public:
  // A socket message: 10.0.0.1:`sport` → 10.0.0.2:`dport`, with `extra` bytes after it.
  Datagram& socket(uint16_t sport, uint16_t dport, uint32_t inode, const Bytes& extra = {}) {
    inet_diag_msg msg{};
    msg.idiag_family = AF_INET;
    // State 1 is TCP_ESTABLISHED.
    msg.idiag_state = 1;
    msg.id.idiag_sport = htons(sport);
    msg.id.idiag_dport = htons(dport);
    // htonl puts 0a 00 00 01 in memory on any host, the order in which address_text reads the
    // address.
    msg.id.idiag_src[0] = htonl(0x0a000001);
    msg.id.idiag_dst[0] = htonl(0x0a000002);
    msg.id.idiag_if = 3;
    // The two cookie words differ, so a swap of them in the decoder would show.
    msg.id.idiag_cookie[0] = 0x55667788;
    msg.id.idiag_cookie[1] = 0x11223344;
    msg.idiag_uid = 1000;
    msg.idiag_inode = inode;
    Bytes body(sizeof(msg));
    std::memcpy(body.data(), &msg, sizeof(msg));
    body.insert(body.end(), extra.begin(), extra.end());
    return message(SOCK_DIAG_BY_FAMILY, body);
  }
  // The code is the first field of nlmsgerr, so copying it over the start of a zeroed body is
  // enough.
  Datagram& error(int code) {
    Bytes body(sizeof(nlmsgerr), 0);
    std::memcpy(body.data(), &code, sizeof(code));
    return message(NLMSG_ERROR, body);
  }
  Datagram& message(uint16_t type, const Bytes& body) {
    nlmsghdr header{};
    // The length leaves out the padding added below: a 2-byte body gives a length of 18 in 20
    // bytes, and the walk has to round up to find the next message.
    header.nlmsg_len = static_cast<uint32_t>(sizeof(header) + body.size());
    header.nlmsg_type = type;
    const auto* raw = reinterpret_cast<const uint8_t*>(&header);
    bytes.insert(bytes.end(), raw, raw + sizeof(header));
    bytes.insert(bytes.end(), body.begin(), body.end());
    while (bytes.size() % 4 != 0) bytes.push_back(0);
    return *this;
  }
  Bytes bytes;
};

// Holds its own copy of the attributes, because the span given to the visitor points into the
// datagram.
struct Visited {
  InetDiagSocket socket;
  Bytes attributes;
};

// Runs the reader once and collects what it visits; the verdict goes to `step`, so a test can
// check both the sockets delivered and how the reading ended.
std::vector<Visited> sockets_of(const Bytes& datagram, ReplyStep* step) {
  std::vector<Visited> out;
  *step = read_inet_diag_reply(
      datagram, [&out](const InetDiagSocket& socket, std::span<const uint8_t> attributes) {
        out.push_back({socket, Bytes(attributes.begin(), attributes.end())});
      });
  return out;
}

TEST(InetDiagReply, DecodesTheSocketMessage) {
  // The reader passes attribute bytes on without parsing them, so the test compares them as raw
  // bytes.
  const Bytes attribute = {8, 0, 2, 0, 'a', 'b', 'c', 'd'};  // rtattr of 8 bytes, type 2
  Datagram datagram;
  // Only the first socket carries an attribute, which shows that the second message's bytes do not
  // leak into the first one's attributes and that a bare message yields none.
  datagram.socket(40000, 443, 1234, attribute).socket(40001, 80, 1235);
  ReplyStep step;
  const std::vector<Visited> sockets = sockets_of(datagram.bytes, &step);
  // No NLMSG_DONE was appended, so the dump is still open after both sockets.
  EXPECT_EQ(step.end, ReplyEnd::kMore);
  ASSERT_EQ(sockets.size(), 2u);
  const InetDiagSocket& s = sockets[0].socket;
  EXPECT_EQ(s.family, AF_INET);
  EXPECT_EQ(s.state, 1);
  EXPECT_EQ(s.local_port, 40000);
  EXPECT_EQ(s.remote_port, 443);
  EXPECT_EQ(address_text(s.family, s.local_address), "10.0.0.1");
  EXPECT_EQ(address_text(s.family, s.remote_address), "10.0.0.2");
  EXPECT_EQ(s.interface_index, 3u);
  EXPECT_EQ(s.cookie_words[0], 0x55667788u);
  EXPECT_EQ(s.cookie_words[1], 0x11223344u);
  EXPECT_EQ(s.uid, 1000u);
  EXPECT_EQ(s.inode, 1234u);
  EXPECT_EQ(sockets[0].attributes, attribute);
  EXPECT_TRUE(sockets[1].attributes.empty());
  EXPECT_EQ(sockets[1].socket.local_port, 40001);
}

TEST(InetDiagReply, EndsErrorsAndMalformedDatagrams) {
  Datagram done;
  // The socket after NLMSG_DONE must not be counted, hence one socket in the table below.
  done.socket(1, 2, 3).message(NLMSG_DONE, Bytes(4, 0)).socket(4, 5, 6);
  Datagram denied;
  denied.socket(1, 2, 3).error(-EPERM);
  Datagram ack;
  ack.error(0);
  Datagram positive;
  positive.error(5);
  Datagram beyond_errno;
  // One past the largest errno accepted, 4095.
  beyond_errno.error(-4096);
  Datagram short_error;
  // Two bytes cannot hold the int code, so the reader must not copy it.
  short_error.message(NLMSG_ERROR, Bytes(2, 0));
  Datagram short_socket;
  // The message itself is well formed for the walk; its 8-byte body is just too short for an
  // inet_diag_msg.
  short_socket.socket(1, 2, 3).message(SOCK_DIAG_BY_FAMILY, Bytes(8, 0));
  Datagram skipped;
  // Both leading messages must be passed over without ending the walk, or the socket behind them
  // would be lost.
  skipped.message(NLMSG_NOOP, {}).message(0x7777, Bytes(4, 1)).socket(1, 2, 3);
  Datagram cut;
  cut.socket(1, 2, 3).socket(4, 5, 6);
  // Each socket message takes 16 + 72 = 88 bytes. After the cut 80 remain for the second, whose
  // header still says 88, so the walk reports it as malformed after the first was delivered.
  cut.bytes.resize(cut.bytes.size() - 8);
  struct Case {
    const char* name;
    Bytes datagram;
    ReplyEnd end;
    int error;
    // Sockets delivered before the end, which stay delivered even when the datagram ends in an
    // error.
    size_t sockets;
  };
  const Case cases[] = {
      {"done ends the dump; nothing after it is read", done.bytes, ReplyEnd::kDone, 0, 1},
      {"kernel error after a socket", denied.bytes, ReplyEnd::kError, EPERM, 1},
      {"acknowledgement", ack.bytes, ReplyEnd::kAcknowledged, 0, 0},
      {"positive error code", positive.bytes, ReplyEnd::kError, EBADMSG, 0},
      {"error code beyond errno values", beyond_errno.bytes, ReplyEnd::kError, EBADMSG, 0},
      {"error message too short for its code", short_error.bytes, ReplyEnd::kError, EBADMSG, 0},
      {"socket message too short", short_socket.bytes, ReplyEnd::kError, EBADMSG, 1},
      {"other types skipped", skipped.bytes, ReplyEnd::kMore, 0, 1},
      {"second socket cut short", cut.bytes, ReplyEnd::kError, EBADMSG, 1},
      {"empty datagram", {}, ReplyEnd::kMore, 0, 0},
  };
  for (const Case& c : cases) {
    ReplyStep step;
    const size_t sockets = sockets_of(c.datagram, &step).size();
    EXPECT_EQ(step.end, c.end) << c.name;
    EXPECT_EQ(step.error, c.error) << c.name;
    EXPECT_EQ(sockets, c.sockets) << c.name;
  }
}

TEST(InetDiagRequest, DumpAndOtherRequests) {
  struct Case {
    uint8_t family;
    uint8_t protocol;
    bool with_info;
    uint8_t ext;
  };
  // The pair covers both values of with_info: the extension bit is set only when tcp_info is asked
  // for.
  const Case cases[] = {{AF_INET6, IPPROTO_TCP, true, 1 << (INET_DIAG_INFO - 1)},
                        {AF_INET, IPPROTO_UDP, false, 0}};
  for (const Case& c : cases) {
    // The states mask 0x2 is the bit of state 1, since each state s is selected by 1 << s.
    const Bytes dump = inet_diag_dump_request(c.family, c.protocol, 0x2, c.with_info, 77);
    // A 16-byte header and a 56-byte request make 72 bytes. ASSERT stops here on a wrong size,
    // before the copies below read from the buffer.
    ASSERT_EQ(dump.size(), NLMSG_LENGTH(sizeof(inet_diag_req_v2)));
    nlmsghdr header;
    std::memcpy(&header, dump.data(), sizeof(header));
    EXPECT_EQ(header.nlmsg_len, dump.size());
    EXPECT_EQ(header.nlmsg_type, SOCK_DIAG_BY_FAMILY);
    EXPECT_EQ(header.nlmsg_flags, NLM_F_REQUEST | NLM_F_DUMP);
    EXPECT_EQ(header.nlmsg_seq, 77u);
    inet_diag_req_v2 request;
    std::memcpy(&request, dump.data() + NLMSG_HDRLEN, sizeof(request));
    EXPECT_EQ(request.sdiag_family, c.family);
    EXPECT_EQ(request.sdiag_protocol, c.protocol);
    EXPECT_EQ(request.idiag_states, 0x2u);
    EXPECT_EQ(request.idiag_ext, c.ext);
  }

  // Uses the general builder directly, to show that type, flags and sequence come from the caller
  // and that the request's bytes arrive unchanged behind the header.
  inet_diag_req_v2 destroy{};
  destroy.id.idiag_cookie[0] = 42;
  const Bytes bytes = inet_diag_request(SOCK_DESTROY, NLM_F_REQUEST | NLM_F_ACK, 5, destroy);
  nlmsghdr header;
  std::memcpy(&header, bytes.data(), sizeof(header));
  EXPECT_EQ(header.nlmsg_type, SOCK_DESTROY);
  EXPECT_EQ(header.nlmsg_flags, NLM_F_REQUEST | NLM_F_ACK);
  EXPECT_EQ(header.nlmsg_seq, 5u);
  inet_diag_req_v2 read_back;
  std::memcpy(&read_back, bytes.data() + NLMSG_HDRLEN, sizeof(read_back));
  EXPECT_EQ(read_back.id.idiag_cookie[0], 42u);
}

TEST(InetDiagAddress, AddressTexts) {
  std::array<std::uint8_t, 16> v6{};
  v6[15] = 1;
  EXPECT_EQ(address_text(AF_INET6, v6), "::1");
  // Only the first four bytes are set, the layout the decoder leaves for an IPv4 socket.
  std::array<std::uint8_t, 16> v4{10, 1, 2, 3};
  EXPECT_EQ(address_text(AF_INET, v4), "10.1.2.3");
  // An IPv4-mapped address keeps its IPv6 form when the family is AF_INET6; it is not reduced to
  // plain dotted text.
  std::array<std::uint8_t, 16> mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 1};
  EXPECT_EQ(address_text(AF_INET6, mapped), "::ffff:192.0.2.1");
  // A family that is neither IPv4 nor IPv6 gives an empty string.
  EXPECT_EQ(address_text(AF_UNIX, v4), "");
}

}  // namespace
}  // namespace velk::platform::netlink
