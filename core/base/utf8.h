#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velk::api {

// Where a text stops being valid UTF-8.
struct Utf8Fault {
  size_t valid_up_to;  // bytes before the bad sequence
  // Length of the bad sequence, or nothing when the text ends inside a sequence that was
  // valid so far.
  std::optional<size_t> error_len;
};

// The first UTF-8 fault in `text` (overlong forms, surrogates and values above U+10FFFF are
// faults), or nothing when the whole text is valid.
std::optional<Utf8Fault> find_utf8_fault(std::string_view text);

// True when `text` is strict UTF-8 throughout: the one validator the codec, the record
// reader and the store share.
bool is_valid_utf8(std::string_view text);

// The decoder's description of a fault: "invalid utf-8 sequence of N bytes from index I", or
// "incomplete utf-8 byte sequence from index I".
std::string describe_utf8_fault(const Utf8Fault& fault);

// `text` with every NUL byte and every invalid sequence replaced by U+FFFD, so it can travel
// as one NUL-terminated UTF-8 C string and end at its real end.
std::string to_c_string_text(std::string_view text);

}  // namespace velk::api
