/*
 * Walks UTF-8 text with ICU one code point at a time, and every public function answers nothing
 * when the walk meets invalid bytes. Trimming and lower-casing run the count first purely as that
 * check, then hand the text to shared helpers.
 */
#include "core/ai/unicode_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <limits>

#include "core/base/mask_terms.h"
#include "core/base/white_space.h"

namespace velk::ai {
namespace {

// Calls `visit(code_point, start, end)` for each scalar value; false at invalid UTF-8 (or a
// text too long for ICU's 32-bit offsets).
template <class Visit>
bool for_each_scalar(std::string_view text, Visit&& visit) {
  if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return false;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    // `U8_NEXT` moves `i` past the character, so the start is kept first; ill-formed bytes give a
    // negative `c`.
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
    visit(c, static_cast<size_t>(start), static_cast<size_t>(i));
  }
  return true;
}

}  // namespace

std::optional<bool> contains_white_space(std::string_view text) {
  bool found = false;
  // The walk goes on after a hit, so a space followed by an invalid byte gives nothing rather than
  // true.
  if (!for_each_scalar(text, [&](UChar32 c, size_t, size_t) {
        found = found || is_unicode_white_space(static_cast<uint32_t>(c));
      })) {
    return std::nullopt;
  }
  return found;
}

std::optional<std::string> trim_white_space(std::string_view text) {
  // Tests whether a count exists, not its value: an empty text counts 0 and passes.
  if (!scalar_count(text)) return std::nullopt;
  // Without the qualifier the name would find this function itself.
  return std::string(velk::trim_white_space(text));
}

std::optional<std::string> lower_case_full(std::string_view text) {
  if (!scalar_count(text)) return std::nullopt;
  return full_lower_case(text);
}

std::optional<size_t> scalar_count(std::string_view text) {
  size_t count = 0;
  if (!for_each_scalar(text, [&](UChar32, size_t, size_t) { ++count; })) return std::nullopt;
  return count;
}

}  // namespace velk::ai
