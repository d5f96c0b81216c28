// The verbose socket listing reader on fixtures of the tool's output.

#include "platform/inventory/netstat_listing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace velk::inventory {
namespace {

using Row = NetstatListeningSocket;
using T = NetstatListeningSocket::Transport;

// Split at blanks, the second line gives 19 columns with process:pid at index 10, so 8 columns
// trail it. The rows built below must therefore end in 8 pieces after the process field.
constexpr char kHeader[] =
    "Active Internet connections (including servers)\n"
    "Proto Recv-Q Send-Q  Local Address          Foreign Address        (state)      rhiwat  "
    "shiwat    process:pid     state   options           gencnt    flags   flags1 usecnt rtncnt "
    "fltrs\n";

// A TCP row: local column, state and process field, with the header's trailing columns.
std::string tcp(const std::string& proto, const std::string& local, const std::string& state,
                const std::string& process) {
  return proto + "  0  0  " + local + "  *.*  " + state + "  131072  131072  0  0  " + process +
         "  00000  00000006  000000000000042a  00000000  00000800  1  0  000001\n";
}
// A UDP row has no state, so `foreign` decides whether it listens, and the process field begins at
// index 9 rather than 10.
std::string udp(const std::string& proto, const std::string& local, const std::string& foreign,
                const std::string& process) {
  return proto + "  0  0  " + local + "  " + foreign + "  786896  9216  0  0  " + process +
         "  00000  00000000  000000000000042b  00000000  00000800  1  0  000001\n";
}

// The "tcp46" wildcard reads "::" just as the "tcp6" one does. Rows keep the order of the listing,
// and one process with two sockets gives two rows.
TEST(NetstatListing, WildcardListenersAndTheirProcess) {
  const std::string listing = std::string(kHeader) + tcp("tcp4", "*.631", "LISTEN", "cupsd:123") +
                              tcp("tcp46", "*.631", "LISTEN", "cupsd:123") +
                              tcp("tcp6", "*.22", "LISTEN", "sshd:7");
  auto rows = Row::parse(listing);
  ASSERT_TRUE(rows);
  EXPECT_THAT(
      *rows, ::testing::ElementsAre(Row{T::kTcp, "0.0.0.0", 631, 123}, Row{T::kTcp, "::", 631, 123},
                                    Row{T::kTcp, "::", 22, 7}));
}

// Only the mDNSResponder row passes. The others fail on the ESTABLISHED state, on a foreign
// address other than "*.*", on a local port of "*" or 0, or on the protocol. The "icm4" row has
// just five pieces, so it also shows that the protocol is tested before the length.
TEST(NetstatListing, RowsThatAreNotListeningAreSkipped) {
  const std::string listing =
      std::string(kHeader) + tcp("tcp4", "127.0.0.1.5000", "ESTABLISHED", "app:1") +
      udp("udp4", "192.168.1.5.5353", "17.1.1.1.443", "app:1") +
      udp("udp4", "*.5353", "*.*", "mDNSResponder:88") + tcp("tcp4", "*.*", "LISTEN", "odd:5") +
      tcp("tcp4", "*.0", "LISTEN", "zero:6") + "icm4  0  0  *.*  *.*\n";
  auto rows = Row::parse(listing);
  ASSERT_TRUE(rows);
  EXPECT_THAT(*rows, ::testing::ElementsAre(Row{T::kUdp, "0.0.0.0", 5353, 88}));
}

// "Some Helper App:4711" takes pieces 9 to 11 of a 20-piece row, and 20 - 8 - 1 = 11 finds its
// end. The zones are absent from the expected addresses.
TEST(NetstatListing, ZoneSuffixAndBlanksInProcessNames) {
  const std::string listing = std::string(kHeader) +
                              udp("udp6", "fe80::1%en0.5353", "*.*", "Some Helper App:4711") +
                              tcp("tcp4", "10.0.0.2.8080", "LISTEN", "a b c:9");
  auto rows = Row::parse(listing);
  ASSERT_TRUE(rows);
  EXPECT_THAT(*rows, ::testing::ElementsAre(Row{T::kUdp, "fe80::1", 5353, 4711},
                                            Row{T::kTcp, "10.0.0.2", 8080, 9}));
}

TEST(NetstatListing, WholeListingRefused) {
  struct Case {
    const char* name;
    std::string listing;
  };
  // The pid 4294967296 is one above UINT32_MAX, and 65536 is one above the highest port. The last
  // row has 18 pieces, so its process field would have to end at index 9, before its start at 10.
  const Case cases[] = {
      {"no lines", ""},
      {"no header", "tcp4 0 0 *.631 *.* LISTEN\n"},
      {"header without process column", "Proto Recv-Q Send-Q Local Foreign (state)\n"},
      {"short udp row", std::string(kHeader) + "udp4 0 0 *.5353 *.*\n"},
      {"host name", std::string(kHeader) + tcp("tcp4", "localhost.631", "LISTEN", "cupsd:1")},
      {"no pid", std::string(kHeader) + tcp("tcp4", "*.631", "LISTEN", "cupsd")},
      {"pid not a number", std::string(kHeader) + tcp("tcp4", "*.631", "LISTEN", "cupsd:x")},
      {"pid too large", std::string(kHeader) + tcp("tcp4", "*.631", "LISTEN", "cupsd:4294967296")},
      {"port too large", std::string(kHeader) + tcp("tcp4", "*.65536", "LISTEN", "c:1")},
      {"process range empty",
       std::string(kHeader) + "tcp4 0 0 *.631 *.* LISTEN 1 2 3 4 5 6 7 8 9 10 11 12\n"},
  };
  for (const Case& c : cases) EXPECT_FALSE(Row::parse(c.listing)) << c.name;
}

// An empty list is a different answer from nothing: the listing was readable and simply held no
// sockets.
TEST(NetstatListing, HeaderAsLastLineGivesNoRows) {
  auto rows = Row::parse(kHeader);
  ASSERT_TRUE(rows);
  EXPECT_TRUE(rows->empty());
}

TEST(NetstatListing, LocalEndpoint) {
  using E = Row::Endpoint;
  struct Case {
    const char* column;
    const char* token;
    std::optional<E> expected;
  };
  // "*.*" and "*.0" are good endpoints without a port, while "*." and "*.70000" are refused.
  // parse() skips a row for the former and fails the whole listing for the latter.
  const Case cases[] = {
      {"*.631", "tcp4", E{"0.0.0.0", 631}},
      {"*.631", "udp46", E{"::", 631}},
      {"*.*", "tcp4", E{"0.0.0.0", std::nullopt}},
      {"*.0", "tcp6", E{"::", std::nullopt}},
      {"::1.53", "udp6", E{"::1", 53}},
      {"fe80::1%lo0.5353", "udp6", E{"fe80::1", 5353}},
      {"127.0.0.1.80", "tcp4", E{"127.0.0.1", 80}},
      {"nodot", "tcp4", std::nullopt},
      {"*.", "tcp4", std::nullopt},
      {"*.-1", "tcp4", std::nullopt},
      {"*.70000", "tcp4", std::nullopt},
      {"host.80", "tcp4", std::nullopt},
  };
  // The column text is printed on a mismatch, since the loop would otherwise hide which case
  // failed.
  for (const Case& c : cases) {
    EXPECT_EQ(Row::local_endpoint(c.column, c.token), c.expected) << c.column;
  }
}

}  // namespace
}  // namespace velk::inventory
