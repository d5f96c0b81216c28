#pragma once

// Facts about a running process read from /proc: path, name, pid, parent, user and group
// ids and start time. Stands in for the process table (sysctl, proc_pidpath, proc_name);
// the token that names one process instance is in process_token.h.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velk::platform {

struct ProcessFacts {
  int32_t pid = 0;
  int32_t ppid = 0;
  std::string name;                 // the kernel's command name (at most 15 bytes)
  std::optional<std::string> path;  // the executable, without a " (deleted)" ending
  uint32_t real_uid = 0, effective_uid = 0;
  uint32_t real_gid = 0, effective_gid = 0;
  uint32_t audit_uid = UINT32_MAX;  // the login uid; UINT32_MAX when unset
  int32_t session = 0;
  uint64_t start_time_ticks = 0;   // clock ticks after boot
  int64_t start_time_unix_ms = 0;  // from the boot time and the ticks; second-grained boot time
};

// The facts of `pid`, read through one handle on its /proc folder, so that files of another
// process that takes the pid meanwhile are never mixed in. Nothing when it does not exist or
// cannot be read. The path is missing when the executable link cannot be read (another
// user's process without privilege, kernel threads).
std::optional<ProcessFacts> read_process_facts(int32_t pid,
                                               const std::filesystem::path& proc_root = "/proc");

// The process ids under `proc_root`, ascending.
std::vector<int32_t> list_process_ids(const std::filesystem::path& proc_root = "/proc");

// `link` without the " (deleted)" that the kernel appends to a removed executable.
std::string without_deleted_suffix(std::string link);

}  // namespace velk::platform
