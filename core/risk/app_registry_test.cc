/*
 * Checks how application keys are chosen and how the registry merges sightings under them. A table
 * covers the precedence of the key forms on identities alone, without a registry. The resolve
 * tests then feed several sightings to a fresh registry and look at the returned identity, the
 * entry count or the entry itself, so their order of calls matters. The last test shows that
 * clearing drops what was learned.
 */
#include "core/risk/app_registry.h"

#include <gtest/gtest.h>

#include <string>

namespace velk::risk {
namespace {

constexpr const char* kFamily = "Contoso.Tool_8wekyb3d8bbwe";

// Lets a table row build its identity in place. The parameter is a plain function pointer, so the
// lambdas passed in cannot capture anything.
core::ApplicationIdentity with(void (*fill)(core::ApplicationIdentity&)) {
  core::ApplicationIdentity identity;
  fill(identity);
  return identity;
}

// Most rows set a stronger attribute beside a weaker one, so the expected key shows which of them
// wins.
TEST(ApplicationStableKey, PrecedenceOfForms) {
  struct Case {
    const char* name;
    core::ApplicationIdentity identity;
    std::string expected;
  };
  const Case cases[] = {
      {"nothing", {}, "unknown-application"},
      {"process id only", with([](auto& i) { i.process_id = 412; }), "pid:412"},
      {"instance id over pid", with([](auto& i) {
         i.process_id = 412;
         i.process_instance_id = "inst-9";
       }),
       "process:inst-9"},
      {"path over instance", with([](auto& i) {
         i.process_instance_id = "inst-9";
         i.executable_path = "/Applications/T.app/Contents/MacOS/T";
       }),
       "path:/Applications/T.app/Contents/MacOS/T"},
      {"bundle over path", with([](auto& i) {
         i.executable_path = "/x";
         i.bundle_id = "com.example.tool";
       }),
       "bundle:com.example.tool"},
      {"team alone gives bundle", with([](auto& i) {
         // A team identifier needs a signing identifier beside it to form a `signed:` key; alone
         // it is passed over.
         i.team_identifier = "TEAM123";
         i.bundle_id = "com.example.tool";
       }),
       "bundle:com.example.tool"},
      {"signed over bundle, team first", with([](auto& i) {
         i.team_identifier = "TEAM123";
         i.signing_identifier = "com.example.signed";
         i.bundle_id = "com.example.tool";
       }),
       "signed:TEAM123:com.example.signed"},
      {"binary over signed", with([](auto& i) {
         i.team_identifier = "TEAM123";
         i.signing_identifier = "s";
         i.binary_identifier = "cdhash:ab12";
       }),
       "binary:cdhash:ab12"},
      {"windows pair over binary", with([](auto& i) {
         i.binary_identifier = "b";
         i.windows_package_family_name = kFamily;
         i.windows_app_user_model_id = std::string(kFamily) + "!App";
       }),
       std::string("windows-app:") + kFamily + "!App"},
      {"windows pair differing in case", with([](auto& i) {
         i.windows_package_family_name = kFamily;
         // The pair matches despite the different case, and the key keeps the user model id as
         // spelt here, not the family name's spelling.
         i.windows_app_user_model_id = "contoso.tool_8WEKYB3D8BBWE!App";
       }),
       "windows-app:contoso.tool_8WEKYB3D8BBWE!App"},
      {"empty application id falls through", with([](auto& i) {
         i.binary_identifier = "b";
         i.windows_package_family_name = kFamily;
         // Nothing follows the `!`, so the pair is refused and the binary identifier is next in
         // line.
         i.windows_app_user_model_id = std::string(kFamily) + "!";
       }),
       "binary:b"},
      {"65-unit application id falls through", with([](auto& i) {
         i.bundle_id = "com.x";
         i.windows_package_family_name = kFamily;
         // The pair is refused for its 65-character application id. No binary or signing
         // attributes are set, so the bundle form applies.
         i.windows_app_user_model_id = std::string(kFamily) + "!" + std::string(65, 'a');
       }),
       "bundle:com.x"},
      {"model id without family",
       with([](auto& i) { i.windows_app_user_model_id = std::string(kFamily) + "!App"; }),
       "unknown-application"},
      {"no escaping of separators", with([](auto& i) {
         // The separator is added between values that hold colons themselves: `A:B`, `:` and `:c`
         // join to `A:B::c`. Team `A` with signing identifier `B::c` would give the same key, so a
         // key cannot be split back into its parts.
         i.team_identifier = "A:B";
         i.signing_identifier = ":c";
       }),
       "signed:A:B::c"},
      {"largest process id", with([](auto& i) { i.process_id = 4'294'967'295u; }),
       "pid:4294967295"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(application_stable_key(c.identity), c.expected);
  }
}

TEST(AppRegistryResolve, KeysOnlyWhenCollectorGaveNone) {
  ApplicationRegistry registry;
  core::ApplicationIdentity supplied;
  supplied.stable_id = "bundle:com.collector.key";
  supplied.executable_path = "/bin/other";
  EXPECT_EQ(app_registry_resolve(registry, supplied).stable_id, "bundle:com.collector.key");

  core::ApplicationIdentity derived;
  derived.executable_path = "/bin/other";
  // The path equals the supplied identity's, yet the keys differ, so the registry ends up with two
  // entries.
  EXPECT_EQ(app_registry_resolve(registry, derived).stable_id, "path:/bin/other");
  EXPECT_EQ(registry.size(), 2u);
}

TEST(AppRegistryResolve, FillsDescriptiveAttributesFromEarlierSightings) {
  ApplicationRegistry registry;
  core::ApplicationIdentity first;
  first.bundle_id = "com.example.tool";
  first.display_name = "Tool";
  first.version = "1.0";
  first.process_id = 100;
  first.process_instance_id = "inst-100";
  // These differ from the default values, so anything carried over to the third sighting would
  // show in the checks below.
  first.signing_status = decltype(first.signing_status){1};
  first.signature_kind = decltype(first.signature_kind){3};
  first.signer_name = "Developer ID Application: Example";
  // Without a user model id the family name has no part in the key, so all three sightings meet
  // under `bundle:com.example.tool`.
  first.windows_package_family_name = kFamily;
  (void)app_registry_resolve(registry, first);

  // Brings a newer version but no display name: the first must replace `1.0`, the lack of the
  // second must not erase `Tool`.
  core::ApplicationIdentity second;
  second.bundle_id = "com.example.tool";
  second.version = "1.1";
  second.process_id = 200;
  (void)app_registry_resolve(registry, second);

  core::ApplicationIdentity third;
  third.bundle_id = "com.example.tool";
  third.process_id = 300;
  const core::ApplicationIdentity out = app_registry_resolve(registry, third);

  EXPECT_EQ(out.stable_id, "bundle:com.example.tool");
  EXPECT_EQ(out.display_name, "Tool");
  EXPECT_EQ(out.version, "1.1");  // the newer value replaced the cached one
  // Per-process and per-check facts are the incoming identity's only.
  EXPECT_EQ(out.process_id, 300u);
  EXPECT_EQ(out.process_instance_id, std::nullopt);
  EXPECT_EQ(out.signing_status, decltype(out.signing_status){});
  EXPECT_EQ(out.signature_kind, decltype(out.signature_kind){});
  EXPECT_EQ(out.signer_name, std::nullopt);
  // The family name is not among the cached attributes, so the one from the first sighting does
  // not come back.
  EXPECT_EQ(out.windows_package_family_name, std::nullopt);
}

TEST(AppRegistryResolve, CollectorKeyIsNeverRekeyedAndSharesEntry) {
  ApplicationRegistry registry;
  core::ApplicationIdentity a;
  a.stable_id = "bundle:com.a";
  a.display_name = "A";
  a.executable_path = "/A";
  (void)app_registry_resolve(registry, a);

  // Different attributes, same collector key: the entry of that key fills the gaps.
  core::ApplicationIdentity b;
  // Without this supplied key the attributes below would derive `signed:T:s` and open a separate
  // entry.
  b.stable_id = "bundle:com.a";
  b.team_identifier = "T";
  b.signing_identifier = "s";
  const auto out = app_registry_resolve(registry, b);
  EXPECT_EQ(out.stable_id, "bundle:com.a");
  EXPECT_EQ(out.display_name, "A");
  EXPECT_EQ(out.executable_path, "/A");
  // The entry now holds the union of both sightings: the name from the first, the team from the
  // second.
  const CachedApplication* entry = registry.find("bundle:com.a");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->team_identifier, "T");
  EXPECT_EQ(entry->display_name, "A");
}

TEST(AppRegistryClear, ForgetsEverything) {
  ApplicationRegistry registry;
  core::ApplicationIdentity a;
  a.bundle_id = "com.a";
  a.display_name = "A";
  (void)app_registry_resolve(registry, a);
  app_registry_clear(registry);
  EXPECT_TRUE(registry.empty());
  core::ApplicationIdentity again;
  again.bundle_id = "com.a";
  // The same key is derived again, but it meets an empty registry, so there is no name to fill in.
  EXPECT_EQ(app_registry_resolve(registry, again).display_name, std::nullopt);
}

}  // namespace
}  // namespace velk::risk
