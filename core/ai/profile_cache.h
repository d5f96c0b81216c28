#pragma once

// The profile cache: what the public catalogue vouched for about a well-known signed
// application (its category) or a public registrable domain (its purpose), learned while
// preparing requests and kept for one day and one catalogue version. Oldest first, unique
// keys, at most 2,048 entries. A profile stays only while the catalogue still says the same
// under the user's current always-mask terms.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai/case_catalog.h"
#include "core/ai/profile.h"

namespace velk::core {
struct ApplicationIdentity;  // flow_record.h
struct NetworkFlow;
}  // namespace velk::core

namespace velk::ai {

inline constexpr size_t kMaxProfiles = 2048;
inline constexpr int64_t kProfileLifetimeMs = 86'400'000;

// What the cache asks of the public catalogue.
class ProfileCatalog {
 public:
  virtual ~ProfileCatalog() = default;
  virtual std::string_view version() const = 0;
  // The public label of the application with these identifiers under the terms, if any.
  virtual std::optional<std::string> public_app_label(std::string_view bundle_id,
                                                      std::string_view team_id,
                                                      const MaskTerms& terms) const = 0;
  // The category of the catalogue's application with exactly these identifiers; nothing
  // when the catalogue lists none.
  virtual std::optional<std::string> app_category(std::string_view bundle_id,
                                                  std::string_view team_id) const = 0;
  // The public registrable domain of a host under the terms, if any.
  virtual std::optional<std::string> public_domain_for(std::string_view host,
                                                       const MaskTerms& terms) const = 0;
  // The catalogue's category of a domain, if any.
  virtual std::optional<std::string> domain_category(std::string_view domain) const = 0;
};

// `now` plus a day, held at the largest time instead of overflowing.
int64_t ai_profile_expiry(int64_t now);

// Stores one entry at the newest end: any entry with the same key goes first, then the
// oldest when 2,048 remain.
void ai_profile_put(std::vector<CachedProfile>& cache, std::string key, Profile profile,
                    std::string_view catalog_version, int64_t now);

// True while the profile's catalogue version is the current one, `now` is before its expiry
// and the catalogue still agrees with it under the terms.
bool ai_profile_is_valid(const CachedProfile& profile, const ProfileCatalog& catalog, int64_t now,
                         const MaskTerms& terms);

// Drops the profiles that are no longer valid, then the oldest beyond 2,048.
void ai_profiles_prune(std::vector<CachedProfile>& cache, const ProfileCatalog& catalog,
                       int64_t now, const MaskTerms& terms);

// The refresh of one preparation: prune, then learn from each connection in order.
void ai_profile_lookup_or_build(std::vector<CachedProfile>& cache,
                                const std::vector<core::NetworkFlow>& flows,
                                const ProfileCatalog& catalog, const MaskTerms& terms, int64_t now);

// The category of the cached application profile that matches a trusted identity with both
// identifiers and the same major version (both none counts as the same).
std::optional<std::string> ai_profile_application_category(
    const std::vector<CachedProfile>& cache, const core::ApplicationIdentity& identity,
    std::string_view catalog_version);

// Removes every entry with this key, keeping the order of the rest.
void ai_profile_remove_key(std::vector<CachedProfile>& cache, std::string_view key);

inline void ai_profiles_clear(std::vector<CachedProfile>& cache) { cache.clear(); }

}  // namespace velk::ai
