/*
 * Turns raw head lines into the fields of HttpAnswerHead, one line per call in arrival order.
 * Malformed or repeated values are not reported to the caller of line(); they are recorded in
 * flags beside the values. HttpAnswerReader later hands the head to its check, which decides what
 * to refuse.
 */
#include "app/http/http_answer_reader.h"

#include <algorithm>

namespace velk::app::http {
namespace {

char lowerByte(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Decimal digits only, at most 19 of them, so the value fits 64 bits.
std::optional<uint64_t> decimal(std::string_view text) {
  // Nineteen nines stay below 2^64, about 1.8 * 10^19, while twenty digits could pass it. Leading
  // zeros count toward the 19.
  if (text.empty() || text.size() > 19) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

}  // namespace

std::string_view httpTrim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Only `name` is folded, so `lowerWanted` must already be lower case. Comparing sizes first keeps
// std::equal inside both views.
bool httpNameIs(std::string_view name, std::string_view lowerWanted) {
  return name.size() == lowerWanted.size() &&
         std::equal(name.begin(), name.end(), lowerWanted.begin(),
                    [](char a, char b) { return lowerByte(a) == b; });
}

void HttpAnswerHead::line(std::string_view text) {
  if (text.substr(0, 5) == "HTTP/") {
    // "HTTP/<version> <3 digits>[ <reason>]": a fresh head begins.
    *this = HttpAnswerHead();
    sawStatus = true;
    const size_t space = text.find(' ');
    // In "HTTP/1.1 200 OK" the space is at index 8 and the code is "200". Without a space the code
    // is empty, so status stays 0 and the head is marked malformed.
    const std::string_view code =
        space == std::string_view::npos ? std::string_view() : text.substr(space + 1, 3);
    const std::optional<uint64_t> value = code.size() == 3 ? decimal(code) : std::nullopt;
    if (!value) {
      statusMalformed = true;
      return;
    }
    status = static_cast<int>(*value);
    return;
  }
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return;  // the blank line that ends the head
  const std::string_view name = text.substr(0, colon);
  const std::string_view value = httpTrim(text.substr(colon + 1));
  if (httpNameIs(name, "content-type")) {
    if (contentType) contentTypeRepeated = true;
    contentType = std::string(value);
  } else if (httpNameIs(name, "content-length")) {
    const std::optional<uint64_t> length = decimal(value);
    // A repeated equal length is accepted: 42 then 42 passes, while 42 then 43 sets the flag and
    // keeps 42.
    if (!length || (contentLength && *contentLength != *length)) {
      contentLengthMalformed = true;
    } else {
      contentLength = length;
    }
  }
}

}  // namespace velk::app::http
