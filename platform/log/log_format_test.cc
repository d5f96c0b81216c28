/*
 * Checks both renderings of a message against exact expected texts, first through a table of
 * formats and arguments, then for one message just over the length limit.
 */
#include "platform/log/log_format.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velk::platform {
namespace {

TEST(RenderLogMessageTest, Table) {
  struct Case {
    const char* name;
    const char* format;
    std::vector<LogArg> args;
    const char* full;
    const char* redacted;
  };
  // In the malformed row, "%..5d" stops at the second dot, which becomes an unknown conversion:
  // the argument prints as 1 and "5d" follows as text. "%99999d" takes three width digits, the
  // fourth 9 becomes the conversion, and 2 is followed by "9d".
  const Case cases[] = {
      {"platform error form",
       "%{public}s#%{public}ld %{private}s",
       {std::string("NSCocoaErrorDomain"), int64_t{4}, std::string("file /Users/a/secret")},
       "NSCocoaErrorDomain#4 file /Users/a/secret",
       "NSCocoaErrorDomain#4 <private>"},
      {"text private by default",
       "opened %s",
       {std::string("/home/u/x")},
       "opened /home/u/x",
       "opened <private>"},
      {"object private by default", "value %@", {std::string("v")}, "value v", "value <private>"},
      {"numbers public by default", "%d of %lu", {int64_t{-3}, uint64_t{7}}, "-3 of 7", "-3 of 7"},
      {"private number", "pid %{private}d", {int64_t{812}}, "pid 812", "pid <private>"},
      {"sensitive counts as private", "%{sensitive}s", {std::string("k")}, "k", "<private>"},
      {"public object", "%{public}@", {std::string("core.ok")}, "core.ok", "core.ok"},
      {"percent sign", "100%% done", {}, "100% done", "100% done"},
      {"width and precision",
       "[%5d|%.2f|%x]",
       {int64_t{42}, 3.14159, uint64_t{255}},
       "[   42|3.14|ff]",
       "[   42|3.14|ff]"},
      {"doubles given for integers are held to the integer's range",
       "%d %d %d %x %x %x",
       {1e308, -1e308, std::nan(""), 42.9, -1e308, 1e308},
       "9223372036854775807 -9223372036854775808 0 2a 0 ffffffffffffffff",
       "9223372036854775807 -9223372036854775808 0 2a 0 ffffffffffffffff"},
      {"missing argument", "a %{public}s b", {}, "a <missing> b", "a <missing> b"},
      {"extra arguments ignored", "only", {int64_t{1}}, "only", "only"},
      {"text given for a number", "%{public}ld", {std::string("x")}, "x", "x"},
      {"unterminated attribute", "a %{public", {std::string("x")}, "a ", "a "},
      {"dangling percent", "end %", {}, "end ", "end "},
      {"malformed spec ends at the odd character",
       "[%..5d|%99999d]",
       {int64_t{1}, int64_t{2}},
       "[15d|29d]",
       "[15d|29d]"},
      {"format specifiers in arguments stay text",
       "%{public}s",
       {std::string("%s%n%x")},
       "%s%n%x",
       "%s%n%x"},
  };
  for (const auto& c : cases) {
    RenderedMessage m = render_log_message(c.format, c.args);
    // The row's name is printed on failure, and EXPECT lets the remaining rows run.
    EXPECT_EQ(m.full, c.full) << c.name;
    EXPECT_EQ(m.redacted, c.redacted) << c.name;
  }
}

TEST(RenderLogMessageTest, LongMessagesAreCutOnACharacterBoundary) {
  // One byte short of the limit, so the first three-byte character starts inside it and ends
  // beyond it.
  std::string big(kMaxLogMessageBytes - 1, 'a');
  big += "\xE4\xB8\xAD\xE4\xB8\xAD";  // a three-byte character across the cut
  RenderedMessage m = render_log_message("%{public}s", {big});
  // The cut falls back to the 16383 letters, and the three-byte ellipsis makes 16386 bytes, two
  // over the limit. The ending shows that no part of the split character is left before the
  // ellipsis.
  EXPECT_EQ(m.full.size(), kMaxLogMessageBytes - 1 + 3);
  EXPECT_TRUE(m.full.ends_with("a\xE2\x80\xA6"));
}

}  // namespace
}  // namespace velk::platform
