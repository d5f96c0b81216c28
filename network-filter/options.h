#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velk::network_filter {

// The settings of velk-network-filter, from its command line.
struct FilterOptions {
  std::string state_folder = "/var/lib/velk/network-filter";
  std::string socket_path;     // empty: the bundle's NEMachServiceName
  std::string app_executable;  // the application's program; empty: none is recognised
  std::string cgroup_root;     // empty: found in /proc/self/mountinfo
  // Where the kernel hooks' links and maps are pinned, so blocking outlives the process.
  std::string pin_dir = "/sys/fs/bpf/velk";
  bool bpf = true;
  std::int64_t poll_interval_ms = 250;
};

struct ParsedOptions {
  std::optional<FilterOptions> options;  // nothing on an error or for --help
  std::string message;                   // the error or the usage text
};

// Accepts --state-dir=PATH, --socket=PATH, --app=PATH, --cgroup=PATH, --pin-dir=PATH, --no-bpf and
// --poll-interval-ms=N (10 to 60000).
ParsedOptions ParseFilterOptions(const std::vector<std::string>& arguments);

}  // namespace velk::network_filter
