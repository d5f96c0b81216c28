/*
 * Holds a snapshot of the owners of socket inodes. Rebuild replaces the whole table, so OwnerOf
 * knows nothing newer than the last Rebuild.
 */
#include "network-filter/socket_owner_index.h"

#include "platform/process/socket_owners.h"

namespace velk::network_filter {

void SocketOwnerIndex::Rebuild() { owners_ = platform::socket_owners(proc_.root()); }

std::optional<std::int32_t> SocketOwnerIndex::OwnerOf(std::uint64_t inode) const {
  auto found = owners_.find(inode);
  if (found == owners_.end()) return std::nullopt;
  return found->second;
}

}  // namespace velk::network_filter
