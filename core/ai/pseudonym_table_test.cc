#include "core/ai/pseudonym_table.h"

#include <gtest/gtest.h>

#include "core/ai/testing_catalog.h"

namespace velk::ai {
namespace {

class PseudonymTableTest : public ::testing::Test {
 protected:
  testing::TestCatalog catalog_;
  MaskTerms terms_;
  PseudonymTable table_{catalog_, terms_};
};

TEST_F(PseudonymTableTest, AliasesAreStablePerKindAndNumberedWithoutGaps) {
  EXPECT_EQ(pseudonym_alias(table_, "HOST", "db.corp"), "<HOST_1>");
  EXPECT_EQ(pseudonym_alias(table_, "HOST", "db.corp"), "<HOST_1>");
  EXPECT_EQ(pseudonym_alias(table_, "TENANT", "db.corp"), "<TENANT_1>");
  EXPECT_EQ(pseudonym_alias(table_, "HOST", "mail.corp"), "<HOST_2>");
  EXPECT_EQ(table_.counters.at("HOST"), 2u);
  EXPECT_EQ(table_.originals.at("<HOST_1>"), "db.corp");
  EXPECT_EQ(table_.originals.at("<HOST_2>"), "mail.corp");
  EXPECT_EQ(table_.originals.at("<TENANT_1>"), "db.corp");
}

TEST_F(PseudonymTableTest, EntityLabelsShareCountersAndPrivateAddressesAreLanIp) {
  Attributes public_ip{{"address_class", Attribute::of_text("public")}};
  Attributes private_ip{{"address_class", Attribute::of_text("private")}};
  Attributes loopback{{"address_class", Attribute::of_text("loopback")}};
  EXPECT_EQ(
      pseudonym_intern_entity(table_, EntityKind::kIp, "8.8.8.8", std::nullopt, public_ip).value(),
      "n1");
  EXPECT_EQ(
      pseudonym_intern_entity(table_, EntityKind::kIp, "1.1.1.1", std::nullopt, public_ip).value(),
      "n2");
  EXPECT_EQ(pseudonym_intern_entity(table_, EntityKind::kIp, "10.0.0.1", std::nullopt, private_ip)
                .value(),
            "n3");
  EXPECT_EQ(
      pseudonym_intern_entity(table_, EntityKind::kIp, "127.0.0.1", std::nullopt, loopback).value(),
      "n4");
  ASSERT_EQ(table_.entities.size(), 4u);
  EXPECT_EQ(table_.entities[0].label, "<IP_1>");
  EXPECT_EQ(table_.entities[1].label, "<IP_2>");
  EXPECT_EQ(table_.entities[2].label, "<LAN_IP_1>");
  EXPECT_EQ(table_.entities[3].label, "<IP_3>");
  EXPECT_EQ(table_.originals.at("<LAN_IP_1>"), "10.0.0.1");

  // The same key under the same kind is the same entity; its first label and attributes stay.
  EXPECT_EQ(pseudonym_intern_entity(table_, EntityKind::kIp, "8.8.8.8", "other", {}).value(), "n1");
  EXPECT_EQ(table_.entities[0].label, "<IP_1>");
  EXPECT_EQ(table_.entities[0].attrs, public_ip);
  // The same key under another kind is another entity, and entity labels are not indexed
  // by value: an alias asked for later gets the next number.
  EXPECT_EQ(pseudonym_intern_entity(table_, EntityKind::kHost, "8.8.8.8", std::nullopt, {}).value(),
            "n5");
  EXPECT_EQ(pseudonym_alias(table_, "IP", "8.8.8.8"), "<IP_4>");
  // A given label is kept as it is and enters no originals.
  EXPECT_EQ(pseudonym_intern_entity(table_, EntityKind::kApp, "k", "Google Chrome", {}).value(),
            "n6");
  EXPECT_EQ(table_.entities[5].label, "Google Chrome");
  EXPECT_FALSE(table_.originals.contains("Google Chrome"));
}

TEST_F(PseudonymTableTest, SixtyFifthEntityAndOversizedKeysFail) {
  for (int i = 0; i < 64; ++i) {
    ASSERT_TRUE(pseudonym_intern_entity(table_, EntityKind::kApp, "app" + std::to_string(i),
                                        std::nullopt, {})
                    .ok());
  }
  AiResult<std::string> extra =
      pseudonym_intern_entity(table_, EntityKind::kApp, "app64", std::nullopt, {});
  ASSERT_FALSE(extra.ok());
  EXPECT_EQ(extra.error(), AiErrorCode::kInvalidCase);
  // An existing entity is still found after the 64th.
  EXPECT_EQ(pseudonym_intern_entity(table_, EntityKind::kApp, "app0", std::nullopt, {}).value(),
            "n1");

  PseudonymTable fresh(catalog_, terms_);
  EXPECT_TRUE(
      pseudonym_intern_entity(fresh, EntityKind::kPath, std::string(16'384, 'k'), std::nullopt, {})
          .ok());
  AiResult<std::string> long_key =
      pseudonym_intern_entity(fresh, EntityKind::kPath, std::string(16'385, 'k'), std::nullopt, {});
  ASSERT_FALSE(long_key.ok());
  EXPECT_EQ(long_key.error(), AiErrorCode::kInvalidCase);
}

TEST_F(PseudonymTableTest, RememberOriginalOnlyBehindPlaceholderLabels) {
  const std::string aliased =
      pseudonym_intern_entity(table_, EntityKind::kApp, "key\0x", std::nullopt, {}).value();
  const std::string public_label =
      pseudonym_intern_entity(table_, EntityKind::kApp, "key2", "Google Chrome", {}).value();
  pseudonym_remember_original(table_, aliased, "Ann's Tool");
  pseudonym_remember_original(table_, public_label, "Chrome");
  pseudonym_remember_original(table_, "n99", "nothing");
  EXPECT_EQ(table_.originals.at("<APP_1>"), "Ann's Tool");
  EXPECT_EQ(table_.originals.size(), 1u);
}

TEST_F(PseudonymTableTest, PathTemplates) {
  struct Row {
    const char* path;
    const char* expected;  // null: no template
  };
  const Row rows[] = {
      {"/Users/ann/Library/LaunchAgents/com.x.agent.plist", "~/Library/LaunchAgents/<FILE_1>"},
      {"/Applications/Foo.app/Contents/MacOS/Foo",
       "/Applications/<DIR_1>.app/Contents/MacOS/<FILE_2>"},
      {"/Users/ann", "~"},
      {"~/", "~"},
      {"~", nullptr},
      {"relative/path", nullptr},
      {"", nullptr},
      {"/tmp//x", "/tmp/<FILE_3>"},
      {"/home/bob/.ssh/id_rsa", "~/.ssh/id_rsa"},
      {"/Users", "/Users"},
      {"/usr/bin/credentials", "/usr/bin/credentials"},
      {"~/Downloads/Foo.app", "~/Downloads/<FILE_4>"},
      {"/opt/.app/x", "/opt/<DIR_2>.app/<FILE_3>"},  // "x" was aliased before
      {"/", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const std::optional<std::string> t = pseudonym_path_template(table_, row.path);
    if (row.expected == nullptr) {
      EXPECT_EQ(t, std::nullopt);
    } else {
      EXPECT_EQ(t, row.expected);
    }
  }
  EXPECT_EQ(table_.originals.at("<FILE_1>"), "com.x.agent.plist");
  EXPECT_EQ(table_.originals.at("<DIR_1>"), "Foo");
  EXPECT_EQ(table_.originals.at("<DIR_2>"), "");
}

TEST_F(PseudonymTableTest, PathComponentBoundsAndLength) {
  std::string path32, path33;
  for (int i = 0; i < 32; ++i) path32 += "/tmp";
  path33 = path32 + "/tmp";
  EXPECT_TRUE(pseudonym_path_template(table_, path32).has_value());
  EXPECT_FALSE(pseudonym_path_template(table_, path33).has_value());
  // 16,384 bytes is the longest path looked at.
  EXPECT_FALSE(pseudonym_path_template(table_, "/" + std::string(16'384, 'x')).has_value());
  // A template longer than 512 bytes is dropped: 30 components of "Application Support".
  std::string long_path;
  for (int i = 0; i < 30; ++i) long_path += "/Application Support";
  EXPECT_FALSE(pseudonym_path_template(table_, long_path).has_value());
}

TEST_F(PseudonymTableTest, MaskedPathsGiveNoTemplate) {
  // A term that matches a public token also matches the whole path that holds it, so such
  // a path is refused before its components are looked at; nothing is aliased.
  MaskTerms ssh = {"ssh"};
  PseudonymTable table(catalog_, ssh);
  EXPECT_EQ(pseudonym_path_template(table, "/opt/.ssh/config"), std::nullopt);
  MaskTerms ann = {"ann"};
  PseudonymTable masked(catalog_, ann);
  EXPECT_EQ(pseudonym_path_template(masked, "/Users/Ann/Library/x"), std::nullopt);
  EXPECT_TRUE(table.originals.empty());
  EXPECT_TRUE(masked.originals.empty());
  // A term elsewhere leaves the path alone.
  EXPECT_EQ(pseudonym_path_template(masked, "/Users/bob/Library/x"), "~/Library/<FILE_1>");
}

TEST_F(PseudonymTableTest, MaskTermsMatchAnywhereAfterLowerCasing) {
  EXPECT_TRUE(matches_mask_term({"acme"}, "build-ACME-01.local"));
  EXPECT_TRUE(matches_mask_term({"acme"}, "acme"));
  EXPECT_TRUE(matches_mask_term({"local"}, "host.local"));
  EXPECT_TRUE(matches_mask_term({""}, "anything"));
  EXPECT_FALSE(matches_mask_term({}, "anything"));
  EXPECT_FALSE(matches_mask_term({"ACME"}, "acme"));  // terms are compared as stored
  EXPECT_TRUE(matches_mask_term({"émile"}, "ÉMILE-laptop"));
}

TEST_F(PseudonymTableTest, HostLabels) {
  EXPECT_EQ(pseudonym_host_label(table_, "acme.eu.example.com"),
            "<TENANT_1>.<TENANT_2>.example.com");
  EXPECT_EQ(pseudonym_host_label(table_, "ACME.example.com."), "<TENANT_1>.example.com");
  EXPECT_EQ(pseudonym_host_label(table_, "example.com"), "example.com");
  EXPECT_EQ(pseudonym_host_label(table_, "db.corp.internal"), std::nullopt);
  EXPECT_EQ(table_.originals.at("<TENANT_1>"), "acme");
  EXPECT_EQ(table_.originals.at("<TENANT_2>"), "eu");

  // The same host under HOST and TENANT gets two unrelated aliases.
  EXPECT_EQ(pseudonym_alias(table_, "HOST", "acme"), "<HOST_1>");

  MaskTerms acme = {"acme"};
  PseudonymTable masked(catalog_, acme);
  EXPECT_EQ(pseudonym_host_label(masked, "acme.example.com"), std::nullopt);

  // Too long a label falls back to no label.
  std::string many;
  for (int i = 0; i < 30; ++i) many += "t" + std::to_string(i) + ".";
  EXPECT_EQ(pseudonym_host_label(table_, many + "example.com"), std::nullopt);
}

TEST_F(PseudonymTableTest, AppIdentifiers) {
  // A public program keeps the catalogue's identifiers in clear.
  Attributes pub =
      pseudonym_app_identifiers(table_, std::string("com.google.Chrome"), std::string("EQHXZ8M8AV"),
                                std::string("com.google.Chrome"), true);
  EXPECT_EQ(pub.at("bundle_id"), Attribute::of_text("com.google.Chrome"));
  EXPECT_EQ(pub.at("team_identifier"), Attribute::of_text("EQHXZ8M8AV"));
  EXPECT_EQ(pub.at("signing_identifier"), Attribute::of_text("com.google.Chrome"));
  // Without a public label every value is an alias, even a catalogue one.
  Attributes hidden = pseudonym_app_identifiers(table_, std::string("com.google.Chrome"),
                                                std::string("EQHXZ8M8AV"), std::nullopt, false);
  EXPECT_EQ(hidden.at("bundle_id"), Attribute::of_text("<BUNDLE_1>"));
  EXPECT_EQ(hidden.at("team_identifier"), Attribute::of_text("<TEAM_1>"));
  EXPECT_FALSE(hidden.contains("signing_identifier"));
  // Values the catalogue does not carry, and a sensitive application's, are aliased.
  Attributes other = pseudonym_app_identifiers(table_, std::string("com.example.Diary"),
                                               std::string("DIARY12345"), std::string(""), true);
  EXPECT_EQ(other.at("bundle_id"), Attribute::of_text("<BUNDLE_2>"));
  EXPECT_EQ(other.at("team_identifier"), Attribute::of_text("<TEAM_2>"));
  EXPECT_EQ(other.at("signing_identifier"), Attribute::of_text("<SIGN_ID_1>"));
  // A mask term hides even a public value.
  MaskTerms google = {"google"};
  PseudonymTable masked(catalog_, google);
  Attributes m = pseudonym_app_identifiers(masked, std::string("com.google.Chrome"),
                                           std::string("EQHXZ8M8AV"), std::nullopt, true);
  EXPECT_EQ(m.at("bundle_id"), Attribute::of_text("<BUNDLE_1>"));
  EXPECT_EQ(m.at("team_identifier"), Attribute::of_text("EQHXZ8M8AV"));
}

}  // namespace
}  // namespace velk::ai
