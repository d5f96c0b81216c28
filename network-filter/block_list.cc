/*
 * Filters requested executable paths down to those that may be blocked, then looks a process up in
 * the resulting set by exact string. Separately, it pins a file by descriptor so that its inode
 * number cannot be reused while a refusal depends on it. The path checks are purely textual; only
 * the pinning touches the file system.
 */
#include "network-filter/block_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace velk::network_filter {

bool IsBlockablePath(std::string_view path) {
  if (!path.starts_with('/')) return false;
  if (path.find("/../") != std::string_view::npos) return false;
  if (path.find("/AppTranslocation/") != std::string_view::npos) return false;
  // Must come before the table, whose "/usr/" would refuse these paths, and after the "/../"
  // check, so that "/usr/local/../bin/x" is refused.
  if (path.starts_with("/usr/local/")) return true;
  for (std::string_view prefix : kProtectedPrefixes) {
    if (path.starts_with(prefix)) return false;
  }
  return true;
}

std::optional<BlockSet> ValidatedBlockList(const std::vector<std::string>& paths) {
  if (paths.size() > kMaxBlockedPrograms) return std::nullopt;
  BlockSet kept;
  for (const std::string& path : paths) {
    if (IsBlockablePath(path)) kept.insert(path);
  }
  return kept;
}

std::optional<std::string> MatchBlocked(const std::optional<std::string>& process_path,
                                        const std::optional<std::string>& app_path,
                                        const BlockSet& blocked) {
  if (process_path && blocked.contains(*process_path)) return process_path;
  if (app_path && blocked.contains(*app_path)) return app_path;
  return std::nullopt;
}

std::optional<HeldFile> HeldFile::Open(const std::string& path, const platform::ExeKey& expected,
                                       int* error) {
  const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
  if (error) *error = fd < 0 ? errno : 0;
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // The check reads the descriptor, not the path, so the file compared is the very one held even
  // if the path is replaced meanwhile.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !(platform::ExeKey::of(st) == expected)) {
    close(fd);
    return std::nullopt;
  }
  return HeldFile(fd, expected);
}

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    key_ = other.key_;
  }
  return *this;
}

HeldFile::~HeldFile() {
  if (fd_ >= 0) close(fd_);
}

bool HeldFile::Deleted() const {
  struct stat st {};
  return fstat(fd_, &st) == 0 && st.st_nlink == 0;
}

}  // namespace velk::network_filter
