#include "app/model/uuid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace velk::app {
namespace {

TEST(Uuid, ParsesOnlyTheHyphenatedForm) {
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {"123e4567-e89b-12d3-a456-426614174000", true},
      {"123E4567-E89B-12D3-A456-426614174000", true},
      {"123e4567e89b12d3a456426614174000", false},  // no hyphens
      {"{123e4567-e89b-12d3-a456-426614174000}", false},
      {"123e4567-e89b-12d3-a456-42661417400", false},
      {"123e4567-e89b-12d3-a456-4266141740000", false},
      {"123e4567-e89b-12d3-a456_426614174000", false},
      {"123e4567-e89b-12d3-a456-42661417400g", false},
      {"not-a-uuid", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseUuid(c.text).has_value(), c.valid);
  }
}

TEST(Uuid, CanonicalTextIsUpperCase) {
  const auto uuid = parseUuid("123e4567-e89b-12d3-a456-426614174000");
  ASSERT_TRUE(uuid);
  EXPECT_EQ(uuidString(*uuid), "123E4567-E89B-12D3-A456-426614174000");
  EXPECT_EQ(parseUuid(uuidString(*uuid)), uuid);
}

TEST(Uuid, RandomOnesAreVersion4AndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const Uuid uuid = randomUuid();
    const std::string text = uuidString(uuid);
    EXPECT_EQ(text[14], '4');
    EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos);
    EXPECT_TRUE(seen.insert(text).second);
  }
}

}  // namespace
}  // namespace velk::app
