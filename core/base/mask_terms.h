#pragma once

// The user's always-mask terms and the one test of a text against them, shared by the
// public catalogue's look-ups and the AI case builder: both must hide exactly the same
// names, so there is one rule.

#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace velk {

// The terms as one ordered set, each already trimmed and lower-cased when stored.
using MaskTerms = std::set<std::string, std::less<>>;

// The full Unicode lower-case mapping of the root locale (the same result whatever the
// user's language: no Turkish dotless i; "ẞ" to "ß"). Invalid UTF-8 becomes U+FFFD; a pure
// ASCII text is folded byte by byte, as is a text too long for ICU's 32-bit lengths.
std::string full_lower_case(std::string_view text);

// True when the text, lower-cased with the full mapping, contains some term as stored
// (equality and a ".term" ending are both containment). An empty term matches every text;
// an empty set matches nothing. Terms are not lower-cased here.
bool matches_mask_term(const MaskTerms& terms, std::string_view text);

}  // namespace velk
