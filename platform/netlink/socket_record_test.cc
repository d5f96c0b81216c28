// The socket records and their byte counts on datagrams laid out as the kernel does.

#include "platform/netlink/socket_record.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <optional>

namespace velk::platform::netlink {
namespace {

// Builds reply datagrams the way the kernel lays them out.
class Reply {
 public:
  // Appends one socket message: an inet_diag_msg and, unless info_bytes is 0, an INET_DIAG_INFO
  // attribute with exactly that many payload bytes. The defaults describe an established
  // connection (state 1) with a full tcp_info and zero counters, so a test names only what it
  // varies.
  Reply& Socket(std::uint8_t family, std::uint16_t sport, std::uint16_t dport, std::uint64_t cookie,
                std::uint32_t inode, std::size_t info_bytes = sizeof(tcp_info),
                std::uint64_t sent = 0, std::uint64_t received = 0, std::uint8_t state = 1,
                std::uint64_t retransmitted = 0) {
    inet_diag_msg msg{};
    msg.idiag_family = family;
    msg.idiag_state = state;
    msg.id.idiag_sport = htons(sport);
    msg.id.idiag_dport = htons(dport);
    msg.id.idiag_src[0] = htonl(0x7f000001);
    msg.id.idiag_dst[0] = htonl(0x7f000002);
    // The low half goes first, as SocketRecord::cookie() expects: 0x0000000500000007 becomes the
    // words 7 and 5.
    msg.id.idiag_cookie[0] = static_cast<std::uint32_t>(cookie);
    msg.id.idiag_cookie[1] = static_cast<std::uint32_t>(cookie >> 32);
    msg.idiag_uid = 1000;
    msg.idiag_inode = inode;
    std::vector<std::uint8_t> body(reinterpret_cast<std::uint8_t*>(&msg),
                                   reinterpret_cast<std::uint8_t*>(&msg) + sizeof(msg));
    if (info_bytes > 0) {
      tcp_info info{};
      info.tcpi_bytes_sent = sent;
      info.tcpi_bytes_received = received;
      info.tcpi_bytes_retrans = retransmitted;
      rtattr attr{};
      // rta_len counts the attribute header and payload but not the padding added below: 16
      // payload bytes give 20.
      attr.rta_len = static_cast<unsigned short>(sizeof(rtattr) + info_bytes);
      attr.rta_type = INET_DIAG_INFO;
      Append(body, &attr, sizeof(attr));
      std::vector<std::uint8_t> info_raw(info_bytes, 0);
      // A small info_bytes cuts the structure off, as an older kernel's shorter tcp_info would;
      // the min keeps a large one from reading past `info`.
      std::memcpy(info_raw.data(), &info, std::min(info_bytes, sizeof(info)));
      Append(body, info_raw.data(), info_raw.size());
      while (body.size() % 4) body.push_back(0);
    }
    return Message(SOCK_DIAG_BY_FAMILY, body);
  }
  Reply& Done() { return Message(NLMSG_DONE, std::vector<std::uint8_t>(4, 0)); }
  // The error code is the first member of nlmsgerr, so copying it to the start of a zeroed body is
  // enough. The sign is the caller's: the kernel sends a negative errno for a failure and 0 for an
  // acknowledgement.
  Reply& Error(int error) {
    std::vector<std::uint8_t> body(sizeof(nlmsgerr), 0);
    std::memcpy(body.data(), &error, sizeof(error));
    return Message(NLMSG_ERROR, body);
  }
  // Appends a message of any type, so tests can also build bodies that are too short or of a type
  // the parser skips. nlmsg_len leaves out the trailing padding, which only aligns the next
  // message to 4 bytes.
  Reply& Message(std::uint16_t type, const std::vector<std::uint8_t>& body) {
    nlmsghdr header{};
    header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_HDRLEN + body.size());
    header.nlmsg_type = type;
    Append(bytes, &header, sizeof(header));
    Append(bytes, body.data(), body.size());
    while (bytes.size() % 4) bytes.push_back(0);
    return *this;
  }
  // Public so that tests can hand the datagram to the parser and also damage it by hand.
  std::vector<std::uint8_t> bytes;

