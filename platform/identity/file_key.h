#pragma once

// What identifies one version of a file for caching: a replaced or rewritten file changes
// its inode, size or modification time, so a cached verdict keyed on all four goes stale.

#include <sys/stat.h>

#include <cstdint>
#include <functional>

namespace velk::platform::identity {

struct FileKey {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t mtime_sec = 0;
  int64_t mtime_nsec = 0;

  static FileKey of(const struct stat& st) {
    return FileKey{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                   static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec),
                   static_cast<int64_t>(st.st_mtim.tv_nsec)};
  }
  bool operator==(const FileKey&) const = default;
};

struct FileKeyHash {
  size_t operator()(const FileKey& key) const {
    uint64_t h = 1469598103934665603ull;
    for (uint64_t part :
         {key.device, key.inode, static_cast<uint64_t>(key.size),
          static_cast<uint64_t>(key.mtime_sec), static_cast<uint64_t>(key.mtime_nsec)}) {
      h = (h ^ part) * 1099511628211ull;
    }
    return static_cast<size_t>(h);
  }
};

}  // namespace velk::platform::identity
