/*
 * Walks a process's descriptor links and reports the inode of each one that reads as a socket,
 * then turns that around into a map from inode to pid. The map relies on pids arriving in
 * ascending order and on the first insertion winning.
 */
#include "platform/process/socket_owners.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "platform/process/proc_files.h"
#include "platform/process/process_facts.h"

namespace velk::platform {

void for_each_socket_inode(const std::filesystem::path& proc_root, int32_t pid,
                           const std::function<void(uint64_t)>& visit) {
  const std::string fd_dir = (proc_root / std::to_string(pid) / "fd").string();
  const int dir_fd = open(fd_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return;
  // On success the stream owns dir_fd and closedir closes it; only the failure branch closes it by
  // hand.
  DIR* dir = fdopendir(dir_fd);
  if (dir == nullptr) {
    close(dir_fd);
    return;
  }
  // "socket:[" and at most 20 digits: a longer link is no socket's.
  char link[64];
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const ssize_t n = readlinkat(dir_fd, entry->d_name, link, sizeof(link));
    // readlinkat cuts a long link silently and adds no terminator, so a full buffer is dropped as
    // possibly cut.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof(link)) continue;
    if (auto inode = parse_socket_link(std::string_view(link, static_cast<size_t>(n)))) {
      visit(*inode);
    }
  }
  closedir(dir);
}

std::unordered_map<uint64_t, int32_t> socket_owners(const std::filesystem::path& proc_root) {
  std::unordered_map<uint64_t, int32_t> owners;
  for (int32_t pid : list_process_ids(proc_root)) {
    // Ascending pids: the lowest holder stays.
    for_each_socket_inode(proc_root, pid, [&](uint64_t inode) { owners.try_emplace(inode, pid); });
  }
  return owners;
}

}  // namespace velk::platform
