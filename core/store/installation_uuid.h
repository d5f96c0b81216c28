#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace velk::store {

// The 36-character lower-case hyphenated text of a version-4 UUID built from `random`: the
// version nibble is forced to 4 and the variant bits to 10, everything else is kept.
std::string format_uuid_v4(std::array<uint8_t, 16> random);

// A new installation identity from the operating system's entropy source.
Result<std::string> new_installation_uuid();

// True only for the exact text format_uuid_v4 produces: 36 characters, lower-case hex,
// hyphens at 8, 13, 18 and 23, version 4, RFC 4122 variant. Upper case, braces, a URN
// prefix or a form without hyphens are refused, so a stored identity reads back byte for
// byte as it was written.
bool is_canonical_uuid_v4(std::string_view text);

}  // namespace velk::store
