#pragma once

// Domain names to their ASCII form by UTS #46 (ICU's IDNA), the way web browsers apply it:
// nontransitional processing, the bidi and joiner checks, no STD3 rules. Hyphen placement,
// label and name lengths and empty labels are not judged here: each caller has its own
// rule for those (the catalogue's label checks, the URL host's forbidden bytes).

#include <optional>
#include <string>
#include <string_view>

namespace velk {

// The mapped and Punycode-encoded name ("Bücher.Example" gives "xn--bcher-kva.example"), or
// nothing when the conversion reports any other error. A text ICU cannot take (over 2^31
// bytes) is refused. The result may be empty (a name of ignored characters only).
std::optional<std::string> uts46_to_ascii(std::string_view name);

}  // namespace velk
