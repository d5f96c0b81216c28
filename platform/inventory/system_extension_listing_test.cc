// The system-extension listing reader on fixtures of the tool's output.

#include "platform/inventory/system_extension_listing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace velk::inventory {
namespace {

using A = SystemExtensionActivation;
using Row = SystemExtensionRow;

// Neither line may count as a row: the first is skipped for its dashes, the second, which has six
// tab-separated fields like a row, for its first field "enabled".
constexpr char kColumns[] =
    "--- com.apple.system_extension.network_extension\n"
    "enabled\tactive\tteamID\tbundleID (version)\tname\t[state]\n";

// Six fields are the fewest that parse() takes as a row, with the team at index 2, the identifier
// at 3 and the state last.
std::string row(const std::string& team, const std::string& id, const std::string& state) {
  return "*\t*\t" + team + "\t" + id + "\tName\t" + state + "\n";
}

// A team of "-" comes out as none, the version is cut off and blanks around an identifier go.
// "[terminated waiting to uninstall on reboot]" is kOther, since the word "waiting" alone does not
// mean waiting for the user.
TEST(SystemExtensionListing, RowsOfAListing) {
  const std::string listing =
      "3 extension(s)\n" + std::string(kColumns) +
      row("ABCDE12345", "org.velk.network-filter (1.0/1)", "[activated enabled]") +
      row("-", "com.example.sensor", "[terminated waiting to uninstall on reboot]") +
      row("", "  com.example.vpn  ", "[activated waiting for user]");
  auto rows = Row::parse(listing, 0);
  ASSERT_TRUE(rows);
  EXPECT_THAT(*rows,
              ::testing::ElementsAre(Row{"org.velk.network-filter", "ABCDE12345", A::kEnabled},
                                     Row{"com.example.sensor", std::nullopt, A::kOther},
                                     Row{"com.example.vpn", std::nullopt, A::kWaitingForUser}));
}

// A total of 0 agrees with no rows, so the result is an empty list and not a refusal.
TEST(SystemExtensionListing, ZeroAnnouncedAndNoRows) {
  auto rows = Row::parse("0 extension(s)\n", 0);
  ASSERT_TRUE(rows);
  EXPECT_TRUE(rows->empty());
}

TEST(SystemExtensionListing, RefusedListings) {
  const std::string one = row("T", "com.example.a", "[activated enabled]");
  struct Case {
    const char* name;
    std::string listing;
    int32_t status;
  };
  // The five-field line is dropped without an error of its own; the refusal comes from the count,
  // 0 rows against 1 announced. In the last case the listing is good and the exit status alone
  // refuses it.
  const Case cases[] = {
      {"two announced, three rows", "2 extension(s)\n" + one + one + one, 0},
      {"two announced, one row", "2 extension(s)\n" + one, 0},
      {"nothing before the ending", " extension(s)\n", 0},
      {"a word for the total", "some extension(s)\n", 0},
      {"no summary line", one, 0},
      {"empty identifier", "1 extension(s)\n" + row("T", "   ", "[activated enabled]"), 0},
      {"five fields do not count", "1 extension(s)\n*\t*\tT\tcom.example.a\tName\n", 0},
      {"failed run with a good listing", "1 extension(s)\n" + one, 1},
  };
  for (const Case& c : cases) EXPECT_FALSE(Row::parse(c.listing, c.status)) << c.name;
}

TEST(SystemExtensionListing, ActivationTexts) {
  struct Case {
    const char* text;
    A expected;
  };
  // Padding is trimmed before the exact match for kEnabled, and the waiting text wins over the "
  // disabled]" ending.
  const Case cases[] = {
      {"[activated enabled]", A::kEnabled},
      {"  [activated enabled]  ", A::kEnabled},
      {"[terminated disabled]", A::kDisabled},
      {"[activated waiting for user disabled]", A::kWaitingForUser},
      {"[validating by category]", A::kOther},
      {"", A::kOther},
  };
  for (const Case& c : cases) EXPECT_EQ(system_extension_activation(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace velk::inventory
