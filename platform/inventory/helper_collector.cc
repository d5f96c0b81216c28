/*
 * Builds the three sections of a host inventory, each from its own source: launch places on disk,
 * the kernel's socket tables, and the output of a system tool. A source that fails gives an
 * unavailable section with a reason, never an empty list that looks complete. Launch items can
 * also be partial, when some places or files could not be read. The collector reaches the system
 * through replaceable functions in its options, and one inspector, whose caches outlive a request,
 * judges the programs of both launch items and sockets.
 */
#include "platform/inventory/helper_collector.h"

#include <netinet/in.h>
#include <pwd.h>
#include <unistd.h>

#include <map>

#include "platform/inventory/launch_item_scan.h"
#include "platform/inventory/system_extension_listing.h"
#include "platform/inventory/user_file_rights.h"
#include "platform/netlink/inet_diag.h"
#include "platform/netlink/sock_diag_socket.h"
#include "platform/parsers/inventory_result.h"
#include "platform/process/process_facts.h"
#include "platform/process/socket_owners.h"

namespace velk::inventory {
namespace {

using velk::v1::HostInventory;
using Transport = NetstatListeningSocket::Transport;

constexpr double kToolTimeoutSeconds = 15;
constexpr uint64_t kToolOutputLimit = 4'194'304;
// State numbers as the kernel reports them. UDP has no listening state: a socket without a peer is
// reported as closed, 7.
constexpr uint32_t kTcpListen = 10;
constexpr uint32_t kTcpClose = 7;

// There is no default branch, so the return at the end serves both kOther and a value outside the
// listed ones.
velk::v1::SystemExtensionState extension_state(SystemExtensionActivation activation) {
  switch (activation) {
    case SystemExtensionActivation::kEnabled:
      return velk::v1::SYSTEM_EXTENSION_STATE_ENABLED;
    case SystemExtensionActivation::kDisabled:
      return velk::v1::SYSTEM_EXTENSION_STATE_DISABLED;
    case SystemExtensionActivation::kWaitingForUser:
      return velk::v1::SYSTEM_EXTENSION_STATE_WAITING_FOR_USER;
    case SystemExtensionActivation::kOther:
      break;
  }
  return velk::v1::SYSTEM_EXTENSION_STATE_OTHER;
}

}  // namespace

// The strings of the entry point into the local buffer, so they are copied into the account before
// it goes. An entry too large for the 16,384 bytes counts as no entry.
std::optional<UserAccount> password_entry(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* result = nullptr;
  // Both tests are needed: for an unknown user getpwuid_r may return 0 and only leave the result
  // null.
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr) {
    return std::nullopt;
  }
  if (entry.pw_dir == nullptr || entry.pw_dir[0] == '\0') return std::nullopt;
  return UserAccount{entry.pw_name != nullptr ? entry.pw_name : "", entry.pw_dir, entry.pw_gid};
}

// Filters and converts without asking the system, so it can be fed hand-made records. The order of
// the dump is kept.
std::vector<NetstatListeningSocket> listening_rows(
    const std::vector<platform::netlink::SocketRecord>& sockets, Transport transport,
    const std::unordered_map<uint64_t, int32_t>& owners) {
  std::vector<NetstatListeningSocket> rows;
  for (const platform::netlink::SocketRecord& s : sockets) {
    // Port 0 means the socket is not bound to a port, so nothing can reach it.
    if (s.local_port == 0) continue;
    if (transport == Transport::kTcp && s.state != kTcpListen) continue;
    // A peer cannot be excluded by the state mask of the dump, hence the check of the remote port
    // here.
    if (transport == Transport::kUdp && (s.state != kTcpClose || s.remote_port != 0)) continue;
    // A socket whose owner we cannot see (held by a process in another namespace, passed
    // on and closed meanwhile) still listens: it is reported with process 0.
    auto owner = owners.find(s.inode);
    // An owner below 1 becomes 0 before the cast, which would otherwise turn -1 into
    // 4,294,967,295. The map entry is read only once it is known to exist.
    const uint32_t pid =
        owner == owners.end() || owner->second < 1 ? 0 : static_cast<uint32_t>(owner->second);
    std::string address = platform::netlink::address_text(s.family, s.local_address);
    if (address.empty()) continue;
    rows.push_back({transport, std::move(address), s.local_port, pid});
  }
  return rows;
}

