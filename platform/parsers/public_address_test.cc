/*
 * Runs the public-address rules through both entry points: address text, where parsing can fail,
 * and raw IPv4 bytes, where the length can be wrong. The text table puts addresses inside a
 * special range beside neighbours just outside it, so a prefix that is one bit too wide or too
 * narrow turns a row red. Separate tests cover what a table of C strings cannot hold, an embedded
 * NUL, and the byte count.
 */
#include "platform/parsers/public_address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velk::platform {
namespace {

struct AddressCase {
  // A plain C string, so a row cannot contain a NUL; that case has its own test.
  const char* text;
  bool is_public;
};

TEST(PublicAddressTest, RangesTable) {
  const AddressCase cases[] = {
      // Shared address space boundaries.
      AddressCase{"100.63.255.255", true}, AddressCase{"100.128.0.0", true},
      AddressCase{"100.64.0.1", false}, AddressCase{"100.127.255.255", false},
      // 192.0.0.0/24 and the documentation blocks, with their neighbours.
      AddressCase{"192.0.1.1", true}, AddressCase{"192.0.0.1", false},
      AddressCase{"192.0.2.1", false}, AddressCase{"198.51.101.1", true},
      AddressCase{"198.51.100.7", false}, AddressCase{"203.0.114.1", true},
      AddressCase{"203.0.113.9", false},
      // Multicast, reserved and broadcast.
      AddressCase{"223.255.255.255", true}, AddressCase{"224.0.0.1", false},
      AddressCase{"255.255.255.255", false}, AddressCase{"240.0.0.1", false},
      // Private, loopback, this-network, link-local, benchmarking.
      AddressCase{"0.1.2.3", false}, AddressCase{"10.0.0.1", false},
      AddressCase{"127.0.0.1", false}, AddressCase{"169.254.1.1", false},
      AddressCase{"169.253.1.1", true}, AddressCase{"172.15.255.255", true},
      AddressCase{"172.16.0.1", false}, AddressCase{"172.31.255.255", false},
      AddressCase{"172.32.0.0", true}, AddressCase{"192.168.1.1", false},
      AddressCase{"192.169.0.1", true}, AddressCase{"198.17.0.1", true},
      AddressCase{"198.18.0.1", false}, AddressCase{"198.19.255.255", false},
      AddressCase{"198.20.0.1", true}, AddressCase{"8.8.8.8", true},
      // IPv4-mapped IPv6 follows the IPv4 rules.
      AddressCase{"::ffff:8.8.8.8", true}, AddressCase{"::ffff:10.0.0.1", false},
      // IPv6 ranges.
      AddressCase{"2001:db8::1", false}, AddressCase{"2001:db9::1", true},
      AddressCase{"3fff:fff::1", false}, AddressCase{"3fff:1000::1", true},
      AddressCase{"3ffe::1", true}, AddressCase{"fe80::1", false}, AddressCase{"febf::1", false},
      AddressCase{"fec0::1", false}, AddressCase{"fd00::1", false}, AddressCase{"fc00::1", false},
      AddressCase{"ff02::1", false}, AddressCase{"::1", false}, AddressCase{"::", false},
      AddressCase{"4000::1", false}, AddressCase{"1fff::1", false},
      AddressCase{"2606:4700::1111", true},
      // Not addresses.
      AddressCase{"example.com", false}, AddressCase{"", false}, AddressCase{" 8.8.8.8", false},
      AddressCase{"8.8.8", false}, AddressCase{"8.8.8.8.8", false},
      AddressCase{"256.1.1.1", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(is_public_ip_address(c.text), c.is_public) << c.text;
  }
}

TEST(PublicAddressTest, EmbeddedNulIsNotAnAddress) {
  // The explicit length of 12 counts seven address characters, the NUL and "junk". Without it the
  // string would end at the NUL and hold a valid public address.
  EXPECT_FALSE(is_public_ip_address(std::string("8.8.8.8\0junk", 12)));
}

TEST(PublicIpv4Test, NeedsExactlyFourBytes) {
  std::vector<uint8_t> three = {8, 8, 8};
  std::vector<uint8_t> four = {8, 8, 8, 8};
  std::vector<uint8_t> five = {8, 8, 8, 8, 8};
  // The bytes are the start of, or extend, a public address, so only the length can make the
  // answer false.
  EXPECT_FALSE(is_public_ipv4(three));
  EXPECT_TRUE(is_public_ipv4(four));
  EXPECT_FALSE(is_public_ipv4(five));
  EXPECT_FALSE(is_public_ipv4({}));
}

}  // namespace
}  // namespace velk::platform
