#include "core/base/utf8.h"

#include <cstdint>

namespace velk::api {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_continuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// Checks the sequence starting at `start`: its length when valid, else 0 with `fault` set.
// The second byte's allowed range depends on the first byte, which rules out overlong forms,
// surrogates and values above U+10FFFF. A bad byte ends the sequence, and the reported length
// is the number of bytes before it.
size_t check_sequence(std::string_view text, size_t start, std::optional<Utf8Fault>& fault) {
  const auto byte_at = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t first = byte_at(start);
  if (first < 0x80) return 1;

  size_t width = 0;
  uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (first >= 0xC2 && first <= 0xDF) {
    width = 2;
  } else if (first >= 0xE0 && first <= 0xEF) {
    width = 3;
    if (first == 0xE0) low = 0xA0;
    if (first == 0xED) high = 0x9F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    width = 4;
    if (first == 0xF0) low = 0x90;
    if (first == 0xF4) high = 0x8F;
  } else {
    fault = Utf8Fault{start, 1};
    return 0;
  }

  for (size_t k = 1; k < width; ++k) {
    const size_t i = start + k;
    if (i >= text.size()) {
      fault = Utf8Fault{start, std::nullopt};
      return 0;
    }
    const uint8_t byte = byte_at(i);
    const bool ok = k == 1 ? (byte >= low && byte <= high) : is_continuation(byte);
    if (!ok) {
      fault = Utf8Fault{start, k};
      return 0;
    }
  }
  return width;
}

}  // namespace

std::optional<Utf8Fault> find_utf8_fault(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    std::optional<Utf8Fault> fault;
    const size_t width = check_sequence(text, i, fault);
    if (fault) return fault;
    i += width;
  }
  return std::nullopt;
}

bool is_valid_utf8(std::string_view text) {
  // Most texts are ASCII; only the first non-ASCII byte needs the full check.
  size_t i = 0;
  while (i < text.size() && static_cast<uint8_t>(text[i]) < 0x80) ++i;
  return i == text.size() || !find_utf8_fault(text.substr(i));
}

std::string describe_utf8_fault(const Utf8Fault& fault) {
  if (fault.error_len) {
    return "invalid utf-8 sequence of " + std::to_string(*fault.error_len) + " bytes from index " +
           std::to_string(fault.valid_up_to);
  }
  return "incomplete utf-8 byte sequence from index " + std::to_string(fault.valid_up_to);
}

std::string to_c_string_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\0') {
      out.append(kReplacement);
      ++i;
      continue;
    }
    std::optional<Utf8Fault> fault;
    const size_t width = check_sequence(text, i, fault);
    if (fault) {
      // One replacement per bad sequence; a sequence cut off by the end of the text is one
      // bad sequence reaching to the end.
      out.append(kReplacement);
      i += fault->error_len.value_or(text.size() - i);
      continue;
    }
    out.append(text.substr(i, width));
    i += width;
  }
  return out;
}

}  // namespace velk::api
