/*
 * Turns a version text into a major version, and searches a list of cached profiles for an
 * application's category or a domain's purpose. Both searches go from front to back, skip entries
 * of another catalogue version or of the other profile type, and stop at the first entry that
 * gives an answer. Neither looks at the expiry, so an entry counts for as long as it is in the
 * list passed in.
 */
#include "core/ai/profile.h"

#include "core/records/flow_record.h"

namespace velk::ai {

namespace {

// Six digits give at most 999,999, so the sum in the loop below cannot overflow 32 bits.
constexpr size_t kMaxMajorDigits = 6;

}  // namespace

std::optional<uint32_t> ai_profile_major_version(const std::optional<std::string>& version) {
  if (!version) return std::nullopt;
  const std::string_view text = *version;
  // Without a full stop, find gives npos and substr then takes the whole text.
  const std::string_view major = text.substr(0, text.find('.'));
  if (major.empty() || major.size() > kMaxMajorDigits) return std::nullopt;
  uint32_t value = 0;
  for (char c : major) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value;
}

std::optional<std::string> profile_key_matches(const std::vector<CachedProfile>& profiles,
                                               const core::ApplicationIdentity& identity,
                                               std::string_view catalog_version) {
  // This check also guards the dereferences of both identifiers in the loop.
  if (identity.signing_status != core::SigningStatus::kTrusted || !identity.bundle_id ||
      !identity.team_identifier) {
    return std::nullopt;
  }
  const std::optional<uint32_t> major = ai_profile_major_version(identity.version);
  for (const CachedProfile& cached : profiles) {
    if (cached.catalog_version != catalog_version) continue;
    const auto* app = std::get_if<ApplicationProfile>(&cached.profile);
    if (app == nullptr) continue;
    if (app->bundle == *identity.bundle_id && app->team == *identity.team_identifier &&
        app->major_version == major) {
      return app->category;
    }
  }
  return std::nullopt;
}

std::optional<std::string> profile_domain_purpose(const std::vector<CachedProfile>& profiles,
                                                  std::string_view registrable_domain,
                                                  std::string_view catalog_version) {
  for (const CachedProfile& cached : profiles) {
    if (cached.catalog_version != catalog_version) continue;
    const auto* domain = std::get_if<DomainProfile>(&cached.profile);
    if (domain == nullptr || domain->registrable_domain != registrable_domain) continue;
    // An entry without a purpose does not end the search; a later entry for the same domain may
    // still have one.
    if (domain->purpose) return domain->purpose;
  }
  return std::nullopt;
}

}  // namespace velk::ai
