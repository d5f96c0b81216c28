#pragma once

// UUIDs in record texts. The type and its accepted and written text forms are the core's
// own (core/base/uuid.h); this adds the wording of a refused text, which read errors quote.

#include <string>
#include <string_view>

#include "core/base/uuid.h"

namespace velk::records {

// Why `text` is no UUID, for a text that parse_uuid() refused: "invalid character:
// expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `x` at 3",
// "invalid length: expected length 32 for simple format, found 31",
// "invalid group count: expected 5, found 4" or
// "invalid group length in group 1: expected 4, found 5".
std::string uuid_parse_fault(std::string_view text);

}  // namespace velk::records
