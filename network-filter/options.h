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
  bool bpf = true;
  std::int64_t poll_interval_ms = 250;
};

struct ParsedOptions {
  std::optional<FilterOptions> options;  // nothing on an error or for --help
  std::string message;                   // the error or the usage text
};

// Accepts --state-dir=PATH, --socket=PATH, --app=PATH, --cgroup=PATH, --no-bpf and
// --poll-interval-ms=N (10 to 60000).
ParsedOptions ParseFilterOptions(const std::vector<std::string>& arguments);

}  // namespace velk::network_filter
