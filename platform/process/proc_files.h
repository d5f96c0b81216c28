#pragma once

// Parsers of the per-process files under /proc (stat, status, /proc/stat's boot time, the
// descriptor links under fd/): pure
// functions, so that their handling of odd process names and truncated files is tested on
// fixtures.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velk::platform {

struct ProcStat {
  int32_t pid = 0;
  std::string name;  // the command name between the parentheses, as the kernel keeps it
  char state = '?';
  int32_t ppid = 0;
  int32_t process_group = 0;
  int32_t session = 0;
  uint64_t start_time_ticks = 0;  // clock ticks after boot
  bool operator==(const ProcStat&) const = default;
};

struct ProcStatusIds {
  uint32_t real_uid = 0, effective_uid = 0, saved_uid = 0;
  uint32_t real_gid = 0, effective_gid = 0, saved_gid = 0;
  bool operator==(const ProcStatusIds&) const = default;
};

// /proc/<pid>/stat. The name may hold blanks and parentheses: it ends at the last ")".
std::optional<ProcStat> parse_proc_stat(std::string_view text);
// The "Uid:" and "Gid:" lines of /proc/<pid>/status.
std::optional<ProcStatusIds> parse_proc_status_ids(std::string_view text);
// The "btime" line of /proc/stat: boot time in Unix seconds.
std::optional<int64_t> parse_boot_time(std::string_view text);
// The inode of a descriptor link text "socket:[N]"; nothing for any other link.
std::optional<uint64_t> parse_socket_link(std::string_view link);

}  // namespace velk::platform
