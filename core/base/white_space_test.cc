#include "core/base/white_space.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velk {
namespace {

// The White_Space set, written out: the trim must take exactly these and nothing else.
const std::vector<uint32_t> kWhiteSpace = {0x09,   0x0a,   0x0b,   0x0c,   0x0d,   0x20,   0x85,
                                           0xa0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                           0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200a, 0x2028,
                                           0x2029, 0x202f, 0x205f, 0x3000};

std::string utf8(uint32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
  return out;
}

TEST(WhiteSpaceTest, PropertyIsExactlyTheUnicodeSet) {
  for (uint32_t cp = 0; cp <= 0x10ffff + 2; ++cp) {
    bool expected = false;
    for (uint32_t w : kWhiteSpace) expected = expected || w == cp;
    ASSERT_EQ(is_unicode_white_space(cp), expected) << std::hex << cp;
  }
}

TEST(WhiteSpaceTest, TrimsEachWhiteSpaceCharacterAtBothEnds) {
  for (uint32_t w : kWhiteSpace) {
    const std::string s = utf8(w);
    EXPECT_EQ(trim_white_space(s + "a" + s + "b" + s + s), "a" + s + "b") << std::hex << w;
  }
}

TEST(WhiteSpaceTest, TrimCases) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"plain", "plain"},
      {" 10.0.0.1 ", "10.0.0.1"},
      {"\xe2\x80\x8b"
       "a\xe2\x80\x8b",
       "\xe2\x80\x8b"
       "a\xe2\x80\x8b"},  // ZERO WIDTH SPACE is not white space
      {"\xef\xbb\xbf"
       "a",
       "\xef\xbb\xbf"
       "a"},                             // nor is the byte order mark
      {" \xff a \xff ", "\xff a \xff"},  // a malformed byte stops the trim on its side
      {" \xe2\x80 ", "\xe2\x80"},        // a cut sequence too
      {"\xc2\x85x\xc2\xa0", "x"},
      {"\xe3\x80\x80\xe6\x96\x87\xe3\x80\x80", "\xe6\x96\x87"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace velk
