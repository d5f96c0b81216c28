#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>

namespace velk::network_filter {

// An executable file as (device, inode), in the user-space encoding of st_dev.
struct ExeKey {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  bool operator==(const ExeKey&) const = default;
};

struct ExeKeyHash {
  std::size_t operator()(const ExeKey& key) const {
    return std::hash<std::uint64_t>()(key.dev * 0x9E3779B97F4A7C15ULL ^ key.ino);
  }
};

// The kernel keeps device numbers as major << 20 | minor; stat() hands them out in another
// encoding. The BPF program sees the kernel's form.
std::uint64_t KernelDevice(std::uint64_t user_dev);

}  // namespace velk::network_filter
