/*
 * Pins the ASCII helpers at the edges of their letter and digit ranges, where an off-by-one bound
 * or a Unicode-aware mapping would change a result; the tests share no state.
 */
#include "core/base/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace velk {
namespace {

TEST(AsciiTest, LowerCasingTouchesOnlyAsciiLetters) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"Example.COM", "example.com"},
      {"@[`{", "@[`{"},                            // the neighbours of A-Z and a-z
      {"\xc3\x84\xc3\x96Z", "\xc3\x84\xc3\x96z"},  // UTF-8 bytes kept, no Unicode mapping
      {"I\xc4\xb0", "i\xc4\xb0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ascii_lowered(c.in), c.out) << c.in;
  }
  EXPECT_EQ(ascii_upper('q'), 'Q');
  EXPECT_EQ(ascii_upper('{'), '{');
}

TEST(AsciiTest, EqualIgnoringCase) {
  EXPECT_TRUE(ascii_equal_ignoring_case("URN:uuid:", "urn:UUID:"));
  EXPECT_TRUE(ascii_equal_ignoring_case("", ""));
  EXPECT_FALSE(ascii_equal_ignoring_case("abc", "abcd"));
  EXPECT_FALSE(ascii_equal_ignoring_case("@", "`"));  // 0x40 and 0x60 differ by the case bit
  // The second bytes, 0xa4 and 0x84, also differ only by 0x20, but lie outside A-Z, so they are
  // not folded.
  EXPECT_FALSE(ascii_equal_ignoring_case("\xc3\xa4", "\xc3\x84"));
}

TEST(AsciiTest, HexDigitValues) {
  for (char c = '0'; c <= '9'; ++c) EXPECT_EQ(hex_value(c), c - '0');
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(hex_value(static_cast<char>('a' + i)), 10 + i);
    EXPECT_EQ(hex_value(static_cast<char>('A' + i)), 10 + i);
  }
  // Bytes just outside the three digit ranges: / and : around 0-9, @ and G around A-F, ` and g
  // around a-f.
  for (char c : std::string("gG/:@`\x80 ")) {
    EXPECT_EQ(hex_value(c), -1) << static_cast<int>(c);
    EXPECT_FALSE(is_hex_digit(c));
  }
  EXPECT_TRUE(is_hex_digit('F'));
}

TEST(AsciiTest, HexTextOfBytes) {
  // The explicit length keeps the leading NUL, which would otherwise end the string at once.
  EXPECT_EQ(lower_hex(std::string("\x00\x0f\xa5\xff", 4)), "000fa5ff");
  EXPECT_EQ(lower_hex(""), "");
  std::string out;
  append_hex_byte(out, 0xab, /*upper_case=*/true);
  append_hex_byte(out, 0x0c);
  EXPECT_EQ(out, "AB0c");
}

}  // namespace
}  // namespace velk
