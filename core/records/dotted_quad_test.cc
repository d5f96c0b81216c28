// The record reader's own dotted-quad parse accepts exactly what inet_pton(AF_INET, ...)
// accepts, with the same four bytes, so reading an address without the C library never
// changes which stored texts read.

#include "core/records/dotted_quad.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>

namespace velk::records {
namespace {

// inet_pton's answer, as the record reader's parse gives it.
std::optional<IpAddress> oracle(const std::string& text) {
  std::array<uint8_t, 4> bytes{};
  if (inet_pton(AF_INET, text.c_str(), bytes.data()) != 1) return std::nullopt;
  return IpAddress::v4(bytes[0], bytes[1], bytes[2], bytes[3]);
}

void expect_as_oracle(const std::string& text) {
  SCOPED_TRACE(text);
  EXPECT_EQ(parse_dotted_quad(text), oracle(text));
}

TEST(DottedQuadTest, ReadsAndRefusesAsInetPton) {
  struct Case {
    const char* text;
    bool accepted;
  };
  const Case cases[] = {
      {"0.0.0.0", true},
      {"255.255.255.255", true},
      {"203.0.113.7", true},
      {"10.0.0.1", true},
      {"1.22.133.4", true},
      {"256.0.0.1", false},
      {"1.2.3.256", false},
      {"1.2.3.999", false},
      {"01.2.3.4", false},
      {"1.2.3.00", false},
      {"1.2.3.010", false},
      {"1.2.3", false},
      {"1.2.3.4.", false},
      {".1.2.3.4", false},
      {"1.2.3.4.5", false},
      {"1..2.3", false},
      {"1.2.3.4 ", false},
      {" 1.2.3.4", false},
      {"1.2.3.4x", false},
      {"1.2.3.1234", false},
      {"", false},
      {"1.2.3.-4", false},
      {"::1", false},
      {"0x1.2.3.4", false},
      {"4294967297.1.1.1", false},
      {"1.2.3.4\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_dotted_quad(c.text).has_value(), c.accepted);
    expect_as_oracle(c.text);
  }
}

// Every text of up to seven bytes over a few digits and the dot, and random longer ones.
TEST(DottedQuadTest, AgreesWithInetPtonOnGeneratedTexts) {
  const std::string alphabet = "0125.9";
  std::string text;
  for (size_t length = 0; length <= 7; ++length) {
    size_t total = 1;
    for (size_t i = 0; i < length; ++i) total *= alphabet.size();
    for (size_t n = 0; n < total; ++n) {
      text.clear();
      for (size_t i = 0, rest = n; i < length; ++i, rest /= alphabet.size()) {
        text.push_back(alphabet[rest % alphabet.size()]);
      }
      expect_as_oracle(text);
    }
  }
  // Random quads: three to five groups of up to four digits (leading zeros, values past
  // 255), now and then with a stray byte.
  std::mt19937 random(14);
  const std::string stray = "x -+/:";
  for (int round = 0; round < 100000; ++round) {
    text.clear();
    const unsigned groups = 3 + random() % 3;
    for (unsigned g = 0; g < groups; ++g) {
      if (g > 0) text.push_back('.');
      const unsigned digits = random() % 5;
      for (unsigned d = 0; d < digits; ++d) text.push_back(static_cast<char>('0' + random() % 10));
    }
    if (random() % 8 == 0)
      text.insert(random() % (text.size() + 1), 1, stray[random() % stray.size()]);
    expect_as_oracle(text);
  }
}

}  // namespace
}  // namespace velk::records
