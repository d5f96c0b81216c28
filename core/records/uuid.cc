#include "core/records/uuid.h"

#include <array>
#include <cstdint>

namespace velk::records {

namespace {

bool is_hex(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool starts_with_urn_prefix(std::string_view text) {
  static constexpr std::string_view kPrefix = "urn:uuid:";
  if (text.size() < kPrefix.size()) return false;
  for (size_t i = 0; i < kPrefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kPrefix[i]) return false;
  }
  return true;
}

// Length in bytes of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
size_t utf8_length(unsigned char lead) {
  if (lead >= 0xf0) return 4;
  if (lead >= 0xe0) return 3;
  if (lead >= 0xc0) return 2;
  return 1;
}

}  // namespace

std::string uuid_parse_fault(std::string_view input) {
  // The fault is diagnosed on the body behind an optional wrapper; indices count from 1
  // over the whole text.
  std::string_view body = input;
  size_t offset = 0;
  bool simple = false;
  if (input.size() >= 2 && input.front() == '{' && input.back() == '}') {
    body = input.substr(1, input.size() - 2);
    offset = 1;
  } else if (starts_with_urn_prefix(input)) {
    body = input.substr(9);
    offset = 9;
  } else {
    simple = true;
  }

  size_t hyphens = 0;
  std::array<size_t, 4> group_ends{};
  for (size_t i = 0; i < body.size();) {
    const auto c = static_cast<unsigned char>(body[i]);
    if (c >= 0x80) {
      const size_t length = std::min(utf8_length(c), body.size() - i);
      return "invalid character: expected an optional prefix of `urn:uuid:` followed by "
             "[0-9a-fA-F-], found `" +
             std::string(body.substr(i, length)) + "` at " + std::to_string(i + offset + 1);
    }
    if (c == '-') {
      if (hyphens < group_ends.size()) group_ends[hyphens] = i;
      ++hyphens;
    } else if (!is_hex(c)) {
      return "invalid character: expected an optional prefix of `urn:uuid:` followed by "
             "[0-9a-fA-F-], found `" +
             std::string(1, static_cast<char>(c)) + "` at " + std::to_string(i + offset + 1);
    }
    ++i;
  }

  if (hyphens == 0 && simple) {
    return "invalid length: expected length 32 for simple format, found " +
           std::to_string(input.size());
  }
  if (hyphens != 4) {
    return "invalid group count: expected 5, found " + std::to_string(hyphens + 1);
  }
  static constexpr std::array<size_t, 5> kGroupStarts = {0, 9, 14, 19, 24};
  static constexpr std::array<size_t, 5> kGroupLengths = {8, 4, 4, 4, 12};
  for (size_t g = 0; g < 4; ++g) {
    // Every earlier group stood right, so this one starts at its usual place.
    if (group_ends[g] != kGroupStarts[g + 1] - 1) {
      return "invalid group length in group " + std::to_string(g) + ": expected " +
             std::to_string(kGroupLengths[g]) + ", found " +
             std::to_string(group_ends[g] - kGroupStarts[g]);
    }
  }
  // The four hyphens stand right, so the last group is the wrong one. Its length is
  // counted from the group's usual start to the end of the whole text, wrapper included.
  return "invalid group length in group 4: expected 12, found " +
         std::to_string(input.size() - kGroupStarts[4]);
}

}  // namespace velk::records