 private:
  static void Append(std::vector<std::uint8_t>& out, const void* data, std::size_t size) {
    const auto* raw = static_cast<const std::uint8_t*>(data);
    out.insert(out.end(), raw, raw + size);
  }
};

TEST(SocketRecordTest, ParsesSocketsAndCounters) {
  Reply reply;
  // The tcp_info differs from socket to socket: complete, absent, ending just before
  // tcpi_bytes_sent, and only 16 bytes long. The third still yields its received count of 8
  // because tcpi_bytes_received lies before tcpi_bytes_sent in the structure.
  reply.Socket(AF_INET, 40000, 443, 0x0000000500000007ULL, 1234, sizeof(tcp_info), 100, 200)
      .Socket(AF_INET, 40001, 80, 8, 1235, 0)
      .Socket(AF_INET, 40002, 80, 9, 1236, offsetof(tcp_info, tcpi_bytes_sent), 7, 8)
      .Socket(AF_INET, 40003, 80, 10, 1237, 16, 7, 8);
  std::vector<SocketRecord> out;
  DumpStep step = parse_socket_dump(reply.bytes, IPPROTO_TCP, out, 100);
  // The datagram holds no NLMSG_DONE, so the dump is not over.
  EXPECT_EQ(step.progress, DumpProgress::kMore);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].cookie(), 0x0000000500000007ULL);
  EXPECT_EQ(out[0].local_port, 40000);
  EXPECT_EQ(out[0].remote_port, 443);
  EXPECT_EQ(out[0].inode, 1234u);
  EXPECT_EQ(out[0].uid, 1000u);
  EXPECT_EQ(out[0].protocol, IPPROTO_TCP);
  EXPECT_EQ(address_text(out[0].family, out[0].local_address), "127.0.0.1");
  EXPECT_EQ(address_text(out[0].family, out[0].remote_address), "127.0.0.2");
  EXPECT_EQ(out[0].bytes_sent, 100u);
  EXPECT_EQ(out[0].bytes_received, 200u);
  EXPECT_FALSE(out[1].bytes_sent.has_value());  // no INET_DIAG_INFO
  EXPECT_FALSE(out[2].bytes_sent.has_value());  // an older, shorter tcp_info
  EXPECT_EQ(out[2].bytes_received, 8u);
  // A tcp_info cut short before either counter: nothing is misread from what is not there.
  EXPECT_FALSE(out[3].bytes_sent.has_value());
  EXPECT_FALSE(out[3].bytes_received.has_value());
}

// Checks the subtraction and its two edges. With 10 sent and 20 retransmitted only 10 are taken
// off, which gives 0. In the last row the 9 is cut away with the end of the tcp_info, so 700 stays
// as it is.
TEST(SocketRecordTest, RetransmissionsAreNotBytesSent) {
  const struct {
    const char* name;
    std::uint64_t kernel_sent, retransmitted;
    std::size_t info_bytes;
    std::optional<std::uint64_t> sent;
  } cases[] = {
      // A flow measured on a lossy link: 100,008 bytes written, 34,526 of them sent twice.
      {"measured flow", 134534, 34526, sizeof(tcp_info), 100008},
      {"no loss", 500, 0, sizeof(tcp_info), 500},
      {"counter ahead of the total", 10, 20, sizeof(tcp_info), 0},
      // A tcp_info that ends right after the bytes sent: nothing known of retransmissions.
      {"no retransmission counter", 700, 9, offsetof(tcp_info, tcpi_bytes_retrans), 700},
  };
  for (const auto& c : cases) {
    Reply reply;
    reply.Socket(AF_INET, 1, 2, 3, 4, c.info_bytes, c.kernel_sent, 0, 1, c.retransmitted);
    std::vector<SocketRecord> out;
    parse_socket_dump(reply.bytes, IPPROTO_TCP, out, 10);
    ASSERT_EQ(out.size(), 1u) << c.name;
    EXPECT_EQ(out[0].bytes_sent, c.sent) << c.name;
  }
}

