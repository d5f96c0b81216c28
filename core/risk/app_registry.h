#pragma once

// Stable application keys and the application registry. Flows, findings, blocks and the
// application's screens group by the key, so one program must get the same key whichever
// collector reported it and whichever of its attributes that collector happened to know.
// The registry remembers the descriptive attributes last seen for each key and fills them
// into later sightings that lack them; facts about one process or one signature check are
// never taken from it.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/records/flow_record.h"

namespace velk::risk {

inline constexpr std::string_view kUnknownApplicationKey = "unknown-application";

// The key of an identity: the first form that applies of "windows-app:" (a user model id
// whose pair passes windows_app_id_parse), "binary:", "signed:" (team identifier, ":",
// signing identifier), "bundle:", "path:", "process:", "pid:" (decimal), else
// "unknown-application". Attributes are used exactly as they stand, without escaping.
// Pure; ignores the identity's own `stable_id`.
std::string application_stable_key(const core::ApplicationIdentity& identity);

// The descriptive attributes of one program, as last reported.
struct CachedApplication {
  std::optional<std::string> display_name;
  std::optional<std::string> bundle_id;
  std::optional<std::string> executable_path;
  std::optional<std::string> signing_identifier;
  std::optional<std::string> team_identifier;
  std::optional<std::string> binary_identifier;
  std::optional<std::string> version;

  friend bool operator==(const CachedApplication&, const CachedApplication&) = default;
};

// One entry per application key. No size limit of its own: the engine empties and refills
// it from the remaining flows whenever it prunes them. Single-threaded, like the engine.
class ApplicationRegistry {
 public:
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // The cached attributes of a key, or null.
  const CachedApplication* find(std::string_view key) const;

 private:
  friend core::ApplicationIdentity app_registry_resolve(ApplicationRegistry&,
                                                        core::ApplicationIdentity);
  friend void app_registry_clear(ApplicationRegistry&);

  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
  };
  std::unordered_map<std::string, CachedApplication, KeyHash, std::equal_to<>> entries_;
};

// Gives the identity its key when `stable_id` is empty (a key the collector supplied is
// kept), records its descriptive attributes under the key (a present one replaces the cached
// value, an absent one never erases it) and returns the identity with each descriptive
// attribute it lacks filled from the entry. Every other field of the result is the incoming
// identity's.
core::ApplicationIdentity app_registry_resolve(ApplicationRegistry& registry,
                                               core::ApplicationIdentity identity);

// Removes every entry.
void app_registry_clear(ApplicationRegistry& registry);

}  // namespace velk::risk
