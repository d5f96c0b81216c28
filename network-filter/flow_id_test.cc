/*
 * Pins the id layout to exact strings, then checks that datagram ids are repeatable and distinct,
 * and that the boot id parser takes just the digits it needs.
 */
#include "network-filter/flow_id.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace velk::network_filter {
namespace {

TEST(FlowIdTest, UuidFormFromSaltAndCookie) {
  const std::regex uuid("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
  struct Case {
    std::uint64_t salt;
    std::uint64_t cookie;
    const char* text;
  };
  // The all-ones row shows that no group grows past its width. The last row sets only the cookie's
  // top 16 bits, which must land in the fourth group and leave the fifth at zero.
  const Case cases[] = {
      {0, 0, "00000000-0000-0000-0000-000000000000"},
      {0x0123456789abcdefULL, 1, "01234567-89AB-CDEF-0000-000000000001"},
      {~0ULL, ~0ULL, "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"},
      {1, 0x1234000000000000ULL, "00000000-0000-0001-1234-000000000000"},
  };
  for (const auto& c : cases) {
    std::string id = FlowIdText(c.salt, c.cookie);
    EXPECT_EQ(id, c.text);
    EXPECT_TRUE(std::regex_match(id, uuid)) << id;
  }
  EXPECT_NE(FlowIdText(1, 7), FlowIdText(2, 7));
  EXPECT_NE(FlowIdText(1, 7), FlowIdText(1, 8));
}

// One socket's destinations: each its own id, the same at every poll, and never the id of any
// socket's own flow (a connected socket with the same cookie, or any other).
TEST(FlowIdTest, DatagramDestinationsHaveIdsOfTheirOwn) {
  // The complement of this salt is 0xfedcba9876543210, so the datagram ids below start with
  // FEDCBA98-7654-3210. Those 18 characters, 16 digits and two hyphens, are the prefix compared in
  // the loop.
  const std::uint64_t salt = 0x0123456789abcdefULL;
  const std::array<std::uint8_t, 16> a{127, 0, 0, 1};
  const std::array<std::uint8_t, 16> b{127, 0, 0, 2};
  struct Case {
    std::uint64_t cookie;
    std::uint8_t family;
    std::array<std::uint8_t, 16> address;
    std::uint16_t port;
  };
  // Each later row changes one field of the first: port, address, family, then cookie. A field
  // left out of the hash would produce a duplicate and make the set smaller than the table.
  const Case cases[] = {
      {7, 2, a, 53}, {7, 2, a, 54}, {7, 2, b, 53}, {7, 10, a, 53}, {8, 2, a, 53},
  };
  std::set<std::string> ids;
  for (const auto& c : cases) {
    const std::string id = DatagramFlowIdText(salt, c.cookie, c.family, c.address, c.port);
    EXPECT_EQ(id, DatagramFlowIdText(salt, c.cookie, c.family, c.address, c.port));
    EXPECT_TRUE(std::regex_match(id, std::regex("^[0-9A-F-]{36}$"))) << id;
    // A socket's own id begins with the salt; these never do.
    EXPECT_NE(id.substr(0, 18), FlowIdText(salt, c.cookie).substr(0, 18)) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), std::size(cases));
  EXPECT_NE(DatagramFlowIdText(1, 7, 2, a, 53), DatagramFlowIdText(2, 7, 2, a, 53));
}

TEST(FlowIdTest, SaltFromBootId) {
  EXPECT_EQ(SaltFromBootId("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0\n"), 0x0f1e2d3c4b5a6978ULL);
  EXPECT_EQ(SaltFromBootId("0F1E2D3C-4B5A-6978"), 0x0f1e2d3c4b5a6978ULL);
  EXPECT_FALSE(SaltFromBootId("0f1e2d3c-4b5a").has_value());
  // The 'g' stands where the sixteenth digit should be, so it is still read and refuses the text.
  EXPECT_FALSE(SaltFromBootId("0f1e2d3c-4b5a-697g-8796").has_value());
  EXPECT_FALSE(SaltFromBootId("").has_value());
}

}  // namespace
}  // namespace velk::network_filter
