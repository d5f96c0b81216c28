/*
 * Checks the repairing decoder against a table of hand-worked cases and then against ICU on random
 * input. The table pins how many replacement characters each kind of damage yields; the random run
 * looks for combinations the table lacks. Both compare whole strings, so valid text around the
 * damage must survive unchanged.
 */
#include "platform/command/utf8_repair.h"

#include <gtest/gtest.h>
#include <unicode/ustring.h>

#include <random>

namespace velk::platform {
namespace {

constexpr const char* kFffd = "\xEF\xBF\xBD";

TEST(DecodeUtf8RepairingTest, Table) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  };
  const std::string r = kFffd;
  // In E0 80 80 the second byte is out of range for E0, so the lead counts alone and each 80 is
  // bad by itself: three replacements. F0 9F 98 is a proper start cut off by A, so it gives one.
  // Some literals are split because a hex escape would otherwise swallow a following b or A.
  const Case cases[] = {
      {"ascii", "abc", "abc"},
      {"valid multibyte kept", "caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80",
       "caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80"},
      {"lone continuation",
       "a\x80"
       "b",
       "a" + r + "b"},
      {"invalid lead bytes", "\xC0\xC1\xF5\xFF", r + r + r + r},
      {"overlong three-byte form", "\xE0\x80\x80", r + r + r},
      {"surrogate", "\xED\xA0\x80", r + r + r},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"truncated four-byte form is one subpart",
       "\xF0\x9F\x98"
       "A",
       r + "A"},
      {"truncated at the end", "x\xE2\x82", "x" + r},
      {"NUL kept", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf8_repairing(c.bytes), c.text) << c.name;
  }
}

// ICU replaces each maximal ill-formed subpart by one U+FFFD as well: its result is the
// reference for random byte strings rich in UTF-8 edge bytes.
std::string icu_repair(const std::string& bytes) {
  UErrorCode error = U_ZERO_ERROR;
  // A byte yields at most one UTF-16 unit, replacements included; the extra one leaves room for
  // the terminator.
  std::u16string units(bytes.size() + 1, u'\0');
  int32_t length = 0;
  u_strFromUTF8WithSub(units.data(), static_cast<int32_t>(units.size()), &length, bytes.data(),
                       static_cast<int32_t>(bytes.size()), 0xFFFD, nullptr, &error);
  EXPECT_TRUE(U_SUCCESS(error));
  // A single unit needs at most 3 UTF-8 bytes, and a surrogate pair needs 4 for its two units, so
  // this is always enough.
  std::string out(static_cast<size_t>(length) * 3 + 1, '\0');
  int32_t out_length = 0;
  error = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_length, units.data(), length,
              &error);
  EXPECT_TRUE(U_SUCCESS(error));
  out.resize(static_cast<size_t>(out_length));
  return out;
}

TEST(DecodeUtf8RepairingTest, AgreesWithIcuOnRandomBytes) {
  const uint8_t palette[] = {0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2,
                             0xDF, 0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0x00};
  // The fixed seed makes a failing string come up again on the next run.
  std::mt19937 rng(1234);
  for (int round = 0; round < 20000; ++round) {
    // Lengths run from 0 to 11, so empty input and sequences cut off by the end both occur.
    std::string bytes(rng() % 12, '\0');
    for (char& c : bytes) c = static_cast<char>(palette[rng() % sizeof(palette)]);
    ASSERT_EQ(decode_utf8_repairing(bytes), icu_repair(bytes)) << testing::PrintToString(bytes);
  }
}

}  // namespace
}  // namespace velk::platform
