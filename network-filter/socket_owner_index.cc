#include "network-filter/socket_owner_index.h"

namespace velk::network_filter {

void SocketOwnerIndex::Rebuild() {
  owners_.clear();
  for (std::int32_t pid : proc_.ListPids()) {
    proc_.ForEachSocketInode(pid, [&](std::uint64_t inode) { owners_.try_emplace(inode, pid); });
  }
}

std::optional<std::int32_t> SocketOwnerIndex::OwnerOf(std::uint64_t inode) const {
  auto found = owners_.find(inode);
  if (found == owners_.end()) return std::nullopt;
  return found->second;
}

}  // namespace velk::network_filter
