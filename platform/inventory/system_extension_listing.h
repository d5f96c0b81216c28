#pragma once

// The reader of the system-extension listing ("systemextensionsctl list"): one row per
// extension with its bundle identifier, team and activation state, checked against the total
// the listing announces. No Linux program prints this listing; the reader is kept for
// listings of the machines whose records we share, and the collector reports the tool's
// absence honestly.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk::inventory {

enum class SystemExtensionActivation { kEnabled, kDisabled, kWaitingForUser, kOther };

SystemExtensionActivation system_extension_activation(std::string_view state_text);

// `text` without white space at both ends, or nothing when that leaves it empty.
std::optional<std::string> trimmed_non_empty(std::string_view text);

struct SystemExtensionRow {
  std::string identifier;
  std::optional<std::string> team_identifier;
  SystemExtensionActivation activation = SystemExtensionActivation::kOther;

  bool operator==(const SystemExtensionRow&) const = default;

  // The rows of a listing; nothing for a non-zero exit status or a listing not in the
  // expected form (also when the rows do not add up to the announced total).
  static std::optional<std::vector<SystemExtensionRow>> parse(std::string_view output,
                                                              int32_t exit_status);
};

}  // namespace velk::inventory
