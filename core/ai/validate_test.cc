/*
 * Tests the validator by starting from a small case that passes and changing one thing, so that a
 * refusal can be traced to that change. The fixture builds the case, and its helpers add an entity
 * or an address attribute before asking for the verdict. Bounds are tried on both sides: the last
 * accepted value and the first refused one. GoogleTest creates a new fixture object for each test,
 * so catalogue entries added in one test do not reach another. The later tests cover the size
 * limit of the serialized text and the vocabulary parsers.
 */
#include "core/ai/validate.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/ai/testing_catalog.h"
#include "core/ai/vocabularies.h"

namespace velk::ai {
namespace {

class ValidateTest : public ::testing::Test {
 protected:
  // One app connecting to one public address, cited by one finding.
  static Payload base() {
    // Built anew on each call, so a test may alter its copy freely. Mode, finding, event and
    // entities depend on each other: explain mode needs the finding, the finding names e1, and e1
    // names n1 and n2.
    Payload p;
    // Must equal the version catalog_ reports, or every case built from here is refused at the
    // header.
    p.allowlist_version = "2026-10-22.2";
    p.mode = PayloadMode::kExplain;
    p.entities.push_back(Entity{"n1", EntityKind::kApp, "<APP_1>", {}});
    Entity ip{"n2", EntityKind::kIp, "<IP_1>", {}};
    // Country and asn are accepted only on an address of class public, so the address tests rely
    // on this value.
    ip.attrs["address_class"] = Attribute::of_text("public");
    p.entities.push_back(ip);
    Event e;
    e.id = "e1";
    e.subject = "n1";
    e.object = "n2";
    p.events.push_back(e);
    p.findings.push_back(Finding{"r1", "NET-BEACON-001", {"e1"}});
    return p;
  }

  bool passes(const Payload& p) const { return ai_validate_case(p, catalog_).ok(); }

  // The base case with one more entity of this type, label and attributes.
  bool entity_passes(EntityKind type, std::string label, Attributes attrs = {}) const {
    // Takes id n3 because n1 and n2 are in use. The label <APP_1> is taken too, so reusing it also
    // brings the rule on shared labels into play.
    Payload p = base();
    p.entities.push_back(Entity{"n3", type, std::move(label), std::move(attrs)});
    return passes(p);
  }

  // The base case's address entity with this attribute added.
  bool ip_attribute_passes(std::string name, Attribute value,
                           std::string address_class = "public") const {
    // Index 1 is the address entity of base(). The class is written before the named attribute, so
    // passing address_class as the name would override it.
    Payload p = base();
    p.entities[1].attrs["address_class"] = Attribute::of_text(address_class);
    p.entities[1].attrs[name] = value;
    return passes(p);
  }