// The same kernel count of 6 goes through states before and after the peer's FIN, so the state
// alone decides between 6 and 5.
TEST(SocketRecordTest, PeersFinIsNotAByte) {
  struct Case {
    std::uint8_t state;
    std::uint64_t kernel_received;
    std::uint64_t received;
  };
  const Case cases[] = {
      {1, 6, 6},   // established
      {5, 6, 6},   // FIN_WAIT2: our FIN only
      {8, 6, 5},   // CLOSE_WAIT
      {9, 6, 5},   // LAST_ACK
      {11, 6, 5},  // CLOSING
      {6, 6, 5},   // TIME_WAIT
      {8, 0, 0},   // never below zero
  };
  for (const auto& c : cases) {
    Reply reply;
    reply.Socket(AF_INET, 1, 2, 3, 4, sizeof(tcp_info), 0, c.kernel_received, c.state);
    std::vector<SocketRecord> out;
    parse_socket_dump(reply.bytes, IPPROTO_TCP, out, 1);
    ASSERT_EQ(out.size(), 1u);
    // The cast prints the state as a number; a uint8_t would be streamed as a character.
    EXPECT_EQ(out[0].bytes_received, c.received) << int(c.state);
  }
}

// The reply does carry a full tcp_info with counts 5 and 6, so it is the protocol argument, not a
// missing attribute, that leaves the counter unset.
TEST(SocketRecordTest, CountersAreReadOnlyForTcp) {
  Reply reply;
  reply.Socket(AF_INET, 1, 2, 3, 4, sizeof(tcp_info), 5, 6);
  std::vector<SocketRecord> out;
  parse_socket_dump(reply.bytes, IPPROTO_UDP, out, 10);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FALSE(out[0].bytes_sent.has_value());
}

TEST(SocketRecordTest, EndsAndErrors) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    DumpProgress progress;
    int error;
    std::size_t records;
  };
  Reply done;
  // The socket after the end marker must not be reported, so one record is expected, not two.
  done.Socket(AF_INET, 1, 2, 3, 4).Done().Socket(AF_INET, 5, 6, 7, 8);
  Reply denied;
  // The kernel reports a failure as a negative errno; the step is expected to carry it as positive
  // EPERM.
  denied.Error(-EPERM);
  Reply ack;
  ack.Error(0);
  Reply odd_error;
  // A positive code is not a valid kernel answer, so it must come back as EBADMSG and not as error
  // 5.
  odd_error.Error(5);
  Reply one;
  one.Socket(AF_INET, 1, 2, 3, 4);
  std::vector<std::uint8_t> truncated = one.bytes;
  // The header keeps its old length, which now reaches 8 bytes past the end of the datagram.
  truncated.resize(truncated.size() - 8);
  // Ten bytes are fewer than the 16 of a netlink header, so not even the header can be read.
  std::vector<std::uint8_t> short_header(one.bytes.begin(), one.bytes.begin() + 10);
  std::vector<std::uint8_t> zero_length = one.bytes;
  // nlmsg_len is the first four bytes of the header. A reader that accepted zero would never move
  // on to the next message.
  std::memset(zero_length.data(), 0, 4);
  Reply short_body;
  // The message length is consistent here, but 8 bytes cannot hold an inet_diag_msg.
  short_body.Message(SOCK_DIAG_BY_FAMILY, std::vector<std::uint8_t>(8, 0));
  Reply noop;
  // The NOOP must be stepped over without ending the dump, so the socket behind it is still found.
  noop.Message(NLMSG_NOOP, {}).Socket(AF_INET6, 1, 2, 3, 4);
  const Case cases[] = {
      {"done stops the dump", done.bytes, DumpProgress::kDone, 0, 1},
      {"kernel error", denied.bytes, DumpProgress::kError, EPERM, 0},
      {"acknowledgement", ack.bytes, DumpProgress::kDone, 0, 0},
      {"positive error code", odd_error.bytes, DumpProgress::kError, EBADMSG, 0},
      {"length beyond the datagram", truncated, DumpProgress::kError, EBADMSG, 0},
      {"partial header", short_header, DumpProgress::kError, EBADMSG, 0},
      {"zero length", zero_length, DumpProgress::kError, EBADMSG, 0},
      {"socket message too short", short_body.bytes, DumpProgress::kError, EBADMSG, 0},
      {"other types skipped", noop.bytes, DumpProgress::kMore, 0, 1},
      {"empty datagram", {}, DumpProgress::kMore, 0, 0},
  };
  for (const auto& c : cases) {
    std::vector<SocketRecord> out;
    DumpStep step = parse_socket_dump(c.bytes, IPPROTO_TCP, out, 100);
    EXPECT_EQ(step.progress, c.progress) << c.name;
    EXPECT_EQ(step.error, c.error) << c.name;
    EXPECT_EQ(out.size(), c.records) << c.name;
  }
}

