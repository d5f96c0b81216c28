/*
 * Builds the provider's services from where the running program lies on disk. The share folder is
 * found once and captured by the bundle lookup, which is already called here so that the
 * activator's socket path comes from that bundle. One shared identity resolver then serves the
 * connector, the peer requirement and the identity system.
 */
#include "app/collection/default_dependencies.h"

#include "platform/identity/code_identity.h"
#include "platform/identity/peer_requirement.h"

namespace velk::app::collection {
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> own_share_dir() {
  std::optional<fs::path> exe = platform::own_executable();
  if (!exe) return std::nullopt;
  return platform::share_dir_for_executable(*exe);
}

}  // namespace

ProviderDependencies defaultProviderDependencies(platform::Executor& main) {
  ProviderDependencies deps;
  deps.main = &main;
  std::optional<fs::path> share = own_share_dir();
  deps.extensionBundle = [share]() -> std::optional<platform::Bundle> {
    if (!share) return std::nullopt;
    return platform::find_bundle(*share, kFilterBundleIdentifier);
  };

  FilterServiceOptions service;
  // Without a bundle or this key the socket path stays empty, and the activator's system check
  // treats an empty path as not listening.
  if (std::optional<platform::Bundle> bundle = deps.extensionBundle()) {
    service.socket_path =
        bundle->info_string({"NetworkExtension", "NEMachServiceName"}).value_or("");
  }
  std::optional<fs::path> exe = platform::own_executable();
  const bool installed = exe && platform::is_installed_executable(*exe, platform::install_prefix());
  // An installed program leaves `staged_program` empty, which sends the activator to the systemd
  // unit. If the executable is unknown, `share` is empty too and no stage path is built.
  if (!installed && share) {
    // <stage>/share/velk -> <stage>/libexec/velk/velk-network-filter
    service.staged_program =
        (share->parent_path().parent_path() / "libexec/velk/velk-network-filter").string();
    if (!service.socket_path.empty()) {
      service.staged_arguments = {"--socket=" + service.socket_path};
    }
  }
  deps.extensionManager = std::make_shared<FilterServiceActivator>(std::move(service));

  fs::path preferences = FileFilterPreferencesStore::default_path().value_or(
      fs::path("/nonexistent/velk/filter-preferences.json"));
  deps.preferences = std::make_shared<FileFilterPreferencesStore>(std::move(preferences));
  auto resolver = platform::identity::CodeIdentityResolver::shared();
  deps.connector = std::make_shared<IpcExtensionConnector>(resolver);
  deps.peerRequirement = [resolver](std::string_view identifier) {
    return platform::identity::peer_code_signing_requirement(identifier, *resolver);
  };
  deps.identitySystem = std::make_shared<LinuxIdentitySystem>(resolver);
  return deps;
}

}  // namespace velk::app::collection
