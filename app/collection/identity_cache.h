#pragma once
// A two-tier cache of program identities. Exact identities are kept until their tier
// overflows; inexact ones are reused only for a short while, so a process that was resolved
// only in part at its first packet gets its full identity on a later event. Each tier is
// bounded by emptying it whole rather than by per-entry eviction. Main thread only.
#include <chrono>
#include <cstddef>
#include <optional>
#include <unordered_map>
#include <utility>

namespace velk::app::collection {

template <class Key, class Value, class Hash = std::hash<Key>>
class IdentityCache {
 public:
  using Time = std::chrono::nanoseconds;  // a monotonic reading

  static constexpr size_t kDefaultCapacity = 4096;
  static constexpr Time kDefaultProvisionalLifetime = std::chrono::seconds(5);

  explicit IdentityCache(size_t capacity = kDefaultCapacity,
                         Time provisional_lifetime = kDefaultProvisionalLifetime)
      : capacity_(capacity), provisional_lifetime_(provisional_lifetime) {}

  // The exact entry, else a provisional one whose retry time is later than `now`.
  const Value* value(const Key& key, Time now) const {
    if (auto it = exact_.find(key); it != exact_.end()) return &it->second;
    if (auto it = provisional_.find(key); it != provisional_.end() && it->second.second > now) {
      return &it->second.first;
    }
    return nullptr;
  }

  void insert_exact(const Key& key, Value value) {
    if (exact_.size() >= capacity_) exact_.clear();
    exact_.insert_or_assign(key, std::move(value));
    provisional_.erase(key);
  }

  void insert_provisional(const Key& key, Value value, Time now) {
    if (provisional_.size() >= capacity_) {
      std::erase_if(provisional_, [now](const auto& entry) { return entry.second.second <= now; });
      if (provisional_.size() >= capacity_) provisional_.clear();
    }
    provisional_.insert_or_assign(key, std::pair{std::move(value), now + provisional_lifetime_});
  }

  size_t exact_size() const { return exact_.size(); }
  size_t provisional_size() const { return provisional_.size(); }
  bool has_provisional(const Key& key) const { return provisional_.contains(key); }

 private:
  size_t capacity_;
  Time provisional_lifetime_;
  std::unordered_map<Key, Value, Hash> exact_;
  std::unordered_map<Key, std::pair<Value, Time>, Hash> provisional_;
};

}  // namespace velk::app::collection
