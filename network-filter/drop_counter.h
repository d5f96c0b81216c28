#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "network-filter/block_list.h"

namespace velk::network_filter {

// Dropped flows per blocked executable path since the store was created.
class DropCounter {
 public:
  struct Entry {
    std::uint64_t count = 0;
    std::int64_t last_unix_ms = 0;
  };

  // Adds `flows` drops (saturating) at `now_unix_ms`.
  void Record(const std::string& path, std::int64_t now_unix_ms, std::uint64_t flows = 1);
  // Forgets every path that is no longer blocked.
  void Prune(const BlockSet& keeping);

  const std::unordered_map<std::string, Entry>& entries() const { return entries_; }

 private:
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace velk::network_filter
