/*
 * Checks how one placeholder is parsed, how placeholders in a text are replaced, and how they are
 * gathered from a case. Parsing and replacement run through tables of inputs, and each row's text
 * goes into the trace so that a failure names the input. The size bound is tried on both sides of
 * 4,096 bytes, and the gathering runs on a payload built by hand. The tests share no state.
 */
#include "core/ai/placeholder.h"

#include <gtest/gtest.h>

namespace velk::ai {
namespace {

TEST(PlaceholderTest, Grammar) {
  struct Row {
    const char* text;
    const char* kind;  // null: not a placeholder
    uint32_t number;
  };
  // The last underscore splits KIND from number, so "<A__7>" has the kind "A_" and the number 7.
  // The rejected rows each break one part of the grammar, for example an empty KIND, a fifth
  // digit, a leading zero or a blank outside the brackets.
  const Row rows[] = {
      {"<LAN_IP_12>", "LAN_IP", 12},
      {"<APP_1>", "APP", 1},
      {"<TENANT_9999>", "TENANT", 9999},
      {"<A__7>", "A_", 7},
      {"<X_1>", "X", 1},
      {"<IP_0>", nullptr, 0},
      {"<IP_01>", nullptr, 0},
      {"<IP_12345>", nullptr, 0},
      {"<ip_1>", nullptr, 0},
      {"<_1>", nullptr, 0},
      {"<IP1>", nullptr, 0},
      {"<IP_>", nullptr, 0},
      {"<>", nullptr, 0},
      {"<", nullptr, 0},
      {"", nullptr, 0},
      {"APP_1", nullptr, 0},
      {" <APP_1>", nullptr, 0},
      {"<APP_1> ", nullptr, 0},
      {"<APP-X_1>", nullptr, 0},
      {"<APP_1a>", nullptr, 0},
      {"<ÄPP_1>", nullptr, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const std::optional<Placeholder> p = pseudonym_parse_placeholder(row.text);
    if (row.kind == nullptr) {
      EXPECT_FALSE(p.has_value());
      continue;
    }
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->kind, row.kind);
    EXPECT_EQ(p->number, row.number);
  }
}

TEST(PlaceholderTest, RestoreReplacesKnownPlaceholdersOnly) {
  const Originals originals = {{"<HOST_1>", "db.corp"}, {"<APP_2>", "Ann's <Tool>"}};
  struct Row {
    const char* text;
    const char* restored;
  };
  // A "<" that starts no placeholder is copied and the scan goes on behind it, so "<<HOST_1>>"
  // keeps its outer brackets and "<HOST_1 <HOST_1>" still has its second part replaced.
  const Row rows[] = {
      {"a <HOST_1> b <x> c <HOST_9>", "a db.corp b <x> c <HOST_9>"},
      {"<<HOST_1>>", "<db.corp>"},
      {"<HOST_1><HOST_1>", "db.corpdb.corp"},
      {"no placeholders", "no placeholders"},
      {"", ""},
      {"open < without close", "open < without close"},
      {"<HOST_1 <HOST_1>", "<HOST_1 db.corp"},
      {"<APP_2>", "Ann's <Tool>"},  // an original is not scanned again
      {"<host_1>", "<host_1>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    AiResult<std::string> out = pseudonym_restore_placeholders(originals, row.text);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out.value(), row.restored);
  }
  EXPECT_EQ(pseudonym_restore_placeholders({}, "<HOST_1>").value(), "<HOST_1>");
}

TEST(PlaceholderTest, RestoreBoundsTheOutputAt4096Bytes) {
  const Originals originals = {{"<HOST_1>", std::string(100, 'h')}};
  // Plain text: exactly 4,096 passes, 4,097 fails.
  EXPECT_TRUE(pseudonym_restore_placeholders(originals, std::string(4096, 'a')).ok());
  AiResult<std::string> over = pseudonym_restore_placeholders(originals, std::string(4097, 'a'));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), AiErrorCode::kInvalidResponse);

  // A replacement that grows the text to exactly 4,096 bytes passes ...
  const std::string tail(4096 - 100, 'a');
  // The placeholder has 8 bytes and its original 100, so an input of 8 + 3,996 = 4,004 bytes grows
  // to 100 + 3,996 = 4,096.
  AiResult<std::string> exact = pseudonym_restore_placeholders(originals, "<HOST_1>" + tail);
  ASSERT_TRUE(exact.ok());
  EXPECT_EQ(exact.value().size(), 4096u);
  // ... and one byte more fails.
  EXPECT_FALSE(pseudonym_restore_placeholders(originals, "<HOST_1>" + tail + "a").ok());

  // Before copying up to a "<", the whole input length counts, not only what is left: the
  // output would end at 4,090 bytes, yet at the second "<" the output so far (100) plus the
  // whole input (4,006) exceeds the bound.
  const Originals shrinking = {{"<HOST_1>", std::string(100, 'h')}, {"<HOST_2>", ""}};
  const std::string text = "<HOST_1>" + std::string(3990, 'b') + "<HOST_2>";
  EXPECT_FALSE(pseudonym_restore_placeholders(shrinking, text).ok());
  // Here the input has 8 + 3,970 + 8 = 3,986 bytes, and 100 + 3,986 = 4,086 stays within the bound
  // at the second "<".
  EXPECT_TRUE(
      pseudonym_restore_placeholders(shrinking, "<HOST_1>" + std::string(3970, 'b') + "<HOST_2>")
          .ok());
}

TEST(PlaceholderTest, CollectsWellFormedPlaceholdersOfLabelsAndTextAttributes) {
  Payload p;
  Entity app{"n1", EntityKind::kApp, "<APP_1>", {}};
  app.attrs["path_template"] = Attribute::of_text("~/<DIR_1>/<FILE_1>");
  app.attrs["bundle_id"] = Attribute::of_text("<APP_1>");
  app.attrs["label_length"] = Attribute::of_number(5);
  p.entities.push_back(app);
  // Gathering is stricter than restoring about a stray "<": in "<x <HOST_3>" and "<<DIR_7>" the
  // inner placeholder is not gathered, so neither HOST_3 nor DIR_7 is expected below. The leading
  // zero and the five digits rule out the two APP texts.
  Entity host{"n2", EntityKind::kHost, "<TENANT_1>.<TENANT_2>.example.com", {}};
  host.attrs["a"] = Attribute::of_text("<APP_01> <APP_12345> <x <HOST_3>");
  host.attrs["b"] = Attribute::of_text("<LABEL_2> <no close");
  p.entities.push_back(host);
  p.entities.push_back(Entity{"n3", EntityKind::kPath, "<<DIR_7>", {}});

  const std::set<std::string> expected = {"<APP_1>",   "<DIR_1>",    "<FILE_1>",
                                          "<LABEL_2>", "<TENANT_1>", "<TENANT_2>"};
  EXPECT_EQ(ai_wire_collect_placeholders(p), expected);
}

}  // namespace
}  // namespace velk::ai
