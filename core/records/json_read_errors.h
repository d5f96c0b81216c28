#pragma once

// The texts of read errors and of the values they describe, shared by the text reader and the
// buffered reader. Internal to the record reader.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/records/json_reader.h"

namespace velk::records::json_detail {

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kInvalidUnicode = "invalid unicode code point";
constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kEndOfHexEscape = "unexpected end of hex escape";
constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

inline bool is_unplaced(const Error& error) { return error.code == kUnplacedErrorCode; }

// A text between double quotes with the escapes error texts use: \0 \t \r \n \\ \" by
// name, other control, invisible and combining characters as \u{hex}.
std::string quote_text(std::string_view text);

std::string describe_unsigned(uint64_t v);
std::string describe_signed(int64_t v);
std::string describe_float(double v);
std::string describe_text(std::string_view v);

// "1 element in sequence", "N elements in sequence".
std::string elements_in_sequence(size_t count);

}  // namespace velk::records::json_detail
