#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace velk::app {

// One row of the interface text table: a Chinese text and its English form.
struct TextPair {
  std::string_view chinese;
  std::string_view english;
};

// Every row of the built-in table, in table order. The rows are compiled into the program
// from texts/zh_en.tsv; the build has already refused duplicate keys and mismatched
// placeholders.
std::span<const TextPair> textTablePairs();

// The English form of a Chinese text, or nothing when the text is not a key. The first call
// builds the lookup map (once, thread-safe); the map never changes afterwards, so lookups
// take no lock.
std::optional<std::string_view> englishText(std::string_view chinese);

// Whether the lookup map has been built yet; only for tests of the lazy build.
bool textTableIsBuilt();

// One row of the Linux words: a key of the table above whose texts name a macOS place, tool
// or feature, and the two texts shown for it on Linux. Compiled from texts/linux.tsv.
struct LinuxText {
  std::string_view key;
  std::string_view chinese;
  std::string_view english;
};

// Every row of the Linux words, in file order.
std::span<const LinuxText> linuxTextRows();

// The Linux row of a key, or nothing when the key's texts hold on Linux as they stand.
// Built once on first call, like the table's map; lookups take no lock.
const LinuxText* linuxText(std::string_view key);

namespace text_table_detail {
extern const TextPair kPairs[];
extern const size_t kPairCount;
extern const LinuxText kLinuxRows[];
extern const size_t kLinuxRowCount;
}  // namespace text_table_detail

}  // namespace velk::app
