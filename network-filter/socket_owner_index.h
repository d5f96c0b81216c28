#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "network-filter/proc_fs.h"

namespace velk::network_filter {

// Socket inode → owning process, from the "socket:[N]" descriptors under /proc/<pid>/fd (root
// sees every process). A socket shared by several processes goes to the lowest pid.
class SocketOwnerIndex {
 public:
  explicit SocketOwnerIndex(const ProcFs& proc) : proc_(proc) {}

  void Rebuild();
  std::optional<std::int32_t> OwnerOf(std::uint64_t inode) const;
  std::size_t size() const { return owners_.size(); }

 private:
  const ProcFs& proc_;
  std::unordered_map<std::uint64_t, std::int32_t> owners_;
};

}  // namespace velk::network_filter
