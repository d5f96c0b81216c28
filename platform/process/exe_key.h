#pragma once

// An executable file as (device, inode): what names a program across renames and copies, for
// the filter's block map and for matching a process to the file it runs.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace velk::platform {

// In the user-space encoding of st_dev.
struct ExeKey {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  bool operator==(const ExeKey&) const = default;

  static ExeKey of(const struct stat& st) {
    return ExeKey{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  }
};

struct ExeKeyHash {
  std::size_t operator()(const ExeKey& key) const {
    return std::hash<std::uint64_t>()(key.dev * 0x9E3779B97F4A7C15ULL ^ key.ino);
  }
};

// The key of the file at `path` (links followed, as exec follows them); nothing when it cannot
// be read.
std::optional<ExeKey> exe_key_of(const std::string& path);

// The kernel keeps device numbers as major << 20 | minor; stat() hands them out in another
// encoding. The BPF program sees the kernel's form.
std::uint64_t kernel_device(std::uint64_t user_dev);

}  // namespace velk::platform
