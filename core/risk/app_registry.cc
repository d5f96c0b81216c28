/*
 * Derives the key that groups sightings of one application and merges what those sightings say
 * about it. Resolving works on its own copy of the identity: it settles the key first, then either
 * stores the descriptive attributes as a new entry or exchanges them with the entry already there.
 * The entry map is the only state, and the two parallel attribute lists drive the copying in both
 * directions.
 */
#include "core/risk/app_registry.h"

#include <utility>

#include "core/risk/windows_app_id.h"

namespace velk::risk {
namespace {

// The seven attributes that describe a program rather than one process of it, in one list so
// that caching and filling can never disagree on which they are.
constexpr std::optional<std::string> core::ApplicationIdentity::*kIdentityAttributes[] = {
    &core::ApplicationIdentity::display_name,    &core::ApplicationIdentity::bundle_id,
    &core::ApplicationIdentity::executable_path, &core::ApplicationIdentity::signing_identifier,
    &core::ApplicationIdentity::team_identifier, &core::ApplicationIdentity::binary_identifier,
    &core::ApplicationIdentity::version,
};
// Index i must name the same attribute in both lists. All the members have one type, so a swapped
// pair would still compile; the assertion below compares only the lengths.
constexpr std::optional<std::string> CachedApplication::*kCachedAttributes[] = {
    &CachedApplication::display_name,    &CachedApplication::bundle_id,
    &CachedApplication::executable_path, &CachedApplication::signing_identifier,
    &CachedApplication::team_identifier, &CachedApplication::binary_identifier,
    &CachedApplication::version,
};
static_assert(std::size(kIdentityAttributes) == std::size(kCachedAttributes));

}  // namespace

std::string application_stable_key(const core::ApplicationIdentity& identity) {
  const auto& family = identity.windows_package_family_name;
  const auto& user_model_id = identity.windows_app_user_model_id;
  // A pair that fails to parse is passed over, not an error: with binary identifier `b` the key
  // becomes `binary:b`.
  if (family && user_model_id && windows_app_id_parse(*family, *user_model_id)) {
    return "windows-app:" + *user_model_id;
  }
  if (identity.binary_identifier) return "binary:" + *identity.binary_identifier;
  if (identity.team_identifier && identity.signing_identifier) {
    return "signed:" + *identity.team_identifier + ":" + *identity.signing_identifier;
  }
  if (identity.bundle_id) return "bundle:" + *identity.bundle_id;
  if (identity.executable_path) return "path:" + *identity.executable_path;
  if (identity.process_instance_id) return "process:" + *identity.process_instance_id;
  if (identity.process_id) return "pid:" + std::to_string(*identity.process_id);
  return std::string(kUnknownApplicationKey);
}

// The pointer survives later insertions, because unordered_map keeps its elements in place, but
// not a clear.
const CachedApplication* ApplicationRegistry::find(std::string_view key) const {
  const auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

core::ApplicationIdentity app_registry_resolve(ApplicationRegistry& registry,
                                               core::ApplicationIdentity identity) {
  // The key comes from the attributes as they arrived, before any filling. A sighting with only a
  // bundle identifier stays under `bundle:` even if its entry knows a binary identifier.
  if (identity.stable_id.empty()) identity.stable_id = application_stable_key(identity);

  auto it = registry.entries_.find(std::string_view(identity.stable_id));
  if (it == registry.entries_.end()) {
    CachedApplication entry;
    for (size_t i = 0; i < std::size(kIdentityAttributes); ++i) {
      entry.*kCachedAttributes[i] = identity.*kIdentityAttributes[i];
    }
    registry.entries_.emplace(identity.stable_id, std::move(entry));
    return identity;
  }

  CachedApplication& entry = it->second;
  for (size_t i = 0; i < std::size(kIdentityAttributes); ++i) {
    std::optional<std::string>& incoming = identity.*kIdentityAttributes[i];
    std::optional<std::string>& cached = entry.*kCachedAttributes[i];
    // Presence decides, not content: a present but empty string also replaces the cached value.
    if (incoming) {
      cached = incoming;
    } else {
      incoming = cached;
    }
  }
  return identity;
}

void app_registry_clear(ApplicationRegistry& registry) { registry.entries_.clear(); }

}  // namespace velk::risk
