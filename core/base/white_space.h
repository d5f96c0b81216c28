#pragma once

// Trimming of Unicode white space: the one rule every text that enters the core goes
// through (observation texts, addresses before parsing, the suffix list's lines, mask terms).

#include <cstdint>
#include <string_view>

namespace velk {

// True for a code point with the Unicode White_Space property: U+0009 to U+000D, U+0020,
// U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool is_unicode_white_space(uint32_t code_point);

// The text without leading and trailing White_Space characters; inner characters are never
// touched. Bytes that do not decode as UTF-8 are not white space and stop the trim on their
// side.
std::string_view trim_white_space(std::string_view text);

}  // namespace velk