std::optional<std::vector<NetstatListeningSocket>> sock_diag_listening_sockets(
    Transport transport, const std::string& proc_root) {
  const uint8_t protocol = transport == Transport::kTcp ? IPPROTO_TCP : IPPROTO_UDP;
  // Only the states that can listen: a busy machine's TIME_WAIT and established sockets are
  // never walked.
  const uint32_t states = transport == Transport::kTcp ? (1u << kTcpListen) : (1u << kTcpClose);
  // One bit per state: 1 << 10 asks for listening TCP sockets, 1 << 7 for closed UDP ones. A
  // failed dump is passed on as nothing, which the collector tells apart from an empty list.
  std::optional<std::vector<platform::netlink::SocketRecord>> sockets =
      platform::netlink::dump_sockets(protocol, states);
  if (!sockets) return std::nullopt;
  return listening_rows(*sockets, transport, platform::socket_owners(proc_root));
}

// The inspector is built from the options already moved into the member, so options_ must stay
// declared before inspector_.
HelperInventoryCollector::HelperInventoryCollector(HelperCollectorOptions options)
    : options_(std::move(options)), inspector_(options_.resolver) {
  if (!options_.lookup_user) options_.lookup_user = password_entry;
  if (!options_.run_command) options_.run_command = platform::run_command;
  if (!options_.listening_sockets) {
    // Copied into the function rather than reached through this, so the function stays valid
    // wherever the options are moved or copied.
    const std::string proc_root = options_.proc_root;
    options_.listening_sockets = [proc_root](Transport transport) {
      return sock_diag_listening_sockets(transport, proc_root);
    };
  }
}

// Three outcomes: complete, partial when something was unreadable but the rest is kept, and
// unavailable when the home is unknown or a scan fails as a whole.
HostInventory HelperInventoryCollector::launch_items(uid_t uid) {
  std::optional<UserAccount> user = options_.lookup_user(uid);
  if (!user || user->home.empty()) {
    return platform::unavailable_inventory(velk::v1::LaunchItemInventory(),
                                           "home_directory_unknown");
  }
  // The user's home is read with the user's rights; the crontab, which only root may reach
  // in cron's spool, as root but only when it is the user's own file; the machine's places
  // as root.
  std::vector<LaunchPlace> home_places, places;
  for (LaunchPlace& place : user_launch_places(options_.root, user->home, user->name)) {
    if (place.source == LaunchSource::kCrontabFile) {
      place.owner = uid;
      places.push_back(std::move(place));
    } else {
      home_places.push_back(std::move(place));
    }
  }
  for (auto& list :
       {global_agent_launch_places(options_.root), daemon_launch_places(options_.root)}) {
    places.insert(places.end(), list.begin(), list.end());
  }
  std::optional<LaunchScan> scan;
  {
    constexpr gid_t kOverflowGroup = 65534;
    // An unknown group is held as -1, which the system calls that set group ids take as "leave
    // unchanged"; it is replaced so that the current group is not kept by accident.
    const gid_t gid = user->gid != static_cast<gid_t>(-1) ? user->gid : kOverflowGroup;
    const std::vector<gid_t> groups = user->gid != static_cast<gid_t>(-1)
                                          ? groups_of_user(user->name, gid)
                                          : std::vector<gid_t>{gid};
    // The surrounding block bounds the user's rights: this object must end before the machine's
    // places are scanned below.
    UserFileRights as_user(uid, gid, groups);
    if (as_user.active()) {
      scan = scan_launch_places(home_places, inspector_);
    } else {
      // Reading as root would show the user what they may not read: leave the home out.
      scan = LaunchScan{};
      // Counts each home place as unreadable, so the answer becomes partial and does not pass for
      // an empty home.
      scan->unreadable = static_cast<uint32_t>(home_places.size());
    }
  }
  // Skipped when the home scan failed, since both halves are needed: either failure ends in an
  // unavailable section, dropping the items of the other.
  std::optional<LaunchScan> machine = scan ? scan_launch_places(places, inspector_) : std::nullopt;
  if (machine) {
    scan->items.insert(scan->items.end(), std::make_move_iterator(machine->items.begin()),
                       std::make_move_iterator(machine->items.end()));
    scan->unreadable += machine->unreadable;
  } else {
    scan.reset();
  }
  if (!scan) {
    return platform::unavailable_inventory(velk::v1::LaunchItemInventory(), "directory_unreadable");
  }
  velk::v1::LaunchItemInventory section;
  for (velk::v1::LaunchItem& item : scan->items) *section.add_items() = std::move(item);
  // A single unreadable place or file is enough for partial, and the items that were read still go
  // out with it.
  if (scan->unreadable > 0) {
    return platform::partial_inventory(std::move(section), "launch_item_unreadable");
  }
  HostInventory inventory;
  inventory.set_status(velk::v1::INVENTORY_STATUS_COMPLETE);
  *inventory.mutable_launch_items() = std::move(section);
  return inventory;
}

