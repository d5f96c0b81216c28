#pragma once

#include <optional>
#include <string>

namespace velk::platform {
class Bundle;
}  // namespace velk::platform

namespace velk::network_filter {

inline constexpr char kFilterBundleIdentifier[] = "org.velk.network-filter";

// Where the filter listens for the application: the --socket option when given, else the
// filter bundle's NetworkExtension / NEMachServiceName, which the application reads too, so
// both sides name the same socket. That value must be an absolute path. Empty when neither
// gives one (the listener then reports the missing name).
std::string ServiceSocketPath(const std::string& socket_option,
                              const velk::platform::Bundle* bundle);

// The filter's own bundle, found under the share/velk/ folder beside the running program.
std::optional<velk::platform::Bundle> OwnFilterBundle();

}  // namespace velk::network_filter
