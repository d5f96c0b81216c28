/*
 * Gathers facts about the host into HostInventory messages, one section per collecting method, and
 * stamps each with a status saying how far it can be relied on. The constructor fills in the
 * sources it needs where the options leave them empty, so the methods call through options_
 * without checking. A process list is fetched first and then passed in, which lets process and
 * traffic records be built from the same snapshot. A source that fails becomes an unavailable,
 * denied or partial inventory. One flag, set when traffic reading is denied, carries over between
 * calls and stops later readings.
 */
#include "app/inventory/host_inventory_collector.h"

#include <netinet/in.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "app/inventory/network_configuration.h"
#include "platform/inventory/helper_collector.h"
#include "platform/inventory/launch_item_scan.h"
#include "platform/inventory/linux_launch_sources.h"
#include "platform/netlink/sock_diag_socket.h"
#include "platform/parsers/inventory_result.h"
#include "platform/parsers/text_lines.h"
#include "platform/process/process_facts.h"
#include "platform/process/socket_owners.h"

namespace velk::inventory {
namespace {

using platform::HostControlState;
using velk::v1::HostInventory;

// Budget for one tool run. The posture collector runs three tools one after another, so its
// budgets add up to 3 × 15 = 45 seconds.
constexpr double kToolTimeoutSeconds = 15;
// This is 4 × 1024 × 1024 bytes written out.
constexpr uint64_t kToolOutputLimit = 4'194'304;
// Bounds each routing table and resolv.conf. The figure equals the tool limit above, but the two
// are separate and can change independently.
constexpr uint64_t kMaxConfigBytes = 4 * 1024 * 1024;

// Last step of each fully successful collection. Clearing the detail leaves the field absent
// rather than empty, so has_status_detail() is false on a complete inventory.
HostInventory complete(HostInventory inventory) {
  inventory.set_status(velk::v1::INVENTORY_STATUS_COMPLETE);
  inventory.clear_status_detail();
  return inventory;
}

// The switch has no default, which lets the compiler warn when a new state is added. Unknown and
// any value outside the enumerators share the final return.
velk::v1::SecurityControlState control_state(HostControlState state) {
  switch (state) {
    case HostControlState::kEnabled:
      return velk::v1::SECURITY_CONTROL_STATE_ENABLED;
    case HostControlState::kDisabled:
      return velk::v1::SECURITY_CONTROL_STATE_DISABLED;
    case HostControlState::kUnknown:
      break;
  }
  return velk::v1::SECURITY_CONTROL_STATE_UNKNOWN;
}

// A desktop entry's program as a path: absolute as written, a bare name looked up in the
// usual program folders under `root`.
std::optional<std::string> resolve_program(const std::string& root, const std::string& program) {
  // With root "/tmp/r", "/usr/bin/b" becomes "/tmp/r/usr/bin/b". Whether the file exists is not
  // checked on this branch, unlike for a bare name.
  if (program.starts_with("/")) return root + program;
  // A relative path such as "bin/tool" depends on a working directory that is not known here, so
  // it is left unresolved.
  if (program.find('/') != std::string::npos) return std::nullopt;
  // The first hit wins, so a program in /usr/local/bin hides one of the same name in /usr/bin.
  // access() tests with the real user ID, not the effective one.
  for (const char* folder : {"/usr/local/bin", "/usr/bin", "/bin", "/usr/games"}) {
    const std::string candidate = root + folder + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

}  // namespace

// Joins two snapshots by socket inode: the kernel's TCP sockets with their counters, and the
// process owning each inode. Failure here is kFailed and never kDenied, so this source cannot
// trigger the permanent stop in process_traffic_inventory. UDP traffic is not counted.
TrafficReading socket_traffic(const std::string& proc_root) {
  TrafficReading reading;
  // TIME_WAIT and half-open requests belong to no process, so they are never asked for: a busy
  // machine holds tens of thousands of them.
  constexpr uint32_t kTimeWait = 6, kSynReceived = 3, kNewSynReceived = 12;
  // Bit n of the mask stands for TCP state n. Leaving out bits 6, 3 and 12 gives ~0x1048, which is
  // 0xFFFFEFB7.
  constexpr uint32_t kOwnedStates =
      ~((1u << kTimeWait) | (1u << kSynReceived) | (1u << kNewSynReceived));
  std::optional<std::vector<platform::netlink::SocketRecord>> sockets =
      platform::netlink::dump_sockets(IPPROTO_TCP, kOwnedStates);
  if (!sockets) {
    reading.failure = TrafficFailure::kFailed;
    return reading;
  }
  // Owners are read after the sockets, so a socket closed in between finds no owner and is dropped
  // below.
  const std::unordered_map<uint64_t, int32_t> owners = platform::socket_owners(proc_root);
  // An ordered map, so the rows come out by ascending process id.
  std::map<int32_t, platform::NettopProcessCounters> per_process;
  for (const platform::netlink::SocketRecord& s : *sockets) {
    auto owner = owners.find(s.inode);
    // The owner test keeps ids below 1 away from the unsigned cast, where -1 would turn into
    // 4294967295. A socket without a sent counter is skipped, while a missing received counter
    // merely counts as 0.
    if (owner == owners.end() || owner->second < 1 || !s.bytes_sent) continue;
    platform::NettopProcessCounters& row = per_process[owner->second];
    row.process_id = static_cast<uint32_t>(owner->second);
    const uint64_t in = s.bytes_received.value_or(0);
    const uint64_t out = *s.bytes_sent;
    // The sum saturates instead of wrapping. If the row stands 10 below UINT64_MAX and 25 more
    // arrive, 25 > 10 selects UINT64_MAX; plain addition would give 14.
    row.bytes_received =
        in > UINT64_MAX - row.bytes_received ? UINT64_MAX : row.bytes_received + in;
    row.bytes_sent = out > UINT64_MAX - row.bytes_sent ? UINT64_MAX : row.bytes_sent + out;
  }
  // The table is set even when no socket qualified. An empty table means a complete reading
  // without traffic, while an absent one is reported as unparsable.
  reading.rows.emplace();
  for (auto& [pid, row] : per_process) reading.rows->push_back(row);
  return reading;
}

// The match is exact, full stop included, so "enabled (Custom Configuration)." stays unknown. A
// nonzero exit status discards the text, whatever it says.
HostControlState system_integrity_protection_state(std::string_view output, int32_t exit_status) {
  if (exit_status != 0) return HostControlState::kUnknown;
  std::optional<std::string> value =
      platform::value_after_prefix("System Integrity Protection status:", output);
  if (!value) return HostControlState::kUnknown;
  if (*value == "enabled.") return HostControlState::kEnabled;
  if (*value == "disabled.") return HostControlState::kDisabled;
  return HostControlState::kUnknown;
}

// inspector_ takes its resolver from options_, not from the moved-from parameter. This relies on
// options_ being declared before inspector_ in the class, since members are built in declaration
// order.
HostInventoryCollector::HostInventoryCollector(CollectorOptions options)
    : options_(std::move(options)), inspector_(options_.resolver) {
  if (!options_.home) {
    // The account is looked up at each call, not once at construction, and by the real user ID.
    options_.home = []() -> std::optional<std::string> {
      std::optional<UserAccount> user = password_entry(getuid());
      if (!user) return std::nullopt;
      return user->home;
    };
  }
  if (!options_.run_command) options_.run_command = platform::run_command;
  if (!options_.traffic) {
    // Copied into the function so that it holds no pointer to this collector or its options.
    const std::string proc_root = options_.proc_root;
    options_.traffic = [proc_root] { return socket_traffic(proc_root); };
  }
  if (!options_.processes) {
    const std::string proc_root = options_.proc_root;
    options_.processes = [proc_root] { return inventory::list_processes(proc_root); };
  }
}

std::optional<std::vector<HostProcess>> HostInventoryCollector::list_processes() {
  return options_.processes();
}

// Shared by the process and traffic inventories, so a process is judged the same way in both. Both
// call it only for a process that has a path.
velk::v1::ExecutableFacts HostInventoryCollector::running_executable_facts(const HostProcess& p) {
  // The process is judged by the file it runs, which its path may no longer name.
  const std::string link =
      platform::executable_link_of(static_cast<int32_t>(p.process_id), options_.proc_root);
  return inspector_.runningExecutableFacts(link, p.path.value_or(std::string()));
}

// An absent list and an empty one differ: the first gives an unavailable inventory, the second a
// complete one with no records.
HostInventory HostInventoryCollector::process_inventory(
    const std::optional<std::vector<HostProcess>>& processes) {
  if (!processes) {
    return platform::unavailable_inventory(velk::v1::ProcessInventory(), "sysctl_kern_proc_failed");
  }
  HostInventory inventory;
  velk::v1::ProcessInventory* section = inventory.mutable_processes();
  for (const HostProcess& p : *processes) {
    velk::v1::ProcessRecord* record = section->add_processes();
    record->set_process_id(p.process_id);
    // Set even when it is 0, so that a parent id of 0 can be told from a field that was never
    // filled.
    record->set_parent_process_id(p.parent_process_id);
    record->set_effective_user_id(p.effective_user_id);
    record->set_real_user_id(p.real_user_id);
    record->set_name(p.name);
    record->set_start_unix_ms(p.start_unix_ms);
    // Linux programs have no bundle, so no bundle identifier is ever set.
    if (p.path) *record->mutable_executable() = running_executable_facts(p);
  }
  return complete(std::move(inventory));
}

// Joins traffic rows to the given process list by process id. The checks run from a remembered
// denial, to a missing list, to the reading itself, so the source is not read when its result
// could not be used.
HostInventory HostInventoryCollector::process_traffic_inventory(
    const std::optional<std::vector<HostProcess>>& processes) {
  // This comes before the list check, so after a denial even a missing list is reported as
  // permission denied.
  if (process_traffic_denied_) {
    return platform::permission_denied_inventory(velk::v1::ProcessTrafficInventory(),
                                                 "app_sandbox");
  }
  if (!processes) {
    return platform::unavailable_inventory(velk::v1::ProcessTrafficInventory(),
                                           "sysctl_kern_proc_failed");
  }
  TrafficReading reading = options_.traffic();
  if (reading.failure == TrafficFailure::kDenied) {
    // Nothing in this class resets the flag, so access granted later is noticed only by a new
    // collector.
    process_traffic_denied_ = true;
    return platform::permission_denied_inventory(velk::v1::ProcessTrafficInventory(),
                                                 "app_sandbox");
  }
  if (reading.failure) {
    return platform::unavailable_inventory(velk::v1::ProcessTrafficInventory(), "nettop_failed");
  }
  // Neither a failure nor a table: the source answered, but with nothing usable.
  if (!reading.rows) {
    return platform::unavailable_inventory(velk::v1::ProcessTrafficInventory(),
                                           "nettop_output_unparsable");
  }
  // The map points into the caller's list, which must stay unchanged for the length of this call.
  std::map<uint32_t, const HostProcess*> by_pid;
  for (const HostProcess& p : *processes) by_pid.emplace(p.process_id, &p);  // first wins
  HostInventory inventory;
  velk::v1::ProcessTrafficInventory* section = inventory.mutable_process_traffic();
  for (const platform::NettopProcessCounters& row : *reading.rows) {
    auto it = by_pid.find(row.process_id);
    // The process started or ended between the two snapshots. Without a list entry its start time
    // is unknown, so the row is dropped and the status stays complete.
    if (it == by_pid.end()) continue;
    velk::v1::ProcessTraffic* traffic = section->add_processes();
    traffic->set_process_id(row.process_id);
    // Process ids are reused, so the start time is what tells two processes with the same id
    // apart.
    traffic->set_process_start_unix_ms(it->second->start_unix_ms);
    traffic->set_bytes_received(row.bytes_received);
    traffic->set_bytes_sent(row.bytes_sent);
    if (it->second->path) *traffic->mutable_executable() = running_executable_facts(*it->second);
  }
  return complete(std::move(inventory));
}

// Reads both routing tables before judging, since either one is enough. A readable table without a
// default route still gives a complete inventory, just without an interface or router.
HostInventory HostInventoryCollector::network_configuration_inventory() {
  std::optional<std::string> route =
      read_bounded_file(options_.proc_root + "/net/route", kMaxConfigBytes);
  std::optional<std::string> route6 =
      read_bounded_file(options_.proc_root + "/net/ipv6_route", kMaxConfigBytes);
  if (!route && !route6) {
    // No routing table to read is the Linux form of a configuration store that cannot be
    // opened.
    return platform::unavailable_inventory(velk::v1::NetworkConfiguration(),
                                           "scdynamicstore_unavailable");
  }
  HostInventory inventory;
  velk::v1::NetworkConfiguration* section = inventory.mutable_network_configuration();
  std::optional<DefaultRoute> best = route ? ipv4_default_route(*route) : std::nullopt;
  // IPv4 takes precedence. The IPv6 table decides when the IPv4 one is unreadable or holds no
  // default route.
  if (!best && route6) best = ipv6_default_route(*route6);
  if (best) {
    // Interface and router are filled independently, because a default route can lead out of an
    // interface without naming a gateway.
    if (!best->interface_name.empty()) section->set_primary_interface(best->interface_name);
    if (best->router) section->set_router(*best->router);
  }
  // A missing resolv.conf leaves the server list empty and does not lower the status.
  if (auto resolv = read_bounded_file(options_.root + "/etc/resolv.conf", kMaxConfigBytes)) {
    for (std::string& server : resolv_conf_servers(*resolv)) section->add_dns_servers(server);
  }
  section->set_proxy_auto_config_enabled(false);
  return complete(std::move(inventory));
}

// Agents are placed before daemons and scanned in one pass. If the scan yields nothing the whole
// section is unavailable; otherwise it is partial at best, because users' own launch items are not
// among the places.
HostInventory HostInventoryCollector::global_launch_item_inventory() {
  std::vector<LaunchPlace> places = global_agent_launch_places(options_.root);
  std::vector<LaunchPlace> daemons = daemon_launch_places(options_.root);
  places.insert(places.end(), daemons.begin(), daemons.end());
  std::optional<LaunchScan> scan = scan_launch_places(places, inspector_);
  if (!scan) {
    return platform::unavailable_inventory(velk::v1::LaunchItemInventory(), "directory_unreadable");
  }
  velk::v1::LaunchItemInventory section;
  for (velk::v1::LaunchItem& item : scan->items) *section.add_items() = std::move(item);
  return platform::partial_inventory(std::move(section), "user_launch_agents_sandboxed");
}

// Entries of a subfolder appear at the subfolder's own position in the sorted order, for example
// a.desktop, kde/c.desktop, z.desktop.
std::optional<std::vector<std::string>> HostInventoryCollector::desktop_entries(
    const std::string& folder) {
  std::optional<std::vector<std::string>> names = sorted_directory_entries(folder);
  if (!names) return std::nullopt;
  std::vector<std::string> out;
  for (const std::string& name : *names) {
    if (name.starts_with(".")) continue;
    const std::string path = folder + "/" + name;
    if (name.ends_with(".desktop")) {
      out.push_back(path);
      continue;
    }
    // Plain files and subfolders that cannot be listed are passed over, so a bad subfolder does
    // not fail the whole listing.
    if (directory_state(path) != DirectoryState::kListable) continue;
    std::optional<std::vector<std::string>> sub = sorted_directory_entries(path);
    if (!sub) continue;
    for (const std::string& sub_name : *sub) {
      if (sub_name.ends_with(".desktop")) out.push_back(path + "/" + sub_name);
    }
  }
  return out;
}

// Collects paths from three groups of folders, then parses them in one loop. The first system
// folder is required, the two extra ones are optional, and a refused user folder turns the result
// partial. Equal file names in different folders are kept as separate applications.
HostInventory HostInventoryCollector::application_inventory() {
  const std::string& root = options_.root;
  std::optional<std::vector<std::string>> entries =
      desktop_entries(root + "/usr/share/applications");
  if (!entries) {
    return platform::unavailable_inventory(velk::v1::ApplicationInventory(),
                                           "directory_unreadable");
  }
  // These folders may well be absent, so a failed listing here leaves the status alone.
  for (const char* extra :
       {"/usr/local/share/applications", "/var/lib/flatpak/exports/share/applications"}) {
    std::optional<std::vector<std::string>> more = desktop_entries(root + extra);
    if (more) entries->insert(entries->end(), more->begin(), more->end());
  }
  bool complete_listing = true;
  if (std::optional<std::string> home = options_.home()) {
    for (const char* user_folder :
         {"/.local/share/applications", "/.local/share/flatpak/exports/share/applications"}) {
      // The home folder is placed under root too: "/tmp/r" with "/home/alice" gives
      // "/tmp/r/home/alice/.local/share/applications".
      const std::string folder = root + *home + user_folder;
      switch (directory_state(folder)) {
        case DirectoryState::kListable: {
          std::optional<std::vector<std::string>> more = desktop_entries(folder);
          if (more) entries->insert(entries->end(), more->begin(), more->end());
          break;
        }
        // A folder that does not exist hides nothing, so the listing still counts as complete. One
        // that exists but refuses to be listed might.
        case DirectoryState::kMissing:
          break;
        case DirectoryState::kRefused:
          complete_listing = false;
          break;
      }
    }
  } else {
    complete_listing = false;
  }

  velk::v1::ApplicationInventory section;
  for (const std::string& path : *entries) {
    std::optional<std::string> text = read_bounded_file(path, kMaxLaunchFileBytes);
    if (!text) continue;
    const IniSections entry = parse_ini(*text, false);
    auto group = entry.find("Desktop Entry");
    if (group == entry.end()) continue;
    // The last assignment of a key wins. A missing key and a key without values both give nothing.
    auto value = [&](const char* key) -> std::optional<std::string> {
      auto it = group->second.find(key);
      if (it == group->second.end() || it->second.empty()) return std::nullopt;
      return it->second.back();
    };
    // An entry without a Type is taken as an application, so this drops only those that state
    // another type, such as Link.
    if (value("Type").value_or("Application") != "Application") continue;
    if (value("Hidden").value_or("false") == "true") continue;  // a deleted entry
    velk::v1::InstalledApplication* app = section.add_applications();
    app->set_bundle_path(path);
    const std::string name = path.substr(path.rfind('/') + 1);
    // The suffix ".desktop" has 8 characters, so "b.desktop" leaves "b". The subtraction cannot go
    // below zero, because desktop_entries returns only names with that ending.
    app->set_bundle_id(name.substr(0, name.size() - 8));
    std::optional<std::string> program;
    if (auto exec = value("Exec")) program = command_program(*exec, false);
    if (program) {
      // An application whose program cannot be found or judged stays listed, just without a
      // signature.
      if (auto file = resolve_program(root, *program)) {
        if (auto signature = inspector_.codeSignature(*file)) {
          *app->mutable_signature() = std::move(*signature);
        }
      }
    }
  }
  if (!complete_listing) {
    return platform::partial_inventory(std::move(section), "user_applications_sandboxed");
  }
  HostInventory inventory;
  *inventory.mutable_applications() = std::move(section);
  return complete(std::move(inventory));
}

// Runs one tool per control and adds a record for each, even when its state is unknown. The number
// of unknown states picks the status: 0 is complete, 1 or 2 partial, 3 unavailable.
HostInventory HostInventoryCollector::security_posture_inventory() {
  struct PostureCommand {
    velk::v1::SecurityControlKind kind;
    const char* tool;
    const char* argument;
  };
  // The order here is both the order of the runs and the order of the controls in the message.
  static constexpr PostureCommand kCommands[] = {
      {velk::v1::SECURITY_CONTROL_KIND_SYSTEM_INTEGRITY_PROTECTION, "/usr/bin/csrutil", "status"},
      {velk::v1::SECURITY_CONTROL_KIND_GATEKEEPER, "/usr/sbin/spctl", "--status"},
      {velk::v1::SECURITY_CONTROL_KIND_FILEVAULT, "/usr/bin/fdesetup", "status"},
  };
  velk::v1::SecurityPosture posture;
  int unknown = 0;
  for (const PostureCommand& command : kCommands) {
    std::optional<platform::CommandResult> run = options_.run_command(
        command.tool, {command.argument}, kToolTimeoutSeconds, kToolOutputLimit);
    // A tool that could not be run leaves this value in place and so counts as unknown.
    HostControlState state = HostControlState::kUnknown;
    if (run) {
      switch (command.kind) {
        case velk::v1::SECURITY_CONTROL_KIND_SYSTEM_INTEGRITY_PROTECTION:
          state = system_integrity_protection_state(run->output, run->exit_status);
          break;
        case velk::v1::SECURITY_CONTROL_KIND_GATEKEEPER:
          state = platform::gatekeeper_state(run->output, run->exit_status);
          break;
        // FileVault has no case of its own, so a further command added to the table would be read
        // as FileVault unless it gets one.
        default:
          // Only "on" is believed: an "off" reading may come from a volume still converting.
          state = platform::file_vault_state(run->output, run->exit_status) ==
                          HostControlState::kEnabled
                      ? HostControlState::kEnabled
                      : HostControlState::kUnknown;
          break;
      }
    }
    velk::v1::SecurityControl* control = posture.add_controls();
    control->set_kind(command.kind);
    control->set_state(control_state(state));
    if (state == HostControlState::kUnknown) ++unknown;
  }
  // The 3 is the length of kCommands and has to change with it. The gathered controls are dropped
  // and an empty section is returned.
  if (unknown == 3) {
    return platform::unavailable_inventory(velk::v1::SecurityPosture(), "posture_commands_failed");
  }
  if (unknown > 0) return platform::partial_inventory(std::move(posture), "controls_unknown");
  HostInventory inventory;
  *inventory.mutable_security_posture() = std::move(posture);
  return complete(std::move(inventory));
}

// A clear "not enrolled" is an answer and is reported as false; only a missing or unreadable
// answer makes the section unavailable. Success is partial at best, since profile identifiers are
// not gathered.
HostInventory HostInventoryCollector::device_management_inventory() {
  std::optional<platform::CommandResult> run =
      options_.run_command("/usr/bin/profiles", {"status", "-type", "enrollment"},
                           kToolTimeoutSeconds, kToolOutputLimit);
  std::optional<bool> enrolled =
      run ? platform::mdm_enrollment(run->output, run->exit_status) : std::nullopt;
  if (!enrolled) {
    return platform::unavailable_inventory(velk::v1::DeviceManagement(), "profiles_status_failed");
  }
  velk::v1::DeviceManagement section;
  section.set_mdm_enrolled(*enrolled);
  return platform::partial_inventory(std::move(section), "profile_identifiers_not_collected");
}

}  // namespace velk::inventory
