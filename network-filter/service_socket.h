#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velk::platform {
class Bundle;
}  // namespace velk::platform

namespace velk::network_filter {

// Where the filter listens for the application: the --socket option when given, else the
// filter bundle's NetworkExtension / NEMachServiceName, which the application reads too, so
// both sides name the same socket. That value must be an absolute path. Empty when neither
// gives one (the listener then reports the missing name).
std::string ServiceSocketPath(const std::string& socket_option,
                              const velk::platform::Bundle* bundle);

// The application programs whose peers the filter admits: the --app option when given, else
// bin/velk of the install the filter itself runs from (`own_executable`).
std::vector<std::string> TrustedApplicationPaths(const std::string& app_option,
                                                 const std::string& own_executable);

// The filter's own bundle, found under the share/velk/ folder beside the running program.
std::optional<velk::platform::Bundle> OwnFilterBundle();

}  // namespace velk::network_filter
