/*
 * Settles where the filter listens and which application it admits, from an option or else from
 * the install it runs in. A non-empty option wins and is returned as given. The bundle is looked
 * up from the running program's own path, and the lookup gives nothing as soon as one step fails.
 */
#include "network-filter/service_socket.h"

#include "platform/bundle/bundle.h"
#include "platform/identity/peer_trust.h"
#include "platform/identity/programs.h"

namespace velk::network_filter {

std::string ServiceSocketPath(const std::string& socket_option,
                              const velk::platform::Bundle* bundle) {
  if (!socket_option.empty()) return socket_option;
  if (!bundle) return {};
  auto name = bundle->info_string({"NetworkExtension", "NEMachServiceName"});
  // A relative name is treated like a missing key: the result is empty.
  if (!name || !name->starts_with('/')) return {};
  return *name;
}

std::vector<std::string> TrustedApplicationPaths(const std::string& app_option,
                                                 const std::string& own_executable) {
  if (!app_option.empty()) return {app_option};
  if (own_executable.empty()) return {};
  // The path is not normalised: /usr/libexec/velk/velk-network-filter gives
  // /usr/libexec/velk/../../bin/velk.
  return {velk::platform::identity::application_beside(own_executable)};
}

std::optional<velk::platform::Bundle> OwnFilterBundle() {
  auto exe = velk::platform::own_executable();
  if (!exe) return std::nullopt;
  auto share = velk::platform::share_dir_for_executable(*exe);
  if (!share) return std::nullopt;
  return velk::platform::find_bundle(*share, velk::platform::identity::kIdentifierNetworkFilter);
}

}  // namespace velk::network_filter
