#pragma once

// One process of the process table, read from /proc on Linux.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velk::inventory {

struct HostProcess {
  uint32_t process_id = 0;
  uint32_t parent_process_id = 0;  // 0 when the kernel gives none
  uint32_t effective_user_id = 0;
  uint32_t real_user_id = 0;
  std::string name;
  int64_t start_unix_ms = 0;
  std::optional<std::string> path;
  bool operator==(const HostProcess&) const = default;
};

// The processes under `proc_root` in ascending pid order, without zombies and without pids
// below 1; nothing when the table itself cannot be read.
std::optional<std::vector<HostProcess>> list_processes(
    const std::filesystem::path& proc_root = "/proc");

}  // namespace velk::inventory
