#pragma once

// Identifiers the AI layer makes or accepts for requests, operations, service jobs and host
// candidates: version-4 UUIDs in exactly one spelling, so an identifier compares equal byte
// for byte wherever it travels.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace velk::ai {

// True only for 36 lower-case hexadecimal characters with hyphens at 8, 13, 18 and 23, whose
// version nibble is 4 and whose ninth byte lies in 0x80..0xBF. Upper case, braces, a URN
// prefix and the unhyphenated form are refused.
bool is_canonical_uuid(std::string_view text);

// Sixteen bytes of a new random version-4 UUID (RFC 4122 variant) from OpenSSL's generator.
std::array<uint8_t, 16> new_uuid_v4_bytes();

// A new random version-4 UUID in its canonical text.
std::string new_canonical_uuid();

}  // namespace velk::ai
