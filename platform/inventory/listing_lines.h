#pragma once

// Line and field splitting shared by the readers of tool listings: the lines between line
// breaks (kept as they are, only empty ones dropped) and fields split at one separator.

#include <string_view>
#include <vector>

namespace velk::inventory {

// The pieces of `text` between line breaks (LF, VT, FF, CR, NEL, U+2028, U+2029), without the
// empty ones; pieces are not trimmed.
std::vector<std::string_view> listing_lines(std::string_view text);

// `text` split at every `separator`; with `keep_empty` false the empty pieces are dropped.
std::vector<std::string_view> split_fields(std::string_view text, char separator, bool keep_empty);

// `text` without ASCII white space (space, tab, line breaks) at both ends.
std::string_view trim_ascii_space(std::string_view text);

}  // namespace velk::inventory
