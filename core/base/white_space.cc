#include "core/base/white_space.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>

namespace velk {
namespace {

// ICU's macros index with int32_t; texts beyond that size are not trimmed further, which
// keeps the walk bounded without ever reading past the end.
int32_t bounded_length(std::string_view text) {
  return static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
}

size_t leading_white_space(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = bounded_length(text);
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

size_t trailing_white_space(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = bounded_length(text);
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
  text.remove_prefix(leading_white_space(text));
  if (text.empty()) return text;
  // Past INT32_MAX bytes the tail is not looked at, as with the front.
  if (text.size() > static_cast<size_t>(INT32_MAX)) return text;
  text.remove_suffix(trailing_white_space(text));
  return text;
}

}  // namespace velk
