#pragma once

// What identifies one version of a file: its device and inode, and what the file system
// changes whenever that inode is given to a new file or the file is rewritten (its size, its
// modification time, and its change time, which no program can set back). An inode number is
// handed to the next new file once its file is deleted and no longer open or running, so
// (device, inode) alone can name a file that is no longer there; a cached verdict or name
// keyed on all of these goes stale instead.

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace velk::platform::identity {

struct FileKey {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t mtime_sec = 0;
  int64_t mtime_nsec = 0;
  int64_t ctime_sec = 0;
  int64_t ctime_nsec = 0;

  static FileKey of(const struct stat& st) {
    return FileKey{
        static_cast<uint64_t>(st.st_dev),         static_cast<uint64_t>(st.st_ino),
        static_cast<int64_t>(st.st_size),         static_cast<int64_t>(st.st_mtim.tv_sec),
        static_cast<int64_t>(st.st_mtim.tv_nsec), static_cast<int64_t>(st.st_ctim.tv_sec),
        static_cast<int64_t>(st.st_ctim.tv_nsec)};
  }
  // The version of the file `path` names now (links followed); nothing when it cannot be read.
  static std::optional<FileKey> at(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    return of(st);
  }
  bool operator==(const FileKey&) const = default;
};

struct FileKeyHash {
  size_t operator()(const FileKey& key) const {
    uint64_t h = 1469598103934665603ull;
    for (uint64_t part :
         {key.device, key.inode, static_cast<uint64_t>(key.size),
          static_cast<uint64_t>(key.mtime_sec), static_cast<uint64_t>(key.mtime_nsec),
          static_cast<uint64_t>(key.ctime_sec), static_cast<uint64_t>(key.ctime_nsec)}) {
      h = (h ^ part) * 1099511628211ull;
    }
    return static_cast<size_t>(h);
  }
};

}  // namespace velk::platform::identity
