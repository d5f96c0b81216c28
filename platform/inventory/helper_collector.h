#pragma once

// The inventory helper's three collections: launch items, listening sockets and system
// extensions, each returned as one host inventory whose section is set even when the
// collection failed (its status and detail say why).

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/command/command_runner.h"
#include "platform/inspect/executable_inspector.h"
#include "platform/inventory/netstat_listing.h"
#include "platform/netlink/socket_record.h"
#include "velk/v1/observation.pb.h"

namespace velk::inventory {

using platform::inspect::ExecutableInspector;

struct UserAccount {
  std::string name;
  std::string home;
  // The user's primary group; unknown: the home is read with the overflow group alone.
  gid_t gid = static_cast<gid_t>(-1);
};

struct HelperCollectorOptions {
  // Prefix of every launch place ("" on a live system).
  std::string root;
  std::string proc_root = "/proc";
  // The password-database entry of a user; nothing when there is none or it has no home.
  std::function<std::optional<UserAccount>(uid_t)> lookup_user;
  // Runs a system tool (the platform's command runner unless a test gives another).
  std::function<std::optional<platform::CommandResult>(
      const std::string&, const std::vector<std::string>&, double, uint64_t)>
      run_command;
  // The listening sockets of one transport; nothing when the kernel cannot be asked.
  std::function<std::optional<std::vector<NetstatListeningSocket>>(
      NetstatListeningSocket::Transport)>
      listening_sockets;
  std::shared_ptr<platform::identity::CodeIdentityResolver> resolver;
};

// The password database (getpwuid_r).
std::optional<UserAccount> password_entry(uid_t uid);

// The listening sockets of a transport from the kernel's socket tables with their owners:
// TCP sockets in LISTEN, UDP sockets without a peer, local port not 0.
std::optional<std::vector<NetstatListeningSocket>> sock_diag_listening_sockets(
    NetstatListeningSocket::Transport transport, const std::string& proc_root = "/proc");

// The rows a socket dump gives, with owners; sockets nobody holds (any more) are left out.
std::vector<NetstatListeningSocket> listening_rows(
    const std::vector<platform::netlink::SocketRecord>& sockets,
    NetstatListeningSocket::Transport transport,
    const std::unordered_map<uint64_t, int32_t>& owners);

class HelperInventoryCollector {
 public:
  explicit HelperInventoryCollector(HelperCollectorOptions options = {});

  // The launch items of the user `uid` (the peer that asked) and of the machine.
  velk::v1::HostInventory launch_items(uid_t uid);
  velk::v1::HostInventory listening_sockets();
  velk::v1::HostInventory system_extensions();

  ExecutableInspector& inspector() { return inspector_; }

 private:
  HelperCollectorOptions options_;
  ExecutableInspector inspector_;
};

}  // namespace velk::inventory
