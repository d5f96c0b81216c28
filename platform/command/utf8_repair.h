#pragma once

// Bytes shown as text: the decoding the command runner applies to a tool's output and the
// application uses wherever it shows bytes as text. Stands in for Foundation's repairing
// UTF-8 decoding.

#include <string>
#include <string_view>

namespace velk::platform {

// `bytes` as valid UTF-8: every maximal ill-formed subpart (a sequence that cannot start or
// continue a character) is replaced by one U+FFFD; valid sequences are kept as they are.
std::string decode_utf8_repairing(std::string_view bytes);

}  // namespace velk::platform
