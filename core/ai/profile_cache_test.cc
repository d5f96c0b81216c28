/*
 * Exercises the profile cache against a small in-memory catalogue whose version, applications and
 * domains a test can change to make stored profiles go stale. Most cases fill a local vector
 * through a refresh or a put, then check its order, size and contents. Two helpers build the
 * input: one makes a flow with an application and perhaps a host, the other a numbered domain
 * profile. Times are fixed numbers around one constant, so no result depends on the clock.
 */
#include "core/ai/profile_cache.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <vector>

#include "core/records/flow_record.h"

namespace velk::ai {
namespace {

// A catalogue of two applications and two public domains; a mask term hides anything whose
// identifier or name holds it.
class FakeCatalog : public ProfileCatalog {
 public:
  // Public so that a test can switch the version and make the stored profiles outdated.
  std::string version_text = "cat-1";
  std::map<std::pair<std::string, std::string>, std::string> apps = {
      {{"com.tinyspeck.slack", "BQR82RBBHL"}, "communication"},
      {{"org.videolan.vlc", "75GAHG3SZQ"}, "media"}};
  // One domain has a category and one has none, which covers both forms of a domain profile.
  std::map<std::string, std::optional<std::string>> domains = {{"slack.com", "communication"},
                                                               {"example.org", std::nullopt}};

