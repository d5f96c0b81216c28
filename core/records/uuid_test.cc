/*
 * Checks the wording given for refused UUID texts and the reading and writing of accepted ones.
 * The fault table first requires parse_uuid to refuse a text, because uuid_parse_fault only
 * explains refused texts, and then compares the whole message. The remaining tests hold reader and
 * writer to one sample value, put every byte value into every place of two zero texts, and send
 * generated values through both directions.
 */
#include "core/records/uuid.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace velk::records {
namespace {

constexpr char kInvalidCharacter[] =
    "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], "
    "found ";

// Positions count bytes from 1 over the whole text, wrapper included. The `z` at body index 35 is
// therefore reported at 36 when bare, at 37 behind `{` and at 45 behind `urn:uuid:`. A two-byte
// UTF-8 character is quoted whole at the position of its first byte.
TEST(UuidFaultTest, NamesTheFault) {
  // A braced text without hyphens counts as one group instead of getting the length message, which
  // is kept for texts with no wrapper.
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"", "invalid length: expected length 32 for simple format, found 0"},
      {"67e5504410b1426f9247bb680e5fe0c",
       "invalid length: expected length 32 for simple format, found 31"},
      {"67e5504410b1426f9247bb680e5fe0c8a",
       "invalid length: expected length 32 for simple format, found 33"},
      {"67e55044-10b1-426f-9247-bb680e5fe0cz", std::string(kInvalidCharacter) + "`z` at 36"},
      {"g7e55044-10b1-426f-9247-bb680e5fe0c8", std::string(kInvalidCharacter) + "`g` at 1"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0cz}", std::string(kInvalidCharacter) + "`z` at 37"},
      {"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0cz",
       std::string(kInvalidCharacter) + "`z` at 45"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c\xc3\xa9",
       std::string(kInvalidCharacter) + "`\xc3\xa9` at 36"},
      {"67e55044-10b1-426f-9247bb680e5fe0c8", "invalid group count: expected 5, found 4"},
      {"67e55044-10b1-426f-9247-bb68-0e5fe0c8", "invalid group count: expected 5, found 6"},
      {"{67e5504410b1426f9247bb680e5fe0c8}", "invalid group count: expected 5, found 1"},
      {"67e5504-10b1-426f-9247-bb680e5fe0c8",
       "invalid group length in group 0: expected 8, found 7"},
      {"67e55044-10b1-426f0-9247-bb680e5fe0c8",
       "invalid group length in group 2: expected 4, found 5"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c8a",
       "invalid group length in group 4: expected 12, found 13"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_FALSE(parse_uuid(c.input).has_value());
    EXPECT_EQ(uuid_parse_fault(c.input), c.expected);
  }
}

// The bytes stand in text order: `67` is the first byte and `c8` the last, with no group
// byte-swapped.
constexpr Uuid kExample = {{0x67, 0xe5, 0x50, 0x44, 0x10, 0xb1, 0x42, 0x6f, 0x92, 0x47, 0xbb, 0x68,
                            0x0e, 0x5f, 0xe0, 0xc8}};

TEST(UuidTextTest, ReadsEveryAcceptedForm) {
  for (const std::string_view text : {
           "67e5504410b1426f9247bb680e5fe0c8",
           "67E5504410B1426F9247BB680E5FE0C8",
           "67e55044-10b1-426f-9247-bb680e5fe0c8",
           "67E55044-10b1-426F-9247-BB680e5fe0C8",
           "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
           "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
           "URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8",
       }) {
    SCOPED_TRACE(text);
    const std::optional<Uuid> parsed = parse_uuid(text);
    // Stops the test here on a refusal, since dereferencing an empty optional is undefined.
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, kExample);
  }
}

// Every byte in every place of the hyphenated and the plain form: a hexadecimal digit is
// read with its value, anything else (a neighbour of the digit ranges, a byte above 0x7F)
// refuses the whole text, and only a hyphen stands where the hyphens stand.
TEST(UuidTextTest, EveryByteInEveryPlace) {
  // An all-zero base means that one replaced digit accounts for the whole difference in the
  // result.
  for (const std::string& base :
       {std::string("00000000-0000-0000-0000-000000000000"), std::string(32, '0')}) {
    const bool hyphenated = base.size() == 36;
    // Counts digits only, so it falls behind `at` after each hyphen: place 9 of the hyphenated
    // form holds digit 8.
    size_t digit = 0;
    for (size_t at = 0; at < base.size(); ++at) {
      const bool hyphen_place = hyphenated && (at == 8 || at == 13 || at == 18 || at == 23);
      for (int b = 0; b < 256; ++b) {
        std::string text = base;
        text[at] = static_cast<char>(b);
        const std::optional<Uuid> parsed = parse_uuid(text);
        const int value = hex_value(static_cast<char>(b));
        SCOPED_TRACE(testing::Message() << "byte " << b << " at " << at);
        // The hyphen leaves the base text as it was; even a hexadecimal digit must be refused
        // here.
        if (hyphen_place) {
          EXPECT_EQ(parsed.has_value(), b == '-');
          continue;
        }
        if (value < 0) {
          EXPECT_FALSE(parsed.has_value());
          continue;
        }
        ASSERT_TRUE(parsed.has_value());
        Uuid expected;
        // Even digits fill the high half of a byte and odd ones the low half. For `a`, digit 8
        // gives byte 4 the value 0xa0 and digit 9 gives it 0x0a.
        expected.bytes[digit / 2] = static_cast<uint8_t>(digit % 2 == 0 ? value << 4 : value);
        EXPECT_EQ(*parsed, expected);
      }
      if (!hyphen_place) ++digit;
    }
    EXPECT_EQ(digit, 32u);
  }
}

TEST(UuidTextTest, WritesLowerCaseHyphenatedAndReadsItBack) {
  EXPECT_EQ(format_uuid(kExample), "67e55044-10b1-426f-9247-bb680e5fe0c8");
  std::string out = "id=";
  append_uuid(out, kExample);
  EXPECT_EQ(out, "id=67e55044-10b1-426f-9247-bb680e5fe0c8");
  Uuid all;
  // Sixteen rounds of sixteen bytes cover 0 to 255 once each; round 15 ends with 15 * 16 + 15 =
  // 255.
  for (int round = 0; round < 16; ++round) {
    for (size_t i = 0; i < all.bytes.size(); ++i) {
      all.bytes[i] = static_cast<uint8_t>(round * 16 + i);
    }
    const std::optional<Uuid> back = parse_uuid(format_uuid(all));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, all);
  }
}

}  // namespace
}  // namespace velk::records
