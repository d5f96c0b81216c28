#pragma once

// The in-application collectors of host inventory: processes, per-process traffic and the
// network configuration (fast tick), and the launch-item fallback, applications, security
// posture and device management (slow tick). Each returns one host inventory whose section
// is its own and whose status and detail say how complete it is; none ever throws.
//
// Linux sources: /proc for processes, the kernel's socket tables for traffic, the routing
// tables and resolv.conf for the configuration, systemd units, autostart entries and
// crontabs for launch items, desktop entries for applications. The posture and
// device-management tools do not exist here, so those sections report their "failed"
// statuses.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/inventory/host_process.h"
#include "platform/command/command_runner.h"
#include "platform/inspect/executable_inspector.h"
#include "platform/parsers/tool_output.h"
#include "velk/v1/observation.pb.h"

namespace velk::inventory {

using platform::inspect::ExecutableInspector;

using CommandRunner = std::function<std::optional<platform::CommandResult>(
    const std::string&, const std::vector<std::string>&, double, uint64_t)>;

// What the traffic collector reports of a traffic source that could not be read.
enum class TrafficFailure { kFailed, kDenied };
struct TrafficReading {
  std::optional<std::vector<platform::NettopProcessCounters>> rows;  // nothing: no table
  std::optional<TrafficFailure> failure;
};

struct CollectorOptions {
  std::string root;  // prefix of every file and folder read ("" on a live system)
  std::string proc_root = "/proc";
  // The user's home folder; nothing when it is unknown.
  std::function<std::optional<std::string>()> home;
  CommandRunner run_command;
  // The per-process byte counters; the kernel's socket tables unless a test gives another.
  std::function<TrafficReading()> traffic;
  std::function<std::optional<std::vector<HostProcess>>()> processes;
  std::shared_ptr<platform::identity::CodeIdentityResolver> resolver;
};

// Byte counters per process from the kernel's TCP sockets (sockets summed per owner).
TrafficReading socket_traffic(const std::string& proc_root = "/proc");

platform::HostControlState system_integrity_protection_state(std::string_view output,
                                                             int32_t exit_status);

class HostInventoryCollector {
 public:
  explicit HostInventoryCollector(CollectorOptions options = {});
  virtual ~HostInventoryCollector() = default;

  virtual std::optional<std::vector<HostProcess>> list_processes();
  virtual velk::v1::HostInventory process_inventory(
      const std::optional<std::vector<HostProcess>>& processes);
  virtual velk::v1::HostInventory process_traffic_inventory(
      const std::optional<std::vector<HostProcess>>& processes);
  virtual velk::v1::HostInventory network_configuration_inventory();

  virtual velk::v1::HostInventory global_launch_item_inventory();
  virtual velk::v1::HostInventory application_inventory();
  virtual velk::v1::HostInventory security_posture_inventory();
  virtual velk::v1::HostInventory device_management_inventory();

  // The desktop entries of a folder and of its direct subfolders, in sorted order; nothing
  // when the folder itself cannot be listed.
  static std::optional<std::vector<std::string>> desktop_entries(const std::string& folder);

  bool process_traffic_denied() const { return process_traffic_denied_; }

 private:
  velk::v1::ExecutableFacts running_executable_facts(const HostProcess& p);

  CollectorOptions options_;
  ExecutableInspector inspector_;
  bool process_traffic_denied_ = false;
};

}  // namespace velk::inventory
