/*
 * Pins down how version 4 UUIDs are written, generated and recognised. Fixed byte patterns show
 * which bits the formatter overwrites, and freshly generated identities go back through the
 * recogniser. Lists of near misses and valid texts then mark the border of what it accepts.
 */
#include "core/store/installation_uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace velk::store {
namespace {

TEST(InstallationUuid, FormatForcesVersionAndVariantOnly) {
  struct Case {
    uint8_t fill;
    const char* text;
  };
  // Equal bytes make the forced bits stand out: 0x5a becomes 4a at byte 6, whose high nibble turns
  // to 4, and 9a at byte 8, whose top two bits turn from 01 to 10.
  const Case cases[] = {
      {0x00, "00000000-0000-4000-8000-000000000000"},
      {0xff, "ffffffff-ffff-4fff-bfff-ffffffffffff"},
      {0x5a, "5a5a5a5a-5a5a-4a5a-9a5a-5a5a5a5a5a5a"},
  };
  for (const Case& c : cases) {
    std::array<uint8_t, 16> bytes;
    bytes.fill(c.fill);
    EXPECT_EQ(format_uuid_v4(bytes), c.text);
    EXPECT_TRUE(is_canonical_uuid_v4(c.text));
  }
}

TEST(InstallationUuid, NewIdentitiesAreCanonicalAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto id = new_installation_uuid();
    ASSERT_TRUE(id.ok()) << id.error().text();
    EXPECT_TRUE(is_canonical_uuid_v4(*id)) << *id;
    seen.insert(*id);
  }
  // The set drops repeats, so a single duplicate would leave 63.
  EXPECT_EQ(seen.size(), 64u);
}

TEST(InstallationUuid, OnlyTheExactLowerCaseHyphenatedFormIsCanonical) {
  const char* refused[] = {
      "",
      "0F1E2D3C-4B5A-4978-8A9B-0C1D2E3F4A5B",
      "0f1e2d3c4b5a49788a9b0c1d2e3f4a5b",
      "{0f1e2d3c-4b5a-4978-8a9b-0c1d2e3f4a5b}",
      "urn:uuid:0f1e2d3c-4b5a-4978-8a9b-0c1d2e3f4a5b",
      "0f1e2d3c-4b5a-1978-8a9b-0c1d2e3f4a5b",   // version 1
      "0f1e2d3c-4b5a-4978-7a9b-0c1d2e3f4a5b",   // NCS variant
      "0f1e2d3c-4b5a-4978-ca9b-0c1d2e3f4a5b",   // Microsoft variant
      "0f1e2d3c-4b5a-4978-8a9b-0c1d2e3f4a5",    // one digit short
      "0f1e2d3c-4b5a-4978-8a9b-0c1d2e3f4a5b0",  // one digit long
      "0f1e2d3c-4b5a-4978-8a9b_0c1d2e3f4a5b",
      "0f1e2d3g-4b5a-4978-8a9b-0c1d2e3f4a5b",
  };
  for (const char* text : refused) EXPECT_FALSE(is_canonical_uuid_v4(text)) << text;
  // The variant fixes two bits of its digit, which leaves 8, 9, a and b.
  for (const char* text :
       {"0f1e2d3c-4b5a-4978-8a9b-0c1d2e3f4a5b", "0f1e2d3c-4b5a-4978-9a9b-0c1d2e3f4a5b",
        "0f1e2d3c-4b5a-4978-aa9b-0c1d2e3f4a5b", "0f1e2d3c-4b5a-4978-ba9b-0c1d2e3f4a5b"}) {
    EXPECT_TRUE(is_canonical_uuid_v4(text)) << text;
  }
}

}  // namespace
}  // namespace velk::store
