#include "network-filter/flow_id.h"

#include <gtest/gtest.h>

#include <regex>

namespace velk::network_filter {
namespace {

TEST(FlowIdTest, UuidFormFromSaltAndCookie) {
  const std::regex uuid("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
  struct Case {
    std::uint64_t salt;
    std::uint64_t cookie;
    const char* text;
  };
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

TEST(FlowIdTest, SaltFromBootId) {
  EXPECT_EQ(SaltFromBootId("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0\n"), 0x0f1e2d3c4b5a6978ULL);
  EXPECT_EQ(SaltFromBootId("0F1E2D3C-4B5A-6978"), 0x0f1e2d3c4b5a6978ULL);
  EXPECT_FALSE(SaltFromBootId("0f1e2d3c-4b5a").has_value());
  EXPECT_FALSE(SaltFromBootId("0f1e2d3c-4b5a-697g-8796").has_value());
  EXPECT_FALSE(SaltFromBootId("").has_value());
}

}  // namespace
}  // namespace velk::network_filter
