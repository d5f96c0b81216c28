#pragma once

// Which process holds a socket: the "socket:[N]" links under /proc/<pid>/fd (root sees every
// process). The link text is read by parse_socket_link (proc_files.h).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <unordered_map>

namespace velk::platform {

// Calls `visit` with the inode of each socket descriptor of `pid`; nothing when the process
// is gone or its descriptors cannot be read.
void for_each_socket_inode(const std::filesystem::path& proc_root, int32_t pid,
                           const std::function<void(uint64_t)>& visit);

// Socket inode → the lowest pid holding it (a socket shared by several processes, as after a
// fork, goes to the parent as a rule).
std::unordered_map<uint64_t, int32_t> socket_owners(
    const std::filesystem::path& proc_root = "/proc");

}  // namespace velk::platform
