// The sock_diag reply reader on crafted datagrams, and the socket link reader.

#include "inventory-helper/inet_diag.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>

#include <cstring>

#include "platform/netlink/inet_diag.h"

namespace velk::inventory {
namespace {

// One socket message, optionally with a tcp_info attribute of `info_bytes` bytes.
std::vector<uint8_t> socket_message(uint16_t port, uint32_t inode, size_t info_bytes) {
  inet_diag_msg msg{};
  msg.idiag_family = AF_INET;
  msg.idiag_state = 10;
  // The port is written in network byte order while the inode stays in host order. The tests
  // expect 8080 back, so the reader has to swap the port's bytes.
  msg.id.idiag_sport = htons(port);
  msg.id.idiag_src[0] = htonl(INADDR_LOOPBACK);
  msg.idiag_inode = inode;
  std::vector<uint8_t> body(sizeof(msg));
  std::memcpy(body.data(), &msg, sizeof(msg));
  if (info_bytes > 0) {
    tcp_info info{};
    info.tcpi_bytes_acked = 1000;
    info.tcpi_bytes_received = 2000;
    // The attribute length counts its own 4-byte header but no padding: 16 info bytes give 20.
    rtattr attr{static_cast<unsigned short>(sizeof(rtattr) + info_bytes), INET_DIAG_INFO};
    std::vector<uint8_t> a(sizeof(rtattr) + info_bytes);
    std::memcpy(a.data(), &attr, sizeof(attr));
    // The copy stops at the shorter of the two sizes: a small `info_bytes` cuts tcp_info off
    // partway, a larger one leaves zeros after it.
    std::memcpy(a.data() + sizeof(attr), &info, std::min(info_bytes, sizeof(info)));
    body.insert(body.end(), a.begin(), a.end());
    // Netlink aligns attributes to 4 bytes. Rounding up the whole body works because inet_diag_msg
    // is itself a multiple of 4 long; the padding is zeros and is not part of the attribute's
    // length.
    body.resize((body.size() + 3) & ~size_t{3});
  }
  nlmsghdr header{};
  // The length covers header and body, so a reader can step from one message to the next when a
  // test joins several in one datagram.
  header.nlmsg_len = static_cast<uint32_t>(sizeof(header) + body.size());
  header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  std::vector<uint8_t> out(sizeof(header));
  std::memcpy(out.data(), &header, sizeof(header));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// A header with four zero bytes behind it. In an NLMSG_ERROR message these are the error code, so
// it reads as 0, and the test still expects kError.
std::vector<uint8_t> control_message(uint16_t type) {
  nlmsghdr header{};
  header.nlmsg_len = sizeof(header) + 4;
  header.nlmsg_type = type;
  std::vector<uint8_t> out(header.nlmsg_len);
  std::memcpy(out.data(), &header, sizeof(header));
  return out;
}

TEST(InetDiag, SocketsCountersAndTheEndOfADump) {
  std::vector<uint8_t> datagram = socket_message(8080, 77, sizeof(tcp_info));
  const std::vector<uint8_t> second = socket_message(22, 78, 0);
  datagram.insert(datagram.end(), second.begin(), second.end());
  std::vector<DiagSocket> out;
  EXPECT_EQ(parse_inet_diag_reply(datagram, IPPROTO_TCP, out, 100), DiagProgress::kMore);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].local_port, 8080);
  EXPECT_EQ(out[0].inode, 77u);
  EXPECT_EQ(platform::netlink::address_text(out[0].family, out[0].local_address), "127.0.0.1");
  EXPECT_EQ(out[0].bytes_sent, 1000u);
  EXPECT_EQ(out[0].bytes_received, 2000u);
  EXPECT_FALSE(out[1].bytes_sent);

  std::vector<DiagSocket> none;
  EXPECT_EQ(parse_inet_diag_reply(control_message(NLMSG_DONE), IPPROTO_TCP, none, 100),
            DiagProgress::kDone);
  EXPECT_EQ(parse_inet_diag_reply(control_message(NLMSG_ERROR), IPPROTO_TCP, none, 100),
            DiagProgress::kError);
}

TEST(InetDiag, MalformedDatagrams) {
  std::vector<uint8_t> whole = socket_message(1, 1, 0);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> long_header = whole;
  long_header[0] = 0xff;  // a length past the datagram
  std::vector<uint8_t> short_body(whole.begin(), whole.begin() + sizeof(nlmsghdr) + 8);
  // The length is made to agree with the 24 bytes left (16 of header, 8 of body), so only the body
  // is too short for inet_diag_msg. With the old length this case would repeat the first one.
  reinterpret_cast<nlmsghdr*>(short_body.data())->nlmsg_len =
      static_cast<uint32_t>(short_body.size());
  const Case cases[] = {{"length past the end", long_header}, {"body too short", short_body}};
  for (const Case& c : cases) {
    std::vector<DiagSocket> out;
    EXPECT_EQ(parse_inet_diag_reply(c.bytes, IPPROTO_TCP, out, 100), DiagProgress::kError)
        << c.name;
  }
  // A truncated counter attribute gives no counters, not a misread.
  std::vector<DiagSocket> out;
  // Sixteen bytes end before the byte counters in tcp_info. The socket itself is intact, so it is
  // kept and the dump goes on.
  EXPECT_EQ(parse_inet_diag_reply(socket_message(5, 5, 16), IPPROTO_TCP, out, 100),
            DiagProgress::kMore);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FALSE(out[0].bytes_sent);
}

TEST(InetDiag, TheLimitHoldsAndLinksAreRead) {
  std::vector<uint8_t> datagram;
  for (int i = 0; i < 5; ++i) {
    const std::vector<uint8_t> m = socket_message(static_cast<uint16_t>(100 + i), i, 0);
    datagram.insert(datagram.end(), m.begin(), m.end());
  }
  std::vector<DiagSocket> out;
  parse_inet_diag_reply(datagram, IPPROTO_UDP, out, 3);
  EXPECT_EQ(out.size(), 3u);

  struct Link {
    const char* text;
    std::optional<uint64_t> inode;
  };
  // The last two sit on either side of the uint64_t limit: 2^64 must be refused rather than wrap
  // to 0, and 2^64 - 1 must still be read.
  const Link links[] = {{"socket:[12345]", 12345},
                        {"socket:[]", std::nullopt},
                        {"socket:[12a]", std::nullopt},
                        {"pipe:[5]", std::nullopt},
                        {"socket:[18446744073709551616]", std::nullopt},
                        {"socket:[18446744073709551615]", UINT64_MAX}};
  for (const Link& l : links) EXPECT_EQ(socket_inode_of_link(l.text), l.inode) << l.text;
}

}  // namespace
}  // namespace velk::inventory
