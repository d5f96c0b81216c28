#pragma once

// Checks that decide whether the Windows package identifiers a collector reports are well
// formed enough to name a program. Identifiers that fail are dropped during normalization and
// never become part of an application key.

#include <string_view>

namespace velk::risk {

// A package family name: name (3 to 50 bytes of ASCII letters, digits, "-" and "."), "_",
// and a 13-character publisher id of digits and the letters of Crockford's alphabet (no i,
// l, o or u) in either case. The text is checked as given, never trimmed.
bool windows_app_id_validate(std::string_view package_family_name);

// An application user model id belonging to the package family: family name (ASCII letters
// compared without regard to case), "!", and an application id of 1 to 64 UTF-16 code units
// with no control character, no White_Space character and no "!"; at most 129 UTF-16 code
// units in all. Text that is not valid UTF-8 is refused.
bool windows_app_id_parse(std::string_view package_family_name, std::string_view app_user_model_id);

}  // namespace velk::risk
