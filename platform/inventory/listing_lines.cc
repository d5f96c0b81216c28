/*
 * Cuts listing text into lines and fields as views into the caller's buffer, which must outlive
 * the returned pieces.
 */
#include "platform/inventory/listing_lines.h"

#include "platform/parsers/text_lines.h"

namespace velk::inventory {
namespace {

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::vector<std::string_view> listing_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  size_t i = 0;
  while (i < text.size()) {
    const size_t n = platform::line_break_length(text.substr(i));
    if (n == 0) {
      ++i;
      continue;
    }
    // Breaks in a row, or one at the very start, leave nothing between start and i, so no empty
    // line is stored.
    if (i > start) lines.push_back(text.substr(start, i - start));
    i += n;
    start = i;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::vector<std::string_view> split_fields(std::string_view text, char separator, bool keep_empty) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    std::string_view piece =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (keep_empty || !piece.empty()) fields.push_back(piece);
    if (end == std::string_view::npos) break;
    // A separator at the very end puts start at text.size(), where substr() still gives an empty
    // piece: with keep_empty, "a\t" split at the tab has two fields.
    start = end + 1;
  }
  return fields;
}

std::string_view trim_ascii_space(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace velk::inventory