  // The view points into the member, so it holds only until the text is changed or the catalogue
  // is destroyed.
  std::string_view version() const override { return version_text; }
  std::optional<std::string> public_app_label(std::string_view bundle, std::string_view team,
                                              const MaskTerms& terms) const override {
    // A term that matches either identifier is enough to hide the application.
    if (matches_mask_term(terms, bundle) || matches_mask_term(terms, team)) return std::nullopt;
    if (!apps.contains({std::string(bundle), std::string(team)})) return std::nullopt;
    // The cache looks only at whether there is a label, so any text will do.
    return "Label";
  }
  std::optional<std::string> app_category(std::string_view bundle,
                                          std::string_view team) const override {
    auto it = apps.find({std::string(bundle), std::string(team)});
    if (it == apps.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::string> public_domain_for(std::string_view host,
                                               const MaskTerms& terms) const override {
    if (matches_mask_term(terms, host)) return std::nullopt;
    for (const auto& [domain, purpose] : domains) {
      if (host == domain || (host.size() > domain.size() && host.ends_with("." + domain))) {
        return domain;
      }
    }
    return std::nullopt;
  }
  std::optional<std::string> domain_category(std::string_view domain) const override {
    auto it = domains.find(std::string(domain));
    // An unlisted domain and a listed one without a category give the same empty result.
    return it == domains.end() ? std::nullopt : it->second;
  }
};

// The application is set even when its identifiers are empty, so a domain test passes kUnknown and
// no identifiers to keep the application part from storing anything.
core::NetworkFlow Flow(std::optional<std::string> bundle, std::optional<std::string> team,
                       std::optional<std::string> version,
                       core::SigningStatus status = core::SigningStatus::kTrusted,
                       std::optional<std::string> host = std::nullopt) {
  core::NetworkFlow flow;
  core::ApplicationIdentity app;
  app.bundle_id = std::move(bundle);
  app.team_identifier = std::move(team);
  app.version = std::move(version);
  app.signing_status = status;
  flow.application = app;
  flow.destination.hostname = std::move(host);
  return flow;
}

constexpr int64_t kNow = 1'700'000'000'000;

TEST(ProfileCacheTest, MajorVersion) {
  struct Case {
    std::optional<std::string> text;
    std::optional<uint32_t> major;
  };
  // The edges are six digits against seven, an empty first part (".5"), and a blank or a sign in
  // front of the full stop, neither of which is a digit.
  const std::vector<Case> cases = {{"14.2.1", 14},       {"14", 14},    {"0.9", 0},
                                   {"999999.1", 999999}, {"2024a", {}}, {"1234567.0", {}},
                                   {std::nullopt, {}},   {"", {}},      {".5", {}},
                                   {"v14.1", {}},        {"14 .1", {}}, {"-1.0", {}}};
  for (const Case& c : cases) {
    EXPECT_EQ(ai_profile_major_version(c.text), c.major) << c.text.value_or("(none)");
  }
}

// The category lookup keys on the same major version as the cache does: a version whose
// first part is not 1 to 6 digits has none and finds only the profile stored without one.
TEST(ProfileCacheTest, CategoryLookupUsesTheProfileMajorVersionRule) {
  // The profile without a major version stands first, so the "14.2" row also shows that the search
  // passes over it instead of taking it as a match for any version.
  const std::vector<CachedProfile> profiles = {
      {"app:com.example.a:TEAM1:unknown", "v1", kNow,
       ApplicationProfile{"com.example.a", "TEAM1", std::nullopt, "browser"}},
      {"app:com.example.a:TEAM1:14", "v1", kNow,
       ApplicationProfile{"com.example.a", "TEAM1", 14u, "editor"}},
  };
  struct Case {
    std::optional<std::string> version;
    std::optional<std::string> category;
  };
  // "15.0" has a major version, but no profile holds 15; the lookup does not fall back to the
  // profile stored without one.
  const std::vector<Case> cases = {
      {"14.2", "editor"},     {"14", "editor"},         {"2024a", "browser"},
      {"14a.1", "browser"},   {"1234567.0", "browser"}, {std::nullopt, "browser"},
      {"15.0", std::nullopt},
  };
  for (const Case& c : cases) {
    core::ApplicationIdentity identity;
    identity.bundle_id = "com.example.a";
    identity.team_identifier = "TEAM1";
    identity.signing_status = core::SigningStatus::kTrusted;
    identity.version = c.version;
    EXPECT_EQ(profile_key_matches(profiles, identity, "v1"), c.category)
        << c.version.value_or("(none)");
  }
}

TEST(ProfileCacheTest, SameApplicationThreeTimesLeavesOneNewestEntry) {
  FakeCatalog catalog;
  std::vector<CachedProfile> cache;
  const auto slack = Flow("com.tinyspeck.slack", "BQR82RBBHL", "4.35.1");
  const auto vlc = Flow("org.videolan.vlc", "75GAHG3SZQ", "2024a");
  // With A for the first application and B for the second, the cache goes from A to A B, then B A
  // when A is stored again, and stays B A after the fourth flow.
  ai_profile_lookup_or_build(cache, {slack, vlc, slack, slack}, catalog, {}, kNow);
  ASSERT_EQ(cache.size(), 2u);
  // "2024a" is not made of digits only, so its key ends in "unknown".
  EXPECT_EQ(cache[0].key, "app:org.videolan.vlc:75GAHG3SZQ:unknown");
  EXPECT_EQ(cache[1].key, "app:com.tinyspeck.slack:BQR82RBBHL:4");
  EXPECT_EQ(cache[1].expires_at, kNow + 86'400'000);
  EXPECT_EQ(cache[1].catalog_version, "cat-1");
  EXPECT_EQ(cache[1].profile,
            Profile(ApplicationProfile{"com.tinyspeck.slack", "BQR82RBBHL", 4, "communication"}));
}

TEST(ProfileCacheTest, ApplicationsThatDoNotQualify) {
  FakeCatalog catalog;
  // Each flow misses one condition: a trusted signature in the first three, one identifier in the
  // next two, and a catalogue entry for the last.
  const std::vector<core::NetworkFlow> flows = {
      Flow("com.tinyspeck.slack", "BQR82RBBHL", "1", core::SigningStatus::kUnknown),
      Flow("com.tinyspeck.slack", "BQR82RBBHL", "1", core::SigningStatus::kUnsigned),
      Flow("com.tinyspeck.slack", "BQR82RBBHL", "1", core::SigningStatus::kInvalid),
      Flow("com.tinyspeck.slack", std::nullopt, "1"),
      Flow(std::nullopt, "BQR82RBBHL", "1"),
      Flow("com.unknown.app", "BQR82RBBHL", "1"),
  };
  std::vector<CachedProfile> cache;
  ai_profile_lookup_or_build(cache, flows, catalog, {}, kNow);
  EXPECT_TRUE(cache.empty());
  for (const core::NetworkFlow& flow : flows) {
    EXPECT_EQ(ai_profile_application_category(cache, *flow.application, "cat-1"), std::nullopt);
  }
  // A mask term in the bundle id, compared after lower-casing.
  ai_profile_lookup_or_build(cache, {Flow("com.tinyspeck.slack", "BQR82RBBHL", "1")}, catalog,
                             {"tinyspeck"}, kNow);
  EXPECT_TRUE(cache.empty());
  ai_profile_lookup_or_build(cache, {Flow("com.tinyspeck.slack", "BQR82RBBHL", "1")}, catalog,
                             {"bqr82"}, kNow);
  EXPECT_TRUE(cache.empty());
}

TEST(ProfileCacheTest, DomainProfiles) {
  FakeCatalog catalog;
  std::vector<CachedProfile> cache;
  // The first two hosts are stored under their registrable domains, and the third is not in the
  // catalogue, so three flows leave two entries.
  ai_profile_lookup_or_build(cache,
                             {Flow(std::nullopt, std::nullopt, std::nullopt,
                                   core::SigningStatus::kUnknown, "files.slack.com"),
                              Flow(std::nullopt, std::nullopt, std::nullopt,
                                   core::SigningStatus::kUnknown, "www.example.org"),
                              Flow(std::nullopt, std::nullopt, std::nullopt,
                                   core::SigningStatus::kUnknown, "private.corp.example")},
                             catalog, {}, kNow);
  ASSERT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache[0].key, "domain:slack.com");
  EXPECT_EQ(cache[0].profile, Profile(DomainProfile{"slack.com", "communication"}));
  // A public domain is stored even without a purpose, unlike an application without a category.
  EXPECT_EQ(cache[1].profile, Profile(DomainProfile{"example.org", std::nullopt}));
  EXPECT_TRUE(ai_profile_is_valid(cache[1], catalog, kNow, {}));
  // The term hides the domain, so the stored profile is invalid although neither its time nor its
  // category changed.
  EXPECT_FALSE(ai_profile_is_valid(cache[0], catalog, kNow, {"slack"}));
  catalog.domains["slack.com"] = "collaboration";
  EXPECT_FALSE(ai_profile_is_valid(cache[0], catalog, kNow, {}));
  // The stored purpose is none, so a category that appears later also makes the profile invalid.
  catalog.domains["example.org"] = "web";
  EXPECT_FALSE(ai_profile_is_valid(cache[1], catalog, kNow, {}));
}

TEST(ProfileCacheTest, Validity) {
  FakeCatalog catalog;
  std::vector<CachedProfile> cache;
  ai_profile_lookup_or_build(cache, {Flow("com.tinyspeck.slack", "BQR82RBBHL", "4")}, catalog, {},
                             kNow);
  ASSERT_EQ(cache.size(), 1u);
  const CachedProfile profile = cache[0];
  // The last valid moment is one millisecond before the expiry.
  EXPECT_TRUE(ai_profile_is_valid(profile, catalog, profile.expires_at - 1, {}));
  EXPECT_FALSE(ai_profile_is_valid(profile, catalog, profile.expires_at, {}));
  EXPECT_FALSE(ai_profile_is_valid(profile, catalog, kNow, {"slack"}));
  // The version and the label still agree here, so only the changed category can make the check
  // fail.
  FakeCatalog recategorised;
  recategorised.apps[{"com.tinyspeck.slack", "BQR82RBBHL"}] = "other";
  EXPECT_FALSE(ai_profile_is_valid(profile, recategorised, kNow, {}));

  // A new catalogue version invalidates everything at the next refresh.
  FakeCatalog next;
  next.version_text = "cat-2";
  // With no flows, the refresh only prunes, so nothing is learned again under the new version.
  ai_profile_lookup_or_build(cache, {}, next, {}, kNow);
  EXPECT_TRUE(cache.empty());
}

TEST(ProfileCacheTest, ExpirySaturates) {
  // Only 5 remain up to the largest value, so adding a day is held there instead of wrapping
  // round.
  EXPECT_EQ(ai_profile_expiry(std::numeric_limits<int64_t>::max() - 5),
            std::numeric_limits<int64_t>::max());
  EXPECT_EQ(ai_profile_expiry(-86'400'000), 0);
}

// The default expiry lies one second after kNow, so a prune at kNow keeps these entries.
CachedProfile Domain(int i, int64_t expires_at = kNow + 1000) {
  return CachedProfile{"domain:d" + std::to_string(i) + ".example.org", "cat-1", expires_at,
                       DomainProfile{"d" + std::to_string(i) + ".example.org", std::nullopt}};
}

TEST(ProfileCacheTest, PutBoundsAndMovesToNewestEnd) {
  std::vector<CachedProfile> cache;
  for (int i = 0; i < 2048; ++i) cache.push_back(Domain(i));
  // The cache is full, but d5 is in it: its old entry goes, no other is evicted, and d0 stays in
  // front. The later expiry shows that the entry was replaced, not just moved.
  ai_profile_put(cache, "domain:d5.example.org", DomainProfile{"d5.example.org", "x"}, "cat-1",
                 kNow);
  ASSERT_EQ(cache.size(), 2048u);
  EXPECT_EQ(cache.front().key, "domain:d0.example.org");
  EXPECT_EQ(cache.back().key, "domain:d5.example.org");
  EXPECT_EQ(cache.back().expires_at, kNow + 86'400'000);

  // A new key in a full cache evicts the oldest, d0, so d1 moves to the front.
  ai_profile_put(cache, "domain:new", DomainProfile{"new", std::nullopt}, "cat-1", kNow);
  ASSERT_EQ(cache.size(), 2048u);
  EXPECT_EQ(cache.front().key, "domain:d1.example.org");
  EXPECT_EQ(cache.back().key, "domain:new");
}

TEST(ProfileCacheTest, PruneKeepsNewest2048) {
  FakeCatalog catalog;
  catalog.domains.clear();
  std::vector<CachedProfile> cache;
  // Each domain is also listed in the catalogue without a category, as in its profile, so the
  // prune finds them all valid and only the limit of 2,048 removes d0.
  for (int i = 0; i < 2049; ++i) {
    cache.push_back(Domain(i));
    catalog.domains["d" + std::to_string(i) + ".example.org"] = std::nullopt;
  }
  ai_profiles_prune(cache, catalog, kNow, {});
  ASSERT_EQ(cache.size(), 2048u);
  EXPECT_EQ(cache.front().key, "domain:d1.example.org");
  // A second prune has nothing left to drop, so the size stays the same.
  ai_profiles_prune(cache, catalog, kNow, {});
  EXPECT_EQ(cache.size(), 2048u);
  // An expired one in the middle goes; the others keep their order.
  cache[10].expires_at = kNow;
  // With d1 in front, index 10 holds d11; once it is gone, d12 moves into its place.
  ai_profiles_prune(cache, catalog, kNow, {});
  ASSERT_EQ(cache.size(), 2047u);
  EXPECT_EQ(cache[10].key, "domain:d12.example.org");
}

TEST(ProfileCacheTest, CategoryLookupSeparatesMajorVersions) {
  FakeCatalog catalog;
  std::vector<CachedProfile> cache;
  // The three entries differ only in their major version, so each lookup below must find its own.
  ai_profile_put(cache, "app:b:t:1", ApplicationProfile{"b", "t", 1, "one"}, "cat-1", kNow);
  ai_profile_put(cache, "app:b:t:2", ApplicationProfile{"b", "t", 2, "two"}, "cat-1", kNow);
  ai_profile_put(cache, "app:b:t:unknown", ApplicationProfile{"b", "t", std::nullopt, "none"},
                 "cat-1", kNow);
  auto identity = [](std::optional<std::string> version) {
    core::ApplicationIdentity id;
    id.bundle_id = "b";
    id.team_identifier = "t";
    id.version = std::move(version);
    id.signing_status = core::SigningStatus::kTrusted;
    return id;
  };
  EXPECT_EQ(ai_profile_application_category(cache, identity("1.5"), "cat-1"), "one");
  EXPECT_EQ(ai_profile_application_category(cache, identity("2"), "cat-1"), "two");
  // "beta" and a missing version both have no major version, so both find the entry stored without
  // one.
  EXPECT_EQ(ai_profile_application_category(cache, identity("beta"), "cat-1"), "none");
  EXPECT_EQ(ai_profile_application_category(cache, identity(std::nullopt), "cat-1"), "none");
  // Neither an unlisted major version nor another catalogue version falls back to a near match.
  EXPECT_EQ(ai_profile_application_category(cache, identity("3"), "cat-1"), std::nullopt);
  EXPECT_EQ(ai_profile_application_category(cache, identity("1"), "cat-2"), std::nullopt);
  auto untrusted = identity("1");
  // The identifiers and the version still match "one"; the signing status alone stops the lookup.
  untrusted.signing_status = core::SigningStatus::kInvalid;
  EXPECT_EQ(ai_profile_application_category(cache, untrusted, "cat-1"), std::nullopt);

  ai_profile_remove_key(cache, "app:b:t:2");
  // The middle entry is gone and the last has moved up to index 1, so the order is kept.
  ASSERT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache[1].key, "app:b:t:unknown");
  ai_profiles_clear(cache);
  EXPECT_TRUE(cache.empty());
}

}  // namespace
}  // namespace velk::ai
