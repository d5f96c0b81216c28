#pragma once

// Parsers of the text the system tools print (Gatekeeper and FileVault status, device
// management enrolment, the per-process traffic table) and of address texts from the network
// configuration. Pure functions over the tools' C-locale output; on Linux the collectors feed
// them the equivalent sources, and the tests feed them the macOS tools' output as fixtures.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk::platform {

enum class HostControlState { kEnabled, kDisabled, kUnknown };

// One row of the traffic table.
struct NettopProcessCounters {
  uint32_t process_id = 0;
  uint64_t bytes_received = 0;  // the bytes_in column
  uint64_t bytes_sent = 0;      // the bytes_out column
  bool operator==(const NettopProcessCounters&) const = default;
};

// Output of "spctl --status".
HostControlState gatekeeper_state(std::string_view output, int32_t exit_status);
// Output of "fdesetup status".
HostControlState file_vault_state(std::string_view output, int32_t exit_status);
// Output of "profiles status -type enrollment": enrolled or not; nothing when unknown.
std::optional<bool> mdm_enrollment(std::string_view output, int32_t exit_status);
// The comma-separated table of "nettop ... -J bytes_in,bytes_out": the rows in order; an empty
// list when the header ends the output; nothing when there is no usable header.
std::optional<std::vector<NettopProcessCounters>> nettop_counters(std::string_view output);
// A router or DNS server address text, trimmed and without a "%zone", as written; nothing
// when it is not an IPv4 or IPv6 address.
std::optional<std::string> normalized_ip_address(std::string_view text);

}  // namespace velk::platform
