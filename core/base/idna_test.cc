#include "core/base/idna.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velk {
namespace {

TEST(IdnaTest, ToAsciiCases) {
  const struct {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"example.com", "example.com"},
      {"Example.COM", "example.com"},  // mapped to lower case
      {"B\xc3\xbc"
       "cher.example",
       "xn--bcher-kva.example"},
      {"fa\xc3\x9f.de", "xn--fa-hia.de"},  // nontransitional: ß kept
      {"a\xc2\xad"
       "b.com",
       "ab.com"},                          // soft hyphen ignored
      {"\xe3\x80\x82", "."},               // ideographic full stop maps to a dot
      {"-lead.example", "-lead.example"},  // hyphens left to the caller
      {"ab--cd.example", "ab--cd.example"},
      {"a..b", "a..b"},                                                // so are empty labels
      {std::string(70, 'a') + ".com", std::string(70, 'a') + ".com"},  // and lengths
      {"\xd7\x90"
       "1a.example",
       std::nullopt},  // bidi rule broken
      {"a\xe2\x80\x8d"
       "b.com",
       std::nullopt},                     // joiner outside its context
      {"xn--zz.example", std::nullopt},   // a Punycode label that does not decode
      {"bad\xff.example", std::nullopt},  // not UTF-8
  };
  for (const auto& c : cases) {
    EXPECT_EQ(uts46_to_ascii(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace velk
