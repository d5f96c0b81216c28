/*
 * Checks that enumerators and their stored texts convert into each other without loss. The
 * template helper walks the spelling table of one enumeration and tests both directions for each
 * entry, and the first test runs it with a hand-written count per enumeration. The other tests
 * cover what that walk can't show: one text shared by several enumerations, and near misses that
 * must find nothing.
 */
#include "core/records/enums.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace velk::records {
namespace {

// Every case reads back from its own spelling, and the spellings of one enumeration are
// distinct lower-case snake_case texts.
template <SpelledEnum E>
void expect_round_trip(size_t expected_count) {
  const auto names = spellings<E>();
  // The count is written out by hand at the call, so adding or removing an enumerator fails here
  // until the caller's number is changed too.
  EXPECT_EQ(names.size(), expected_count);
  std::set<std::string_view> seen;
  for (size_t i = 0; i < names.size(); ++i) {
    // The table index is taken as the enumerator's number. This holds only while the enumerators
    // count up from 0 without gaps, in table order.
    const auto value = static_cast<E>(i);
    EXPECT_EQ(spelling(value), names[i]);
    EXPECT_EQ(from_spelling<E>(names[i]), value);
    // insert reports false in `second` when the text is already in the set, which exposes two
    // enumerators sharing one spelling.
    EXPECT_TRUE(seen.insert(names[i]).second) << names[i];
    EXPECT_EQ(names[i].find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string_view::npos)
        << names[i];
  }
}

TEST(EnumSpellingsTest, EveryEnumerationRoundTrips) {
  expect_round_trip<core::TransportProtocol>(2);
  expect_round_trip<core::FlowDirection>(2);
  expect_round_trip<core::FlowState>(4);
  expect_round_trip<core::Platform>(4);
  expect_round_trip<core::FileEventKind>(7);
  expect_round_trip<core::SigningStatus>(4);
  expect_round_trip<core::SignatureKind>(6);
  expect_round_trip<core::EvidenceQuality>(4);
  expect_round_trip<core::Severity>(4);
  expect_round_trip<core::BlockSource>(2);
  expect_round_trip<core::InventorySection>(9);
  expect_round_trip<core::InventoryStatus>(4);
  expect_round_trip<core::LaunchItemKind>(4);
  expect_round_trip<core::SecurityControlKind>(3);
  expect_round_trip<core::SecurityControlState>(3);
  expect_round_trip<core::SystemExtensionState>(4);
  expect_round_trip<core::AiProvider>(2);
  expect_round_trip<core::AiPurpose>(3);
  expect_round_trip<ai::JobKind>(2);
  expect_round_trip<ai::Verdict>(3);
  expect_round_trip<ai::PayloadMode>(2);
  expect_round_trip<ai::EntityKind>(7);
  expect_round_trip<ai::EventKind>(7);
  expect_round_trip<ai::LaunchItemChange>(2);
}

TEST(EnumSpellingsTest, SharedSpellingsBelongToEachEnumeration) {
  EXPECT_EQ(from_spelling<core::SignatureKind>("unknown"), core::SignatureKind::kUnknown);
  EXPECT_EQ(from_spelling<core::SigningStatus>("unknown"), core::SigningStatus::kUnknown);
  EXPECT_EQ(from_spelling<core::SecurityControlState>("unknown"),
            core::SecurityControlState::kUnknown);
  EXPECT_EQ(from_spelling<ai::Verdict>("unknown"), ai::Verdict::kUnknown);
  // The same text sits at different numbers: 3 in EvidenceQuality, 2 in InventoryStatus. A lookup
  // in the wrong table would give the wrong number.
  EXPECT_EQ(static_cast<int>(*from_spelling<core::EvidenceQuality>("unavailable")), 3);
  EXPECT_EQ(static_cast<int>(*from_spelling<core::InventoryStatus>("unavailable")), 2);
  EXPECT_EQ(spelling(core::InventorySection::kLaunchItems), "launch_items");
  EXPECT_EQ(spelling(core::InventorySection::kDeviceManagement), "device_management");
}

// Case, a hyphen, a leading space, a cut-off text such as "tc" and the empty text each give no
// value, so nothing is trimmed, folded or completed.
TEST(EnumSpellingsTest, MatchingIsExact) {
  EXPECT_FALSE(from_spelling<core::SigningStatus>("Unsigned"));
  EXPECT_FALSE(from_spelling<core::SignatureKind>("ad-hoc"));
  EXPECT_FALSE(from_spelling<core::TransportProtocol>("TCP"));
  EXPECT_FALSE(from_spelling<core::TransportProtocol>(" tcp"));
  EXPECT_FALSE(from_spelling<core::TransportProtocol>("tc"));
  EXPECT_FALSE(from_spelling<core::TransportProtocol>(""));
  EXPECT_FALSE(from_spelling<core::Severity>("hig"));
}

}  // namespace
}  // namespace velk::records
