#pragma once

// The few Unicode properties the AI session rules rely on, from ICU: white space as the
// White_Space property defines it, full lower-case mapping, and counts of scalar values.
// Every function takes UTF-8; invalid UTF-8 is reported, never guessed at.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velk::ai {

// Whether the text holds a White_Space character; nothing for invalid UTF-8.
std::optional<bool> contains_white_space(std::string_view text);

// The text without leading and trailing White_Space characters; nothing for invalid UTF-8.
std::optional<std::string> trim_white_space(std::string_view text);

// The full Unicode lower-case mapping of the root locale ("ẞ" to "ß", "İ" to "i̇");
// nothing for invalid UTF-8.
std::optional<std::string> lower_case_full(std::string_view text);

// The number of Unicode scalar values; nothing for invalid UTF-8.
std::optional<size_t> scalar_count(std::string_view text);

}  // namespace velk::ai
