#pragma once

// Line and blank handling for the text that system tools print. Stands in for the
// Foundation string helpers (line enumeration, trimming with the whitespace set) that the
// tool-output parsers were written against, so every parser splits and trims alike.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk::platform {

// The length of the line break `text` begins with (LF, VT, FF, CR, CR LF, NEL, U+2028,
// U+2029), or 0 when it begins with none.
size_t line_break_length(std::string_view text);

// `text` without the blank characters at both ends: space, tab and the other Unicode space
// separators (general category Zs). Line breaks are not blanks.
std::string_view trim_blanks(std::string_view text);

// The pieces of `text` between line breaks (LF, VT, FF, CR, NEL, U+2028, U+2029; CR LF counts
// as one), each trimmed, without the pieces that are empty after trimming; order kept.
std::vector<std::string> non_empty_lines(std::string_view text);

// The rest of the first non-empty line that begins with `prefix`, trimmed; nothing when no
// line begins with it.
std::optional<std::string> value_after_prefix(std::string_view prefix, std::string_view text);

// The standard base-10 unsigned text parser: ASCII digits with an optional leading "+" (a
// leading "-" only for the value zero), nothing else, and a value no greater than `max`.
std::optional<unsigned long long> parse_unsigned_decimal(std::string_view text,
                                                         unsigned long long max);

}  // namespace velk::platform
