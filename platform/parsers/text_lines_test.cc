/*
 * Pins down the line, blank and number helpers that the tool-output parsers build on. Each test
 * compares exact results, mostly from tables, so a change in what counts as a break, a blank or a
 * digit shows up here first. Missing results and empty ones are kept apart throughout.
 */
#include "platform/parsers/text_lines.h"

#include <gtest/gtest.h>

#include <limits>

namespace velk::platform {
namespace {

using Lines = std::vector<std::string>;

struct LinesCase {
  const char* name;
  std::string text;
  Lines lines;
};

TEST(LineBreakLengthTest, EachBreakAndItsLength) {
  // A break counts only at the very start, so "x\n" gives 0. A lone C2 byte is an incomplete
  // sequence, and E2 80 AF differs from U+2028 only in its last byte; both give 0.
  const std::pair<std::string_view, size_t> cases[] = {
      {"\nx", 1},   {"\vx", 1},       {"\fx", 1},          {"\rx", 1},
      {"\r\nx", 2}, {"\xC2\x85x", 2}, {"\xE2\x80\xA8", 3}, {"\xE2\x80\xA9x", 3},
      {"", 0},      {"x\n", 0},       {"\xC2", 0},         {"\xE2\x80\xAF", 0},
      {"\t", 0},    {" ", 0},
  };
  for (const auto& [text, expected] : cases) {
    // PrintToString escapes control characters, which would otherwise garble the failure message.
    EXPECT_EQ(line_break_length(text), expected) << testing::PrintToString(std::string(text));
  }
}

TEST(NonEmptyLinesTest, SplitsTrimsAndDropsBlankLines) {
  // The literal in the second row is split after \x85 because "f" is a hex digit and would be read
  // as part of the escape.
  const LinesCase cases[] = {
      {"crlf and blank lines", "  one \r\n\r\n\t two\t\r\n   \r\nthree", {"one", "two", "three"}},
      {"every break kind",
       "a\nb\vc\fd\re\xC2\x85"
       "f\xE2\x80\xA8g\xE2\x80\xA9h",
       {"a", "b", "c", "d", "e", "f", "g", "h"}},
      {"unicode blanks trimmed", "\xC2\xA0 x \xE3\x80\x80\n\xE2\x80\x83", {"x"}},
      {"inner blanks kept", "a  b\n", {"a  b"}},
      {"empty", "", {}},
      {"only breaks", "\n\r\n\r", {}},
      {"no break", "single", {"single"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(non_empty_lines(c.text), c.lines) << c.name;
  }
}

TEST(ValueAfterPrefixTest, FirstMatchingLineTrimmed) {
  // The second line is indented and its label appears again later with another value, so both
  // trimming and first match wins are exercised.
  const std::string text =
      "Enrolled via DEP: No\n  MDM enrollment:   Yes (User Approved) \n"
      "MDM enrollment: No\n";
  EXPECT_EQ(value_after_prefix("MDM enrollment:", text), "Yes (User Approved)");
  EXPECT_EQ(value_after_prefix("Enrolled via DEP:", text), "No");
  EXPECT_EQ(value_after_prefix("System Integrity Protection status:", text), std::nullopt);
  // The label is present with nothing after it: an empty string, not nullopt.
  EXPECT_EQ(value_after_prefix("MDM enrollment:", "MDM enrollment:"), "");
}

TEST(ParseUnsignedDecimalTest, FollowsTheStandardIntegerParser) {
  struct Case {
    const char* text;
    std::optional<unsigned long long> value;
  };
  // Kept as unsigned long long, the type of the limit and of the result, so 4294967296 is refused
  // by the limit and not by a narrowing conversion. Leading zeros do not count towards it.
  const unsigned long long u32 = std::numeric_limits<uint32_t>::max();
  const Case cases[] = {
      {"0", 0},
      {"42", 42},
      {"+42", 42},
      {"-0", 0},
      {"-000", 0},
      {"-1", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1a", std::nullopt},
      {"0x10", std::nullopt},
      {"4294967295", u32},
      {"4294967296", std::nullopt},
      {"00004294967295", u32},
      {"++1", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_unsigned_decimal(c.text, u32), c.value) << c.text;
  }
  const auto u64 = std::numeric_limits<uint64_t>::max();
  // At the full 64-bit range a multiplication done before the check would wrap, and the value one
  // above the limit would come out as 0.
  EXPECT_EQ(parse_unsigned_decimal("18446744073709551615", u64), u64);
  EXPECT_EQ(parse_unsigned_decimal("18446744073709551616", u64), std::nullopt);
}

}  // namespace
}  // namespace velk::platform
