#pragma once

#include <google/protobuf/message.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velk::schema {

// Messages nest at most this deep on decoding, in every deliverable.
inline constexpr int kMaxNesting = 100;

// Decodes exactly one message's binary encoding (no framing) into `out`, replacing what
// it held. Unknown fields are retained; nesting beyond kMaxNesting, malformed input and
// invalid UTF-8 in string fields fail the whole decode and leave `out` cleared.
bool decode(std::string_view bytes, google::protobuf::Message& out);

// The binary encoding, or nothing when it would reach 2,147,483,647 bytes.
std::optional<std::string> encode(const google::protobuf::Message& message);

// The message's type name and nothing else, so a message written to a log never shows
// what it holds.
std::string debug_description(const google::protobuf::Message& message);

// Field-by-field equality: presence counts for explicit and message fields, floats
// compare as numbers (0 == -0, NaN equals nothing), unknown fields byte for byte.
bool equals(const google::protobuf::Message& a, const google::protobuf::Message& b);

// A hash consistent with equals(): equal messages hash equally.
std::size_t hash(const google::protobuf::Message& message);

// The proto3 JSON mapping with default options: lowerCamelCase keys in field-number
// order, present explicit fields written even at their default, 64-bit integers as
// strings, enums by name. Nothing on failure.
std::optional<std::string> to_json(const google::protobuf::Message& message);

}  // namespace velk::schema
