#include "core/risk/text_rules.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>

namespace velk::risk {
namespace {

constexpr uint64_t kLargestAutonomousSystemNumber = 4'294'967'295ULL;

bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }

// Number of bytes of white space at the front of the text.
size_t leading_white_space(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  // ICU's macros index with int32_t; texts beyond that size are not trimmed further, which
  // keeps the walk bounded without ever reading past the end.
  const int32_t length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
  int32_t offset = 0;
  while (offset < length) {
    int32_t next = offset;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    if (c < 0 || !is_unicode_white_space(static_cast<uint32_t>(c))) break;
    offset = next;
  }
  return static_cast<size_t>(offset);
}

// Number of bytes of white space at the end of the text.
size_t trailing_white_space(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
  int32_t offset = length;
  while (offset > 0) {
    int32_t previous = offset;
    UChar32 c;
    U8_PREV(bytes, 0, previous, c);
    if (c < 0 || !is_unicode_white_space(static_cast<uint32_t>(c))) break;
    offset = previous;
  }
  return static_cast<size_t>(length - offset);
}

}  // namespace

bool is_unicode_white_space(uint32_t code_point) {
  if (code_point > 0x10FFFF) return false;
  return u_isUWhiteSpace(static_cast<UChar32>(code_point)) != 0;
}

std::string_view trim_white_space(std::string_view text) {
  const size_t front = leading_white_space(text);
  text.remove_prefix(front);
  if (text.empty()) return text;
  text.remove_suffix(trailing_white_space(text));
  return text;
}

void normalize_required_text(std::string& text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.size() == text.size()) return;
  text = std::string(trimmed);
}

void normalize_optional_text(std::optional<std::string>& text) {
  if (!text) return;
  normalize_required_text(*text);
  if (text->empty()) text.reset();
}

void normalize_host_name(std::optional<std::string>& host_name) {
  if (!host_name) return;
  std::string_view name = trim_white_space(*host_name);
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty()) {
    host_name.reset();
    return;
  }
  std::string lowered(name);
  for (char& c : lowered) {
    if (is_ascii_upper(c)) c = static_cast<char>(c - 'A' + 'a');
  }
  *host_name = std::move(lowered);
}

void normalize_country_code(std::optional<std::string>& country_code) {
  if (!country_code) return;
  const std::string_view code = trim_white_space(*country_code);
  if (code.size() != 2) {
    country_code.reset();
    return;
  }
  std::string upper(code);
  for (char& c : upper) {
    if (is_ascii_lower(c)) c = static_cast<char>(c - 'a' + 'A');
    if (!is_ascii_upper(c)) {
      country_code.reset();
      return;
    }
  }
  *country_code = std::move(upper);
}

void normalize_autonomous_system_number(std::optional<uint64_t>& number) {
  if (number && (*number == 0 || *number > kLargestAutonomousSystemNumber)) number.reset();
}

bool address_less(const IpAddress& a, const IpAddress& b) {
  if (a.family != b.family) return a.is_v4();
  const size_t width = a.is_v4() ? 4 : 16;
  return std::lexicographical_compare(a.bytes.begin(), a.bytes.begin() + width, b.bytes.begin(),
                                      b.bytes.begin() + width);
}

bool same_address(const IpAddress& a, const IpAddress& b) {
  if (a.family != b.family) return false;
  const size_t width = a.is_v4() ? 4 : 16;
  return std::equal(a.bytes.begin(), a.bytes.begin() + width, b.bytes.begin());
}

void normalize_address_list(std::vector<IpAddress>& addresses) {
  std::sort(addresses.begin(), addresses.end(), address_less);
  addresses.erase(std::unique(addresses.begin(), addresses.end(), same_address), addresses.end());
}

void normalize_identifier_list(std::vector<std::string>& identifiers) {
  std::vector<std::string> kept;
  kept.reserve(identifiers.size());
  for (std::string& identifier : identifiers) {
    normalize_required_text(identifier);
    if (!identifier.empty()) kept.push_back(std::move(identifier));
  }
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  identifiers = std::move(kept);
}

}  // namespace velk::risk
