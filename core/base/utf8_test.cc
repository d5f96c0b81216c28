/*
 * Runs tables of byte strings through the UTF-8 checker. The first table pins where
 * find_utf8_fault stops and how describe_utf8_fault words the result. The second pins the exact
 * bytes to_c_string_text returns, then feeds them back to find_utf8_fault, so the repaired text
 * must itself be valid.
 */
#include "core/base/utf8.h"

#include <gtest/gtest.h>

namespace velk::api {
namespace {

TEST(Utf8, FaultsAreDescribedAsTheDecoderReportsThem) {
  struct Case {
    const char* name;
    std::string text;
    const char* description;  // nullptr: valid
  };
  // The reported length counts the bytes accepted before the wrong one, not the width the lead
  // byte asks for. E4 B8 "(" fails at its third byte and reports 2; F4 90 80 80 fails at its
  // second, since F4 allows at most 8F there, and reports 1.
  const Case cases[] = {
      {"empty", "", nullptr},
      {"ASCII", "database.sqlite", nullptr},
      {"every width", "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", nullptr},
      {"largest code point", "\xF4\x8F\xBF\xBF", nullptr},
      {"lone continuation", "ab\x80", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"overlong two-byte lead", "\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"byte that never occurs", "x\xFF", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"bad second byte", "\xC3(", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"overlong three-byte form", "\xE0\x80\x80",
       "invalid utf-8 sequence of 1 bytes from index 0"},
      {"surrogate", "\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"bad third byte", "\xE4\xB8(", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"bad fourth byte", "-\xF0\x9F\x98(", "invalid utf-8 sequence of 3 bytes from index 1"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"cut after the lead", "abc\xE4", "incomplete utf-8 byte sequence from index 3"},
      {"cut inside", "\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 0"},
      // A wrong second byte is found before the end is reached.
      {"wrong byte then end", "\xE0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto fault = find_utf8_fault(c.text);
    if (c.description == nullptr) {
      EXPECT_FALSE(fault.has_value());
    } else {
      // Has to be an ASSERT, because the next line dereferences the fault.
      ASSERT_TRUE(fault.has_value());
      EXPECT_EQ(describe_utf8_fault(*fault), c.description);
    }
  }
}

TEST(Utf8, CStringTextReplacesNulAndEveryBadSequence) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // Texts holding a NUL pass their length, since construction from a plain literal would stop at
  // the first NUL. E4 B8 "(" FF gives two replacements around the kept "(": one for the two-byte
  // bad sequence, one for FF.
  const Case cases[] = {
      {"plain", "plain"},
      {std::string("\0", 1), "\xEF\xBF\xBD"},
      {std::string("a\0\0b", 4),
       "a\xEF\xBF\xBD\xEF\xBF\xBD"
       "b"},
      {"\xE4\xB8(\xFF", "\xEF\xBF\xBD(\xEF\xBF\xBD"},
      {"ok \xF0\x9F\x98", "ok \xEF\xBF\xBD"},
      {"\xEF\xBF\xBD kept", "\xEF\xBF\xBD kept"},
  };
  for (const Case& c : cases) {
    const std::string out = to_c_string_text(c.text);
    EXPECT_EQ(out, c.expected);
    EXPECT_FALSE(find_utf8_fault(out).has_value());
    EXPECT_EQ(out.find('\0'), std::string::npos);
  }
}

}  // namespace
}  // namespace velk::api
