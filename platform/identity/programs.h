#pragma once

// The names of our three programs that the others and the system address them by: the code
// identifier (also each program's log subsystem and bundle identifier) and the socket a root
// program serves when nothing names another. Spelled here once; the systemd units and the
// bundles' property lists are templates that spell the sockets again for the service manager.

#include <string_view>

namespace velk::platform::identity {

inline constexpr std::string_view kIdentifierApp = "org.velk";
inline constexpr std::string_view kIdentifierNetworkFilter = "org.velk.network-filter";
inline constexpr std::string_view kIdentifierInventoryHelper = "org.velk.inventory-helper";

inline constexpr std::string_view kNetworkFilterSocket = "/run/velk/network-filter.sock";
inline constexpr std::string_view kInventoryHelperSocket = "/run/velk/inventory-helper.sock";

}  // namespace velk::platform::identity
