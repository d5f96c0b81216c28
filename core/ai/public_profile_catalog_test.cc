/*
 * Runs the shipped catalogue's applications and domains one by one through the profile cache, with
 * `PublicProfileCatalog` as its view. Each entry becomes a minimal network flow, the cache learns
 * from it into a fresh vector, and the resulting key, category and validity are compared with the
 * catalogue. Entries that yield no profile are skipped, so a final count makes sure that something
 * was learned.
 */
#include "core/ai/public_profile_catalog.h"

#include <gtest/gtest.h>

#include "core/ai/endpoint.h"
#include "core/catalog/app_lookup.h"
#include "core/records/flow_record.h"

namespace velk::ai {
namespace {

constexpr int64_t kNow = 1'765'000'000'000;

// Only the application is filled in. Its identifiers come from the catalogue entry and its signing
// status is trusted.
core::NetworkFlow TrustedFlow(const catalog::PublicApp& app, std::string version) {
  core::NetworkFlow flow;
  core::ApplicationIdentity id;
  id.bundle_id = app.bundle_id;
  id.team_identifier = app.team_id;
  id.version = std::move(version);
  id.signing_status = core::SigningStatus::kTrusted;
  flow.application = id;
  return flow;
}

// The shipped catalogue through the profile cache: every public application is learned with
// the catalogue's category and stays valid; a mask term on its bundle id keeps it out.
TEST(PublicProfileCatalogTest, ShippedApplicationsBecomeValidProfiles) {
  const catalog::CatalogData* data = catalog::catalog_get();
  ASSERT_NE(data, nullptr);
  const PublicProfileCatalog view(*data);
  size_t learned = 0;
  for (const catalog::PublicApp& app : data->applications) {
    if (app.sensitive || app.team_id.empty()) continue;
    // The first application with these identifiers is the one the catalogue answers with.
    if (catalog::catalog_find_app(*data, app.bundle_id, app.team_id) != &app) continue;
    SCOPED_TRACE(app.bundle_id);
    std::vector<CachedProfile> cache;
    ai_profile_lookup_or_build(cache, {TrustedFlow(app, "3.1")}, view, {}, kNow);
    // Where the view has no public label even without mask terms, the cache must learn nothing.
    if (!view.public_app_label(app.bundle_id, app.team_id, {})) {
      EXPECT_TRUE(cache.empty());
      continue;
    }
    ASSERT_EQ(cache.size(), 1u);
    // The key ends in the major version alone: 3.1 gives 3.
    EXPECT_EQ(cache[0].key, "app:" + app.bundle_id + ":" + app.team_id + ":3");
    EXPECT_EQ(std::get<ApplicationProfile>(cache[0].profile).category,
              catalog::app_category_name(app.category));
    EXPECT_EQ(cache[0].catalog_version, data->version);
    EXPECT_TRUE(ai_profile_is_valid(cache[0], view, kNow, {}));
    // Masking the bundle id after the profile was learned must invalidate it, although catalogue
    // and time are unchanged.
    AiResult<MaskTerms> masked = ai_always_mask_terms({app.bundle_id});
    ASSERT_TRUE(masked.ok());
    EXPECT_FALSE(ai_profile_is_valid(cache[0], view, kNow, masked.value()));
    ++learned;
  }
  // The loop can skip entries, so without this it could pass having checked none.
  EXPECT_GT(learned, 0u);
}

TEST(PublicProfileCatalogTest, ShippedDomainsBecomeValidProfiles) {
  const catalog::CatalogData* data = catalog::catalog_get();
  ASSERT_NE(data, nullptr);
  const PublicProfileCatalog view(*data);
  size_t learned = 0;
  for (const std::string& domain : data->public_domains) {
    core::NetworkFlow flow;
    flow.destination.hostname = "api." + domain;
    std::vector<CachedProfile> cache;
    ai_profile_lookup_or_build(cache, {flow}, view, {}, kNow);
    if (cache.empty()) continue;
    SCOPED_TRACE(domain);
    const auto& profile = std::get<DomainProfile>(cache[0].profile);
    // The host was a subdomain, so the checks use the registrable domain the cache derived, not
    // the listed one.
    EXPECT_EQ(cache[0].key, "domain:" + profile.registrable_domain);
    EXPECT_EQ(profile.purpose, view.domain_category(profile.registrable_domain));
    EXPECT_TRUE(ai_profile_is_valid(cache[0], view, kNow, {}));
    ++learned;
  }
  EXPECT_GT(learned, 0u);
}

}  // namespace
}  // namespace velk::ai