  testing::TestCatalog catalog_;
};

TEST_F(ValidateTest, BaseCasePassesAndHeaderFieldsAreChecked) {
  EXPECT_TRUE(passes(base()));
  // Pairs a name for failure messages with the single change that should make the case fail.
  struct Row {
    const char* name;
    std::function<void(Payload&)> change;
  };
  const Row rows[] = {
      {"schema 1", [](Payload& p) { p.schema_version = 1; }},
      {"schema 3", [](Payload& p) { p.schema_version = 3; }},
      {"content", [](Payload& p) { p.contains_payload = true; }},
      {"credentials", [](Payload& p) { p.contains_credentials = true; }},
      {"other catalogue", [](Payload& p) { p.allowlist_version = "2026-10-22.1"; }},
      {"explain without findings", [](Payload& p) { p.findings.clear(); }},
      {"clues without events",
       [](Payload& p) {
         // The finding goes as well, because it names e1 and would fail on its own once the events
         // are gone. What remains to refuse is clues mode without events.
         p.mode = PayloadMode::kClues;
         p.findings.clear();
         p.events.clear();
       }},
      {"no entities", [](Payload& p) { p.entities.clear(); }},
  };
  for (const Row& row : rows) {
    Payload p = base();
    row.change(p);
    AiStatus status = ai_validate_case(p, catalog_);
    // Stops the test on an unexpected pass, because the next line reads the error of a failed
    // status.
    ASSERT_FALSE(status.ok()) << row.name;
    EXPECT_EQ(ai_error_text(status.error()), "ai.invalid_request: outbound validation failed");
  }
  // Clues mode needs events but no findings, the reverse of what explain mode asks for.
  Payload clues = base();
  clues.mode = PayloadMode::kClues;
  clues.findings.clear();
  EXPECT_TRUE(passes(clues));
}

TEST_F(ValidateTest, CountBounds) {
  // Keeps n1 and n2, which the event refers to, and adds n3 onwards, so the total is exactly n.
  // Each new app has its own label, leaving the count as the only thing that can fail at 65.
  auto with_entities = [](size_t n) {
    Payload p = base();
    p.entities.resize(2);
    for (size_t i = 3; i <= n; ++i) {
      p.entities.push_back(
          Entity{"n" + std::to_string(i), EntityKind::kApp, "<APP_" + std::to_string(i) + ">", {}});
    }
    return p;
  };
  EXPECT_TRUE(passes(with_entities(64)));
  EXPECT_FALSE(passes(with_entities(65)));

  // Numbering from e1 keeps the finding of the base case valid, and events without an object are
  // allowed, so at 41 only the count is wrong.
  auto with_events = [](size_t n) {
    Payload p = base();
    p.events.clear();
    for (size_t i = 1; i <= n; ++i) {
      Event e;
      e.id = "e" + std::to_string(i);
      e.subject = "n1";
      p.events.push_back(e);
    }
    return p;
  };
  EXPECT_TRUE(passes(with_events(40)));
  EXPECT_FALSE(passes(with_events(41)));

  // The findings name no events, which is permitted, so their number can grow without touching the
  // event list.
  auto with_findings = [](size_t n) {
    Payload p = base();
    p.findings.clear();
    for (size_t i = 1; i <= n; ++i)
      p.findings.push_back(Finding{"r" + std::to_string(i), "APP-ENT-001", {}});
    return p;
  };
  EXPECT_TRUE(passes(with_findings(20)));
  EXPECT_FALSE(passes(with_findings(21)));
}

TEST_F(ValidateTest, CaseLocalIds) {
  struct Row {
    const char* id;
    bool ok;
  };
  // Holds the part after the letter. 9999 is the largest number accepted; 10000 has one digit too
  // many, and 01 fails for its leading zero.
  const Row rows[] = {{"1", true},      {"9999", true}, {"0", false},  {"01", false},
                      {"10000", false}, {"", false},    {"1a", false}, {"-1", false}};
  for (const Row& row : rows) {
    for (char letter : {'n', 'e', 'r'}) {
      const std::string id = std::string(1, letter) + row.id;
      EXPECT_EQ(is_case_local_id(id, letter), row.ok) << id;
      // Even a well-formed number fails behind a letter other than the one asked for.
      EXPECT_FALSE(is_case_local_id("x" + std::string(row.id), letter));
    }
  }
  // In a case: entity, event and finding ids of the wrong form or repeated fail.
  Payload p = base();
  // Entities are checked before events, so the leading zero refuses the case before the event's
  // reference to n2 is looked at.
  p.entities[1].id = "n01";
  EXPECT_FALSE(passes(p));
  p = base();
  p.entities[1].id = "n1";
  EXPECT_FALSE(passes(p));
  p = base();
  p.events[0].id = "r1";
  // The finding follows the renamed event, so the reference would resolve and only the wrong
  // letter is left to fail.
  p.findings[0].event_ids = {"r1"};
  EXPECT_FALSE(passes(p));
  p = base();
  // Pushing an element of the same vector is allowed: push_back must cope with its argument even
  // when the storage grows. The copy repeats the id r1.
  p.findings.push_back(p.findings[0]);
  EXPECT_FALSE(passes(p));
  p = base();
  // Well formed for an event, but findings need the letter r.
  p.findings[0].id = "e1";
  EXPECT_FALSE(passes(p));
}

TEST_F(ValidateTest, EventReferencesAndRanges) {
  struct Row {
    const char* name;
    std::function<void(Event&)> change;
    bool ok;
  };
  // Ids such as n9 have the right form but name nothing in the case, so these rows test the lookup
  // and not the spelling.
  const Row rows[] = {
      {"unknown subject", [](Event& e) { e.subject = "n9"; }, false},
      {"unknown object", [](Event& e) { e.object = "n9"; }, false},
      {"no object", [](Event& e) { e.object.reset(); }, true},
      {"t_rel_s 86400", [](Event& e) { e.t_rel_s = 86'400; }, true},
      {"t_rel_s 86401", [](Event& e) { e.t_rel_s = 86'401; }, false},
      {"bytes_bucket 62", [](Event& e) { e.bytes_bucket = 62; }, true},
      {"bytes_bucket 63", [](Event& e) { e.bytes_bucket = 63; }, false},
      {"bytes_bucket 255", [](Event& e) { e.bytes_bucket = 255; }, false},
  };
  for (const Row& row : rows) {
    Payload p = base();
    row.change(p.events[0]);
    EXPECT_EQ(passes(p), row.ok) << row.name;
  }
}

TEST_F(ValidateTest, FindingRules) {
  Payload p = base();
  p.findings[0].rule_id = "NET-BEACON-002";
  EXPECT_FALSE(passes(p));
  p = base();
  // The base case has only e1, so this well-formed id leads nowhere.
  p.findings[0].event_ids = {"e2"};
  EXPECT_FALSE(passes(p));
  p = base();
  p.findings[0].event_ids.clear();
  EXPECT_TRUE(passes(p));
  // Eight events may be named, nine may not.
  p = base();
  // Creates all nine events first, so that naming the ninth breaks the limit on the list and not
  // the lookup.
  for (int i = 2; i <= 9; ++i) {
    Event e;
    e.id = "e" + std::to_string(i);
    e.subject = "n1";
    p.events.push_back(e);
  }
  p.findings[0].event_ids = {"e1", "e2", "e3", "e4", "e5", "e6", "e7", "e8"};
  EXPECT_TRUE(passes(p));
  p.findings[0].event_ids.push_back("e9");
  EXPECT_FALSE(passes(p));
}

TEST_F(ValidateTest, LabelsByEntityType) {
  struct Row {
    EntityKind type;
    std::string label;
    Attributes attrs;
    bool ok;
  };
  // The same label, curl, is tried with both statuses and with none, which shows that the signing
  // status decides and not the name.
  const Attributes platform{{"signing_status", Attribute::of_text("apple_platform")}};
  const Attributes developer{{"signing_status", Attribute::of_text("developer_id")}};
  // Rows for one type sit close together and differ in one detail. In <TENANT_1>.acme.example.com
  // the first label is fine, but acme.example.com is not public and acme is no TENANT alias, so
  // the walk ends there. <DIR_01> fails because its leading zero keeps it from being read as a DIR
  // alias.
  const Row rows[] = {
      {EntityKind::kIp, "<LAN_IP_1>", {}, true},
      {EntityKind::kIp, "<IP_2>", {}, true},
      {EntityKind::kIp, "<HOST_1>", {}, false},
      {EntityKind::kIp, "10.0.0.1", {}, false},
      {EntityKind::kHost, "<IP_2>", {}, false},
      {EntityKind::kHost, "<HOST_1>", {}, true},
      {EntityKind::kHost, "example.com", {}, true},
      {EntityKind::kHost, "<TENANT_1>.<TENANT_2>.example.com", {}, true},
      {EntityKind::kHost, "acme.example.com", {}, false},
      {EntityKind::kHost, "<HOST_1>.example.com", {}, false},
      {EntityKind::kHost, "<TENANT_1>.acme.example.com", {}, false},
      {EntityKind::kHost, "<TENANT_1>.corp.internal", {}, false},
      {EntityKind::kHost, "<TENANT_1>", {}, false},
      {EntityKind::kHost, "com", {}, false},
      {EntityKind::kApp, "Google Chrome", {}, true},
      {EntityKind::kProcess, "Google Chrome", {}, true},
      {EntityKind::kApp, "Secret Diary", {}, false},
      {EntityKind::kApp, "curl", platform, true},
      {EntityKind::kApp, "curl", developer, false},
      {EntityKind::kApp, "curl", {}, false},
      {EntityKind::kProcess, "zsh", platform, true},
      {EntityKind::kApp, "<PROC_1>", {}, false},
      {EntityKind::kProcess, "<PROC_1>", {}, true},
      {EntityKind::kTeam, "<TEAM_1>", {}, true},
      {EntityKind::kTeam, "EQHXZ8M8AV", {}, false},
      {EntityKind::kLaunchItem, "<LABEL_1>", {}, true},
      {EntityKind::kLaunchItem, "com.x.agent", {}, false},
      {EntityKind::kPath, "<PATH_1>", {}, true},
      {EntityKind::kPath, "~", {}, true},
      {EntityKind::kPath, "/Applications/<DIR_1>.app/Contents/MacOS/<FILE_1>", {}, true},
      {EntityKind::kPath, "/", {}, false},
      {EntityKind::kPath, "~/", {}, false},
      {EntityKind::kPath, "/tmp/", {}, false},
      {EntityKind::kPath, "/tmp//<FILE_1>", {}, false},
      {EntityKind::kPath, "tmp/<FILE_1>", {}, false},
      {EntityKind::kPath, "/Users/ann", {}, false},
      {EntityKind::kPath, "/<FILE_1>.app", {}, false},
      {EntityKind::kPath, "/<DIR_1>.app", {}, true},
      {EntityKind::kPath, "/<DIR_01>", {}, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(entity_passes(row.type, row.label, row.attrs), row.ok)
        << static_cast<int>(row.type) << " " << row.label;
  }
}

TEST_F(ValidateTest, LabelLengthAndAttributeCountBounds) {
  // A host label of 253 bytes passes the length rule, 254 fails.
  catalog_.public_domains.insert(std::string(249, 'a') + ".com");
  // Both names are entered as public domains, 249 + 4 = 253 and 250 + 4 = 254 bytes, so the longer
  // one can fail only by its length.
  catalog_.public_domains.insert(std::string(250, 'a') + ".com");
  EXPECT_TRUE(entity_passes(EntityKind::kHost, std::string(249, 'a') + ".com"));
  EXPECT_FALSE(entity_passes(EntityKind::kHost, std::string(250, 'a') + ".com"));
  // A path label may have 512 bytes: 25 x "/Application Support" and "/usr/bin/etc".
  std::string exact;
  // 25 x 20 + 12 = 512 bytes in 28 components. Adding /tmp gives 516 bytes and 29 components,
  // still within the component limit, so the refusal comes from the length.
  for (int i = 0; i < 25; ++i) exact += "/Application Support";
  exact += "/usr/bin/etc";
  ASSERT_EQ(exact.size(), 512u);
  EXPECT_TRUE(entity_passes(EntityKind::kPath, exact));
  EXPECT_FALSE(entity_passes(EntityKind::kPath, exact + "/tmp"));
  // 32 components pass, 33 fail.
  std::string c32;
  // 32 x 4 = 128 bytes, far below the length limit, so here the number of components decides.
  for (int i = 0; i < 32; ++i) c32 += "/tmp";
  EXPECT_TRUE(is_path_template(c32));
  EXPECT_FALSE(is_path_template(c32 + "/tmp"));

  Attributes twelve;
  for (const char* name :
       {"hidden", "setuid", "punycode", "quarantined", "sensitive_file", "extension", "path_class",
        "signing_status", "address_class", "label_length", "app_category", "domain_category"}) {
    // The first five names are flags and keep this value; the other seven are overwritten below
    // with values of their own type.
    twelve[name] = Attribute::of_bool(false);
  }
  twelve["extension"] = Attribute::of_text("sh");
  twelve["path_class"] = Attribute::of_text("temp");
  twelve["signing_status"] = Attribute::of_text("valid");
  twelve["address_class"] = Attribute::of_text("unknown");
  twelve["label_length"] = Attribute::of_number(3);
  twelve["app_category"] = Attribute::of_text("utility");
  twelve["domain_category"] = Attribute::of_text("cdn");
  EXPECT_TRUE(entity_passes(EntityKind::kApp, "<APP_2>", twelve));
  // A valid value under a permitted name: as the thirteenth attribute it can fail only by the
  // count.
  twelve["tld"] = Attribute::of_text("com");
  EXPECT_FALSE(entity_passes(EntityKind::kApp, "<APP_2>", twelve));
}

TEST_F(ValidateTest, SharedLabelsOnlyBetweenMatchingTypes) {
  EXPECT_FALSE(entity_passes(EntityKind::kProcess, "<APP_1>"));  // the alias kind decides first
  Payload p = base();
  p.entities[0].label = "Google Chrome";
  p.entities.push_back(Entity{"n3", EntityKind::kProcess, "Google Chrome", {}});
  EXPECT_TRUE(passes(p));
  // The third holder of the label is compared with the first, n1, which is an app too.
  p.entities.push_back(Entity{"n4", EntityKind::kApp, "Google Chrome", {}});
  EXPECT_TRUE(passes(p));
  p = base();
  p.entities[0].label = "example.com";
  p.entities[0].type = EntityKind::kHost;
  p.entities.push_back(Entity{"n3", EntityKind::kHost, "example.com", {}});
  EXPECT_TRUE(passes(p));
  p = base();
  p.entities.push_back(Entity{"n3", EntityKind::kApp, "<APP_1>", {}});
  EXPECT_TRUE(passes(p));  // the same type may repeat a label
  // Makes example.com a valid label for an app as well as for a host. Without this entry the app's
  // label would be refused by itself and the rule on shared labels would never be reached.
  catalog_.apps.push_back({"com.example.site", "SITE000001", "example.com", false});
  p = base();
  p.entities[0].label = "example.com";
  p.entities.push_back(Entity{"n3", EntityKind::kHost, "example.com", {}});
  EXPECT_FALSE(passes(p));  // a host with the label of an app
}

TEST_F(ValidateTest, AttributeAllowList) {
  struct Row {
    EntityKind type;
    std::string name;
    Attribute value;
    bool ok;
  };
  // Most names appear with an accepted value and with a near miss: other letter case, a word
  // outside the list, the wrong value type or the wrong entity type. For ip_entity, n2 is the
  // address of the base case, n1 is an app and n9 does not exist.
  const Row rows[] = {
      {EntityKind::kApp, "address_class", Attribute::of_text("link_local"), true},
      {EntityKind::kApp, "address_class", Attribute::of_text("Public"), false},
      {EntityKind::kApp, "path_class", Attribute::of_text("user_writable"), true},
      {EntityKind::kApp, "path_class", Attribute::of_number(1), false},
      {EntityKind::kApp, "app_category", Attribute::of_text("remote_access"), true},
      {EntityKind::kApp, "app_category", Attribute::of_text("games"), false},
      {EntityKind::kHost, "domain_category", Attribute::of_text("file_transfer"), true},
      {EntityKind::kHost, "domain_category", Attribute::of_text("social"), false},
      {EntityKind::kApp, "asn_operator_class", Attribute::of_text("hosting"), true},
      {EntityKind::kApp, "signing_status", Attribute::of_text("adhoc"), true},
      {EntityKind::kApp, "signing_status", Attribute::of_text("trusted"), false},
      {EntityKind::kPath, "extension", Attribute::of_text("plist"), true},
      {EntityKind::kPath, "extension", Attribute::of_text("exe"), false},
      {EntityKind::kHost, "tld", Attribute::of_text("com"), true},
      {EntityKind::kHost, "tld", Attribute::of_text("COM"), false},
      {EntityKind::kHost, "tld", Attribute::of_text("co.uk"), false},
      {EntityKind::kHost, "tld", Attribute::of_text("zzz"), false},
      {EntityKind::kApp, "path_template", Attribute::of_text("~/Library/<FILE_1>"), true},
      {EntityKind::kProcess, "path_template", Attribute::of_text("/bin/<FILE_1>"), true},
      {EntityKind::kPath, "path_template", Attribute::of_text("/bin/<FILE_1>"), false},
      {EntityKind::kApp, "path_template", Attribute::of_text("/Users/ann/x"), false},
      {EntityKind::kApp, "team_identifier", Attribute::of_text("<TEAM_3>"), true},
      {EntityKind::kApp, "team_identifier", Attribute::of_text("EQHXZ8M8AV"), true},
      {EntityKind::kApp, "team_identifier", Attribute::of_text("DIARY12345"), false},
      {EntityKind::kApp, "team_identifier", Attribute::of_text("<BUNDLE_1>"), false},
      {EntityKind::kHost, "team_identifier", Attribute::of_text("<TEAM_3>"), false},
      {EntityKind::kProcess, "signing_identifier", Attribute::of_text("<SIGN_ID_1>"), true},
      {EntityKind::kProcess, "signing_identifier", Attribute::of_text("com.google.Chrome"), true},
      {EntityKind::kProcess, "signing_identifier", Attribute::of_text("org.ann.tool"), false},
      {EntityKind::kApp, "bundle_id", Attribute::of_text("<BUNDLE_2>"), true},
      {EntityKind::kApp, "bundle_id", Attribute::of_text("com.example.Diary"), false},
      {EntityKind::kApp, "bundle_id", Attribute::of_text("<TEAM_1>"), false},
      {EntityKind::kHost, "label_entropy_bucket", Attribute::of_text("high"), true},
      {EntityKind::kApp, "label_entropy_bucket", Attribute::of_text("high"), false},
      {EntityKind::kHost, "ip_entity", Attribute::of_text("n2"), true},
      {EntityKind::kHost, "ip_entity", Attribute::of_text("n1"), false},
      {EntityKind::kHost, "ip_entity", Attribute::of_text("n9"), false},
      {EntityKind::kApp, "label_length", Attribute::of_number(253), true},
      {EntityKind::kApp, "label_length", Attribute::of_number(254), false},
      {EntityKind::kApp, "hidden", Attribute::of_bool(true), true},
      {EntityKind::kApp, "hidden", Attribute::of_text("true"), false},
      {EntityKind::kHost, "imitates_popular_domain", Attribute::of_bool(true), true},
      {EntityKind::kApp, "imitates_popular_domain", Attribute::of_bool(true), false},
      {EntityKind::kApp, "hostname", Attribute::of_text("x"), false},
      {EntityKind::kApp, "country", Attribute::of_text("DE"), false},
  };
  for (const Row& row : rows) {
    // Gives each type a placeholder of its own kind, so the label passes and the attribute alone
    // decides. The number 5 keeps clear of <APP_1> in the base case.
    const std::string label = row.type == EntityKind::kApp       ? "<APP_5>"
                              : row.type == EntityKind::kHost    ? "<HOST_5>"
                              : row.type == EntityKind::kProcess ? "<PROC_5>"
                                                                 : "<PATH_5>";
    EXPECT_EQ(entity_passes(row.type, label, {{row.name, row.value}}), row.ok)
        << row.name << " on type " << static_cast<int>(row.type);
  }
}

TEST_F(ValidateTest, AddressAttributes) {
  struct Row {
    uint64_t asn;
    bool ok;
  };
  // Neighbours on both sides of a limit: 64495 passes and 64496 fails, 131071 fails and 131072
  // passes, 4199999999 passes and 4200000000 fails. 23456 is refused although it lies between
  // accepted numbers.
  const Row asns[] = {
      {1, true},       {64'495, true},  {131'072, true},  {4'199'999'999, true}, {0, false},
      {23'456, false}, {64'496, false}, {131'071, false}, {4'200'000'000, false}};
  for (const Row& row : asns) {
    EXPECT_EQ(ip_attribute_passes("asn", Attribute::of_number(row.asn)), row.ok) << row.asn;
  }
  // The digits are those of an accepted number, but asn must be stored as a number and not as
  // text.
  EXPECT_FALSE(ip_attribute_passes("asn", Attribute::of_text("13335")));
  EXPECT_FALSE(ip_attribute_passes("asn", Attribute::of_number(13335), "private"));

  EXPECT_TRUE(ip_attribute_passes("country", Attribute::of_text("DE")));
  EXPECT_FALSE(ip_attribute_passes("country", Attribute::of_text("de")));
  EXPECT_FALSE(ip_attribute_passes("country", Attribute::of_text("XX")));
  EXPECT_FALSE(ip_attribute_passes("country", Attribute::of_text("DE"), "private"));

  Payload p = base();
  p.entities[1].attrs["asn"] = Attribute::of_number(13335);
  p.entities[1].attrs["asn_operator"] = Attribute::of_text("cloudflare");
  EXPECT_TRUE(passes(p));
  p.entities[1].attrs["asn_operator"] = Attribute::of_text("akamai");
  EXPECT_FALSE(passes(p));
  // 1 is an accepted asn, as the rows above show, so the refusal comes from the operator name.
  p.entities[1].attrs["asn"] = Attribute::of_number(1);
  p.entities[1].attrs["asn_operator"] = Attribute::of_text("cloudflare");
  EXPECT_FALSE(passes(p));  // no operator for AS 1
  p.entities[1].attrs.erase("asn");
  EXPECT_FALSE(passes(p));  // no asn at all
}

// A path template of exactly `length` bytes (16 to about 400) from public tokens.
std::string template_of_length(size_t length) {
  std::string out;
  // From 60 bytes up, this leaves 40 to 59 for the short tokens. For 200 it runs eight times and
  // leaves 40. The long token also saves components: a template of up to 400 bytes stays within
  // the 32 allowed.
  while (length >= 40 + 20) {
    out += "/Application Support";
    length -= 20;
  }
  // Each five-byte token takes one byte off the remainder, so what is left divides by four. For 17
  // that is one /sbin and three /bin: 5 + 12. A remainder of 3 needs 15 bytes, which explains the
  // lower limit on the length.
  const size_t fives = length % 4;  // 5 = 1 (mod 4)
  for (size_t i = 0; i < fives; ++i) out += "/sbin";
  for (size_t i = 0; i < (length - 5 * fives) / 4; ++i) out += "/bin";
  return out;
}

TEST_F(ValidateTest, TextOfExactly49152BytesPassesAndOneMoreFails) {
  // A catalogue application with long identifiers lets app entities carry bulk in clear.
  const std::string long_id = "com.example." + std::string(700, 'x');
  // The identifier has 712 bytes and is used in two attributes, so one entity carries over 1,400
  // bytes. At most 64 entities are allowed, which means an average of 768 bytes each to reach the
  // limit, more than short values would give.
  catalog_.apps.push_back({long_id, "LONGTEAM01", "Long App", false});
  // Measures with the serializer that the function under test uses, so both count the same bytes.
  auto text_size = [](const Payload& p) {
    std::string text;
    ai_json_payload_serialize(p, text);
    return text.size();
  };
  // Id and label follow from the current count, which continues the numbering of the base case and
  // avoids repeats. A null id leaves out both identifiers and gives a small entity.
  auto add_entity = [](Payload& q, const std::string* id, const std::string& path_template) {
    Entity e{"n" + std::to_string(q.entities.size() + 1),
             EntityKind::kApp,
             "<APP_" + std::to_string(q.entities.size() + 1) + ">",
             {}};
    if (id != nullptr) {
      e.attrs["bundle_id"] = Attribute::of_text(*id);
      e.attrs["signing_identifier"] = Attribute::of_text(*id);
    }
    e.attrs["path_template"] = Attribute::of_text(path_template);
    q.entities.push_back(std::move(e));
  };
  // Approaches the wanted size in three steps of decreasing size. The subtractions are unsigned,
  // so no step may overshoot: each loop stops while there is still room for the entity it would
  // add.
  auto sized = [&](size_t wanted) {
    Payload p = base();
    // Bulk: entities carrying the long identifiers, while more than 2,000 bytes remain.
    while (text_size(p) + 2'000 <= wanted) add_entity(p, &long_id, "/tmp");
    // Then entities of about 270 bytes until at most 400 remain.
    while (wanted - text_size(p) > 400) add_entity(p, nullptr, template_of_length(200));
    // The last one takes exactly the rest.
    add_entity(p, nullptr, "");
    // The empty template is already in the text, so the fixed cost of the last entity is paid. The
    // difference is the exact number of bytes the template must fill.
    const size_t length = wanted - text_size(p);
    p.entities.back().attrs["path_template"] = Attribute::of_text(template_of_length(length));
    return p;
  };

  const Payload exact = sized(49'152);
  // Confirms the construction before the limit is tested; a case of another size would prove
  // nothing about the boundary.
  ASSERT_EQ(text_size(exact), 49'152u);
  AiResult<ValidatedCase> ok = ai_wire_payload_to_validated_json(exact, catalog_);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value().text.size(), 49'152u);
  // The function received a copy, so the original can be compared with the payload that was moved
  // into the result.
  EXPECT_EQ(ok.value().payload, exact);

  const Payload over = sized(49'153);
  ASSERT_EQ(text_size(over), 49'153u);
  // Shows that the rules accept this case, which leaves the length of the text as the reason for
  // the refusal below.
  ASSERT_TRUE(passes(over)) << "only the size may fail";
  AiResult<ValidatedCase> refused = ai_wire_payload_to_validated_json(over, catalog_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(ai_error_text(refused.error()), "ai.invalid_request: outbound validation failed");
}

TEST_F(ValidateTest, EmptyVocabularyTextsGiveEmptySets) {
  // A text that is not a complete array of strings gives nullopt and no partial list: the unclosed
  // array is refused although A could be read.
  EXPECT_EQ(parse_rule_identifier_list("[\"A\",\"B\"]"), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(parse_rule_identifier_list("[\"A\""), std::nullopt);
  EXPECT_EQ(parse_rule_identifier_list("{}"), std::nullopt);
  // The codes are found between other members, and the nested object in front of them does not get
  // in the way.
  EXPECT_EQ(
      parse_country_code_set(R"({"source":{"x":[1]},"codes":["DE","FR"],"license":"pd"})")->size(),
      2u);
  EXPECT_EQ(parse_country_code_set(R"({"source":"x"})"), std::nullopt);
  // One entry that is not a string refuses the whole set, including the valid DE before it.
  EXPECT_EQ(parse_country_code_set(R"({"codes":["DE",1]})"), std::nullopt);
}

}  // namespace
}  // namespace velk::ai