HostInventory HelperInventoryCollector::listening_sockets() {
  std::vector<NetstatListeningSocket> rows;
  // Both transports must answer. If UDP fails after TCP succeeded, the TCP rows are dropped,
  // because half a list could be taken for the whole.
  for (Transport transport : {Transport::kTcp, Transport::kUdp}) {
    std::optional<std::vector<NetstatListeningSocket>> part = options_.listening_sockets(transport);
    if (!part) {
      return platform::unavailable_inventory(velk::v1::ListeningSocketInventory(),
                                             "netstat_failed");
    }
    rows.insert(rows.end(), part->begin(), part->end());
  }
  // Each process is looked up once per request, a failed look-up included.
  std::map<uint32_t, std::optional<std::string>> paths;
  HostInventory inventory;
  inventory.set_status(velk::v1::INVENTORY_STATUS_COMPLETE);
  velk::v1::ListeningSocketInventory* section = inventory.mutable_listening_sockets();
  for (const NetstatListeningSocket& row : rows) {
    auto it = paths.find(row.process_id);
    if (it == paths.end()) {
      std::optional<std::string> path;
      // Process 0 stands for an unknown owner, and a number above INT32_MAX would not survive the
      // cast. Both are remembered with no path, and their sockets are still reported.
      if (row.process_id > 0 && row.process_id <= INT32_MAX) {
        if (auto facts = platform::read_process_facts(static_cast<int32_t>(row.process_id),
                                                      options_.proc_root)) {
          path = facts->path;
        }
      }
      it = paths.emplace(row.process_id, std::move(path)).first;
    }
    velk::v1::ListeningSocket* socket = section->add_sockets();
    socket->set_process_id(row.process_id);
    socket->set_transport_protocol(row.transport == Transport::kTcp
                                       ? velk::v1::TRANSPORT_PROTOCOL_TCP
                                       : velk::v1::TRANSPORT_PROTOCOL_UDP);
    socket->set_local_address(row.local_address);
    socket->set_local_port(row.local_port);
    // Without a path the executable field stays unset. Several sockets of one program cost one
    // judgement, since the inspector caches its facts.
    if (it->second) *socket->mutable_executable() = inspector_.executableFacts(*it->second);
  }
  return inventory;
}

HostInventory HelperInventoryCollector::system_extensions() {
  // Bounded in time and output, 15 seconds and 4,194,304 bytes, so a tool that hangs or floods
  // cannot hold up the request.
  std::optional<platform::CommandResult> run = options_.run_command(
      "/usr/bin/systemextensionsctl", {"list"}, kToolTimeoutSeconds, kToolOutputLimit);
  if (!run || run->exit_status != 0) {
    return platform::unavailable_inventory(velk::v1::SystemExtensionInventory(),
                                           "systemextensionsctl_failed");
  }
  // Kept apart from the failure above: the tool ran and exited with 0, but its text did not have
  // the expected form, and the detail says so.
  std::optional<std::vector<SystemExtensionRow>> rows =
      SystemExtensionRow::parse(run->output, run->exit_status);
  if (!rows) {
    return platform::unavailable_inventory(velk::v1::SystemExtensionInventory(),
                                           "systemextensionsctl_output_unparsable");
  }
  HostInventory inventory;
  inventory.set_status(velk::v1::INVENTORY_STATUS_COMPLETE);
  velk::v1::SystemExtensionInventory* section = inventory.mutable_system_extensions();
  for (const SystemExtensionRow& row : *rows) {
    velk::v1::SystemExtension* extension = section->add_extensions();
    extension->set_identifier(row.identifier);
    // Left unset when the row has none, so a reader can tell a missing team from an empty one.
    if (row.team_identifier) extension->set_team_identifier(*row.team_identifier);
    extension->set_state(extension_state(row.activation));
  }
  return inventory;
}

}  // namespace velk::inventory
