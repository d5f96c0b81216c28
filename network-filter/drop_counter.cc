#include "network-filter/drop_counter.h"

#include <limits>

namespace velk::network_filter {

void DropCounter::Record(const std::string& path, std::int64_t now_unix_ms, std::uint64_t flows) {
  Entry& entry = entries_[path];
  const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - entry.count;
  entry.count += flows > room ? room : flows;
  entry.last_unix_ms = now_unix_ms;
}

void DropCounter::Prune(const BlockSet& keeping) {
  std::erase_if(entries_, [&](const auto& item) { return !keeping.contains(item.first); });
}

}  // namespace velk::network_filter
