/*
 * Serves lookups over the compiled text rows. Each of the two maps is filled on its first lookup
 * inside a function-local static, which the language initializes once even when threads race. The
 * maps are never freed, so lookups still work while other statics are being destroyed at exit.
 */
#include "app/model/text_table.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

namespace velk::app {
namespace {

using TextMap = std::unordered_map<std::string_view, std::string_view>;

std::atomic<bool> built{false};

const TextMap& textMap() {
  static const TextMap* map = [] {
    auto* m = new TextMap();
    m->reserve(text_table_detail::kPairCount);
    // On a duplicate key, emplace would keep the earlier row.
    for (const TextPair& pair : textTablePairs()) m->emplace(pair.chinese, pair.english);
    // Set after the last insert, so a reader that sees true also sees the filled map.
    built.store(true, std::memory_order_release);
    return m;
  }();
  return *map;
}

}  // namespace

std::span<const TextPair> textTablePairs() {
  return {text_table_detail::kPairs, text_table_detail::kPairCount};
}

std::optional<std::string_view> englishText(std::string_view chinese) {
  const TextMap& map = textMap();
  const auto it = map.find(chinese);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

bool textTableIsBuilt() { return built.load(std::memory_order_acquire); }

std::span<const LinuxText> linuxTextRows() {
  return {text_table_detail::kLinuxRows, text_table_detail::kLinuxRowCount};
}

const LinuxText* linuxText(std::string_view key) {
  using LinuxMap = std::unordered_map<std::string_view, const LinuxText*>;
  static const LinuxMap* map = [] {
    auto* m = new LinuxMap();
    m->reserve(text_table_detail::kLinuxRowCount);
    // Points into the constant row array, so returned pointers stay valid.
    for (const LinuxText& row : linuxTextRows()) m->emplace(row.key, &row);
    return m;
  }();
  const auto it = map->find(key);
  return it == map->end() ? nullptr : it->second;
}

}  // namespace velk::app
