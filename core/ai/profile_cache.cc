/*
 * Maintains a vector of profiles, owned by the caller, with the oldest at the front and the newest
 * at the back. A refresh first prunes what has expired or what the catalogue no longer backs, then
 * walks the flows and stores a new profile for each application or domain that qualifies. Storing
 * removes the old entry of the same key before it appends, which keeps keys unique and orders
 * entries by when they were last stored. The lookup reads the vector without changing it.
 */
#include "core/ai/profile_cache.h"

#include <algorithm>
#include <limits>

#include "core/base/saturating.h"
#include "core/records/flow_record.h"

namespace velk::ai {
namespace {

void keep_newest(std::vector<CachedProfile>& cache, size_t limit) {
  // The sizes are unsigned, so the subtraction below is only valid when the cache is over the
  // limit.
  if (cache.size() > limit) {
    cache.erase(cache.begin(), cache.begin() + static_cast<ptrdiff_t>(cache.size() - limit));
  }
}

}  // namespace

int64_t ai_profile_expiry(int64_t now) { return saturating_add(now, kProfileLifetimeMs); }

void ai_profile_put(std::vector<CachedProfile>& cache, std::string key, Profile profile,
                    std::string_view catalog_version, int64_t now) {
  // Removing the same key first matters in a full cache: 2,048 entries become 2,047, the next line
  // evicts nothing, and a renewed entry costs no other entry its place.
  ai_profile_remove_key(cache, key);
  // Trims to 2,047 so that the append ends at 2,048 at most.
  if (cache.size() >= kMaxProfiles) keep_newest(cache, kMaxProfiles - 1);
  cache.push_back(CachedProfile{std::move(key), std::string(catalog_version),
                                ai_profile_expiry(now), std::move(profile)});
}

bool ai_profile_is_valid(const CachedProfile& profile, const ProfileCatalog& catalog, int64_t now,
                         const MaskTerms& terms) {
  if (profile.catalog_version != catalog.version()) return false;
  // The expiry itself is already too late: a profile is valid up to one millisecond before it.
  if (!(now < profile.expires_at)) return false;
  if (const auto* app = std::get_if<ApplicationProfile>(&profile.profile)) {
    // The label's text is not used; its absence means that the catalogue does not vouch for the
    // application under the current terms.
    if (!catalog.public_app_label(app->bundle, app->team, terms)) return false;
    const std::optional<std::string> category = catalog.app_category(app->bundle, app->team);
    return category && *category == app->category;
  }
  const auto& domain = std::get<DomainProfile>(profile.profile);
  const std::optional<std::string> public_domain =
      catalog.public_domain_for(domain.registrable_domain, terms);
  // The stored domain must map to itself; a host that maps to some other registrable domain is not
  // a valid profile.
  if (!public_domain || *public_domain != domain.registrable_domain) return false;
  // Compares two optionals: none on both sides agrees, while a purpose that appears, changes or
  // goes away makes the profile invalid.
  return catalog.domain_category(domain.registrable_domain) == domain.purpose;
}

void ai_profiles_prune(std::vector<CachedProfile>& cache, const ProfileCatalog& catalog,
                       int64_t now, const MaskTerms& terms) {
  // Invalid entries go before the size limit is applied, so they cannot push out valid ones.
  std::erase_if(
      cache, [&](const CachedProfile& p) { return !ai_profile_is_valid(p, catalog, now, terms); });
  keep_newest(cache, kMaxProfiles);
}

void ai_profile_lookup_or_build(std::vector<CachedProfile>& cache,
                                const std::vector<core::NetworkFlow>& flows,
                                const ProfileCatalog& catalog, const MaskTerms& terms,
                                int64_t now) {
  ai_profiles_prune(cache, catalog, now, terms);
  for (const core::NetworkFlow& flow : flows) {
    const auto& app = flow.application;
    if (app && app->signing_status == core::SigningStatus::kTrusted && app->bundle_id &&
        app->team_identifier &&
        catalog.public_app_label(*app->bundle_id, *app->team_identifier, terms)) {
      // The label above depends on the mask terms but the category does not, so both are asked; an
      // application without a category is not stored.
      std::optional<std::string> category =
          catalog.app_category(*app->bundle_id, *app->team_identifier);
      if (category) {
        const std::optional<uint32_t> major = ai_profile_major_version(app->version);
        std::string key = "app:" + *app->bundle_id + ":" + *app->team_identifier + ":" +
                          (major ? std::to_string(*major) : std::string("unknown"));
        ai_profile_put(
            cache, std::move(key),
            ApplicationProfile{*app->bundle_id, *app->team_identifier, major, std::move(*category)},
            catalog.version(), now);
      }
    }
    // Independent of the application part, so one flow can store two profiles.
    if (flow.destination.hostname) {
      std::optional<std::string> domain =
          catalog.public_domain_for(*flow.destination.hostname, terms);
      if (domain) {
        std::optional<std::string> purpose = catalog.domain_category(*domain);
        // The key and the purpose are both taken from the domain before it is moved into the
        // profile.
        std::string key = "domain:" + *domain;
        ai_profile_put(cache, std::move(key), DomainProfile{std::move(*domain), std::move(purpose)},
                       catalog.version(), now);
      }
    }
  }
}

// Matches on the profile's fields, not on the key text, and does not check the expiry; expired
// entries are dropped by the prune at the start of a refresh.
std::optional<std::string> ai_profile_application_category(
    const std::vector<CachedProfile>& cache, const core::ApplicationIdentity& identity,
    std::string_view catalog_version) {
  if (identity.signing_status != core::SigningStatus::kTrusted || !identity.bundle_id ||
      !identity.team_identifier) {
    return std::nullopt;
  }
  const std::optional<uint32_t> major = ai_profile_major_version(identity.version);
  for (const CachedProfile& cached : cache) {
    if (cached.catalog_version != catalog_version) continue;
    const auto* app = std::get_if<ApplicationProfile>(&cached.profile);
    if (app != nullptr && app->bundle == *identity.bundle_id &&
        app->team == *identity.team_identifier && app->major_version == major) {
      return app->category;
    }
  }
  return std::nullopt;
}

// The key must not be a view into an entry of this cache, because erasing shifts the entries while
// the comparison still reads the key.
void ai_profile_remove_key(std::vector<CachedProfile>& cache, std::string_view key) {
  std::erase_if(cache, [&](const CachedProfile& p) { return p.key == key; });
}

}  // namespace velk::ai
