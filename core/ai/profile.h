#pragma once

// Cached profiles: what the profile cache knows about an application (its category) or a
// domain (its purpose), built from one catalogue version. The case builder reads them to
// give an entity its `app_category` or `domain_category`.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velk::core {
struct ApplicationIdentity;  // flow_record.h
}  // namespace velk::core

namespace velk::ai {

struct ApplicationProfile {
  std::string bundle;
  std::string team;
  std::optional<uint32_t> major_version;
  std::string category;

  friend bool operator==(const ApplicationProfile&, const ApplicationProfile&) = default;
};

struct DomainProfile {
  std::string registrable_domain;
  std::optional<std::string> purpose;

  friend bool operator==(const DomainProfile&, const DomainProfile&) = default;
};

using Profile = std::variant<ApplicationProfile, DomainProfile>;

struct CachedProfile {
  std::string key;
  std::string catalog_version;
  int64_t expires_at = 0;
  Profile profile;

  friend bool operator==(const CachedProfile&, const CachedProfile&) = default;
};

// The major version of a version text: the part before the first full stop (the whole text
// when there is none) must be 1 to 6 ASCII digits, and its decimal value is the major
// version ("14.2.1" gives 14). Anything else (no text, an empty part, seven or more digits,
// a letter: "14a.1", "v2") is none, which a profile key writes as "unknown". The profile
// cache keys and the case builder's category lookup both use this one rule.
std::optional<uint32_t> ai_profile_major_version(const std::optional<std::string>& version);

// The category of the first application profile of this catalogue version with the
// identity's bundle and team identifiers and the same major version (both absent counts
// as the same); nothing unless the identity is trusted and has both identifiers.
std::optional<std::string> profile_key_matches(const std::vector<CachedProfile>& profiles,
                                               const core::ApplicationIdentity& identity,
                                               std::string_view catalog_version);

// The purpose of the first domain profile of this catalogue version for the domain that
// has one.
std::optional<std::string> profile_domain_purpose(const std::vector<CachedProfile>& profiles,
                                                  std::string_view registrable_domain,
                                                  std::string_view catalog_version);

}  // namespace velk::ai
