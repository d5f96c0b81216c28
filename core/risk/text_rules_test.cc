/*
 * Pins the canonical forms with tables of inputs and expected results, plus a few direct calls.
 * The normalizing functions rewrite their argument, so the table loops copy the constant input
 * into a local value first, while trim_white_space returns its result. Non-ASCII inputs are
 * spelled as UTF-8 byte escapes. A hex escape takes in every hex digit that follows it, so a new
 * case must not put 0-9 or a-f right after one unless the literal is split.
 */
#include "core/risk/text_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velk::risk {
namespace {

using OptText = std::optional<std::string>;

TEST(TrimWhiteSpace, RemovesEveryWhiteSpaceCharacterOnlyAtTheEnds) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  // The last two cases hold malformed UTF-8. Such bytes count as text and stay, yet the plain
  // blanks outside them are still removed: blank, byte FF, blank gives the FF byte alone.
  const Case cases[] = {
      {"ascii blanks and controls", " \t\n\v\f\rabc \r\n", "abc"},
      {"next line and no-break space", "\xC2\x85\xC2\xA0x\xC2\xA0", "x"},
      {"ogham, en quad, hair space", "\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8Ax", "x"},
      {"line and paragraph separator", "x\xE2\x80\xA8\xE2\x80\xA9", "x"},
      {"narrow nbsp, math space, ideographic", "\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80x", "x"},
      {"inner blanks kept", "  a \xE3\x80\x80 b  ", "a \xE3\x80\x80 b"},
      {"zero width space is not white space", "\xE2\x80\x8Bx\xE2\x80\x8B",
       "\xE2\x80\x8Bx\xE2\x80\x8B"},
      {"mongolian vowel separator is not white space", "\xE1\xA0\x8Ex", "\xE1\xA0\x8Ex"},
      {"only blanks", " \t\xE3\x80\x80 ", ""},
      {"empty", "", ""},
      {"invalid utf-8 stops the trim", " \xFF ", "\xFF"},
      {"truncated sequence at the end", " a\xE2\x80", "a\xE2\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trim_white_space(c.input), c.expected);
  }
}

TEST(OptionalText, TrimsAndDropsEmpty) {
  OptText blank = "  \t ";
  normalize_optional_text(blank);
  EXPECT_EQ(blank, std::nullopt);
  OptText padded = " 1.4.0 ";
  normalize_optional_text(padded);
  EXPECT_EQ(padded, "1.4.0");
  OptText absent;
  normalize_optional_text(absent);
  EXPECT_EQ(absent, std::nullopt);
}

TEST(HostName, CanonicalForm) {
  struct Case {
    const char* name;
    OptText input;
    OptText expected;
  };
  // Dots are removed after the only trim, so the blank in "a ." survives, whereas " . " is trimmed
  // to "." and then shrinks to nothing.
  const Case cases[] = {
      {"case, dots and blanks", " ExAmple.COM.. ", "example.com"},
      {"only dots", "...", std::nullopt},
      {"blanks and dots", " . ", std::nullopt},
      {"no second trim after the dots", "a .", "a "},
      {"non-ascii letters untouched", "\xC3\x84rger.DE", "\xC3\x84rger.de"},
      {"inner dots kept", "a..b.", "a..b"},
      {"absent stays absent", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OptText value = c.input;
    normalize_host_name(value);
    EXPECT_EQ(value, c.expected);
  }
}

TEST(CountryCode, TwoAsciiLettersUpperCased) {
  struct Case {
    OptText input;
    OptText expected;
  };
  // The lone two-byte letter has the right length and fails the letter check; with "x" after it
  // there are three bytes, and the length check refuses it.
  const Case cases[] = {
      {"de", "DE"},
      {" us ", "US"},
      {"Fr", "FR"},
      {"deu", std::nullopt},
      {"d1", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"\xC3\xA4x", std::nullopt},
      {"\xC3\xA4", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.value_or("<absent>"));
    OptText value = c.input;
    normalize_country_code(value);
    EXPECT_EQ(value, c.expected);
  }
}

TEST(AutonomousSystemNumber, KeptOnlyInThirtyTwoBitRange) {
  struct Case {
    std::optional<uint64_t> input;
    std::optional<uint64_t> expected;
  };
  // Both ends of the range appear with their outer neighbours: 4,294,967,295 is 2^32 - 1 and
  // stays, and one more is dropped.
  const Case cases[] = {
      {0, std::nullopt},
      {1, 1},
      {4'294'967'295ULL, 4'294'967'295ULL},
      {4'294'967'296ULL, std::nullopt},
      {UINT64_MAX, std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<uint64_t> value = c.input;
    normalize_autonomous_system_number(value);
    EXPECT_EQ(value, c.expected);
  }
}

TEST(AddressList, SortedIpv4FirstWithoutRepeats) {
  std::vector<IpAddress> addresses = {
      *parse_ip_literal("10.0.0.2"),       *parse_ip_literal("::1"),
      *parse_ip_literal("10.0.0.2"),       *parse_ip_literal("1.1.1.1"),
      *parse_ip_literal("::ffff:1.1.1.1"), *parse_ip_literal("9.255.255.255")};
  normalize_address_list(addresses);
  std::vector<std::string> texts;
  for (const IpAddress& a : addresses) texts.push_back(format_ip(a));
  EXPECT_EQ(texts, (std::vector<std::string>{"1.1.1.1", "9.255.255.255", "10.0.0.2", "::1",
                                             "::ffff:1.1.1.1"}));
}

TEST(AddressList, Ipv4IgnoresUnusedBytes) {
  IpAddress a = IpAddress::v4(10, 0, 0, 1);
  IpAddress b = a;
  b.bytes[9] = 7;  // stray data in bytes an IPv4 address does not use
  EXPECT_TRUE(same_address(a, b));
  std::vector<IpAddress> list = {a, b};
  normalize_address_list(list);
  EXPECT_EQ(list.size(), 1u);
  // An IPv4-mapped IPv6 address is of the other family, so it never equals the IPv4 address it
  // embeds.
  EXPECT_FALSE(same_address(a, *parse_ip_literal("::ffff:10.0.0.1")));
}

TEST(IdentifierList, TrimmedSortedDeduplicated) {
  // Trimming leaves b, a, b, a; sorting gives a, a, b, b, and one of each is kept.
  std::vector<std::string> ids = {" b", "a", "", "b", "\t", "a "};
  normalize_identifier_list(ids);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace velk::risk