TEST(SocketRecordTest, BadAttributeLengthKeepsTheSocket) {
  Reply reply;
  reply.Socket(AF_INET, 1, 2, 3, 4, sizeof(tcp_info), 9, 9);
  // Claim an attribute longer than its message.
  const std::size_t attr_at = NLMSG_HDRLEN + sizeof(inet_diag_msg);
  // rta_len is the attribute's first two bytes. 0xfff0 claims 65520 bytes, far more than the
  // message holds, while the message's own header stays valid, so only the counters are lost and
  // the socket is kept.
  const std::uint16_t huge = 0xfff0;
  std::memcpy(reply.bytes.data() + attr_at, &huge, 2);
  std::vector<SocketRecord> out;
  EXPECT_EQ(parse_socket_dump(reply.bytes, IPPROTO_TCP, out, 10).progress, DumpProgress::kMore);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FALSE(out[0].bytes_sent.has_value());
}

TEST(SocketRecordTest, LimitBoundsTheRecords) {
  Reply reply;
  // All five sockets sit in one datagram, so the limit of 3 has to take effect in the middle of
  // it.
  for (int i = 0; i < 5; ++i) reply.Socket(AF_INET, 1, 2, i, 4);
  std::vector<SocketRecord> out;
  parse_socket_dump(reply.bytes, IPPROTO_TCP, out, 3);
  EXPECT_EQ(out.size(), 3u);
}

TEST(SocketRecordTest, Requests) {
  // The message layout is inet_diag_request's; what is ours is that only TCP asks for the
  // counters, and that a destroy request names exactly one socket.
  inet_diag_req_v2 request;
  const auto tcp = socket_dump_request(AF_INET6, IPPROTO_TCP, 0x2, 77);
  std::memcpy(&request, tcp.data() + NLMSG_HDRLEN, sizeof(request));
  // idiag_ext is a bit mask in which attribute n has bit n - 1, hence the shift.
  EXPECT_EQ(request.idiag_ext, 1 << (INET_DIAG_INFO - 1));
  const auto udp = socket_dump_request(AF_INET, IPPROTO_UDP, 0x2, 1);
  std::memcpy(&request, udp.data() + NLMSG_HDRLEN, sizeof(request));
  EXPECT_EQ(request.idiag_ext, 0);

  Reply reply;
  // The record to destroy comes from a parsed reply, so the test covers the whole way from the
  // kernel's bytes to a record and back into a request.
  reply.Socket(AF_INET, 40000, 443, 0x1122334455667788ULL, 9);
  std::vector<SocketRecord> out;
  parse_socket_dump(reply.bytes, IPPROTO_TCP, out, 1);
  auto destroy = socket_destroy_request(out.at(0), 5);
  nlmsghdr header;
  std::memcpy(&header, destroy.data(), sizeof(header));
  EXPECT_EQ(header.nlmsg_type, SOCK_DESTROY);
  std::memcpy(&request, destroy.data() + NLMSG_HDRLEN, sizeof(request));
  EXPECT_EQ(ntohs(request.id.idiag_sport), 40000);
  EXPECT_EQ(ntohs(request.id.idiag_dport), 443);
  // Both halves of the cookie must keep their places, low word first, or the request would name
  // another socket.
  EXPECT_EQ(request.id.idiag_cookie[0], 0x55667788u);
  EXPECT_EQ(request.id.idiag_cookie[1], 0x11223344u);
  EXPECT_EQ(request.id.idiag_src[0], htonl(0x7f000001));
}

}  // namespace
}  // namespace velk::platform::netlink
