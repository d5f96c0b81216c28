#pragma once

// Facts about a running process read from /proc: path, name, pid, parent, user and group
// ids and start time. Stands in for the process table (sysctl, proc_pidpath, proc_name);
// the token that names one process instance is in process_token.h.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/process/process_token.h"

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

// The process ids under `proc_root`, ascending. `error` (may be null) gets why the listing
// could not be read whole (out of descriptors or memory, no such folder), and is cleared
// otherwise: the ids are then only those read before it failed.
std::vector<int32_t> list_process_ids(const std::filesystem::path& proc_root = "/proc",
                                      std::error_code* error = nullptr);

// The executable link of this very process.
inline constexpr char kOwnExecutableLink[] = "/proc/self/exe";

// "<proc_root>/<pid>/exe": the kernel's link to the file a process runs. Opening it opens that
// very file, even one renamed or removed since; its text is the path the file had.
std::string executable_link_of(int32_t pid, const std::filesystem::path& proc_root = "/proc");

// The text of a link under /proc, bounded to one page: nothing when it cannot be read, is
// empty or does not fit.
std::optional<std::string> read_proc_link(const std::string& link);

// The text of the executable link of `pid`, with any " (deleted)" ending kept, so that the
// caller can tell a removed file; nothing for a pid below 1 or a process that is gone.
std::optional<std::string> read_executable_link(int32_t pid,
                                                const std::filesystem::path& proc_root = "/proc");
// The same for this process.
std::optional<std::string> read_own_executable_link();

// Whether an executable link's text names a file removed since the process started it.
bool names_removed_file(std::string_view link);
// `link` without the " (deleted)" that the kernel appends to a removed executable.
std::string without_deleted_suffix(std::string link);

// The start time of `pid` in clock ticks after boot; nothing for a pid below 1 or a process
// that is gone.
std::optional<uint64_t> read_start_time(int32_t pid,
                                        const std::filesystem::path& proc_root = "/proc");

// Whether the process now holding the token's process id is still the instance the token
// names, running the same executable file. Start time and executable are read through one
// handle on the process's /proc folder, so that a process taking the pid meanwhile is never
// mixed in.
bool token_names_running_process(const ProcessToken& token,
                                 const std::filesystem::path& proc_root = "/proc");

}  // namespace velk::platform
