#pragma once

// The names of our three programs that the others and the system address them by: the code
// identifier (also each program's log subsystem and bundle identifier) and the socket a root
// program serves when nothing names another. Spelled here once: the build reads this file to
// fill the systemd units, the bundles' property lists and the signature manifest, so each
// definition stays on one line of the form `inline constexpr std::string_view kName = "…";`.

#include <string_view>

namespace velk::platform::identity {

inline constexpr std::string_view kIdentifierApp = "org.velk";
inline constexpr std::string_view kIdentifierNetworkFilter = "org.velk.network-filter";
inline constexpr std::string_view kIdentifierInventoryHelper = "org.velk.inventory-helper";

inline constexpr std::string_view kNetworkFilterSocket = "/run/velk/network-filter.sock";
inline constexpr std::string_view kInventoryHelperSocket = "/run/velk/inventory-helper.sock";

}  // namespace velk::platform::identity
