#pragma once

// The command runner: runs one system tool as a child process and gives its whole output
// and exit status, or nothing. Stands in for Foundation's Process with a pipe; on Linux the
// child runs in its own process group so that a time-out or an oversized output ends the
// tool and everything it started, and a descendant that keeps the pipe open cannot hold the
// call past the tool's own end.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velk::platform {

struct CommandResult {
  std::string output;  // standard output and error interleaved, repaired UTF-8
  int32_t exit_status = 0;
  bool operator==(const CommandResult&) const = default;
};

// Time between the polite terminate signal and the kill signal.
inline constexpr std::chrono::milliseconds kTerminationGracePeriod{2000};

// Runs `executable_path` (an absolute path, never searched in PATH) with `arguments`, no
// shell, standard input from /dev/null, standard output and error into one pipe, and exactly
// the environment LANG=C, LC_ALL=C, PATH=/usr/bin:/bin:/usr/sbin:/sbin. Returns only once the
// child has ended. Nothing when the file cannot be started, the child runs longer than
// `timeout_seconds`, prints more than `output_limit` bytes, or dies by a signal; in the first
// two cases its process group is sent SIGTERM and, 2 s later, SIGKILL. A non-zero exit status
// is returned with the output.
std::optional<CommandResult> run_command(const std::string& executable_path,
                                         const std::vector<std::string>& arguments,
                                         double timeout_seconds, uint64_t output_limit);

}  // namespace velk::platform
