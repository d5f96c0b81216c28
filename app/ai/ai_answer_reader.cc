#include "app/ai/ai_answer_reader.h"

#include <algorithm>
#include <cctype>

namespace velk::app::ai {
namespace {

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool nameIs(std::string_view name, std::string_view wanted) {
  return name.size() == wanted.size() && lower(name) == wanted;
}

// Decimal digits only; no sign, no blank inside, and no value past what 64 bits hold.
std::optional<unsigned long long> parseLength(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  unsigned long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned long long>(c - '0');
  }
  return value;
}

}  // namespace

void AiAnswerReader::headLine(std::string_view line) {
  if (headChecked_) return;
  if (line.substr(0, 5) == "HTTP/") {
    // "HTTP/<version> <3 digits>[ <reason>]": a fresh head begins.
    sawStatus_ = true;
    statusMalformed_ = false;
    status_ = 0;
    contentType_.reset();
    contentTypeRepeated_ = false;
    contentLength_.reset();
    contentLengthMalformed_ = false;
    const std::size_t space = line.find(' ');
    const std::string_view code =
        space == std::string_view::npos ? std::string_view() : line.substr(space + 1, 3);
    if (code.size() != 3 ||
        !std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      statusMalformed_ = true;
      return;
    }
    status_ = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
    return;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;  // the blank line that ends the head
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = trim(line.substr(colon + 1));
  if (nameIs(name, "content-type")) {
    if (contentType_) contentTypeRepeated_ = true;
    contentType_ = std::string(value);
  } else if (nameIs(name, "content-length")) {
    const auto length = parseLength(value);
    if (!length || (contentLength_ && *contentLength_ != *length)) {
      contentLengthMalformed_ = true;
    } else {
      contentLength_ = length;
    }
  }
}

std::optional<AiTransportError> AiAnswerReader::checkHead() const {
  if (!sawStatus_ || statusMalformed_ || status_ != 200) return AiTransportError::invalidResponse;
  if (!contentType_ || contentTypeRepeated_ ||
      lower(*contentType_).rfind("application/json", 0) != 0) {
    return AiTransportError::invalidResponse;
  }
  if (contentLengthMalformed_) return AiTransportError::invalidResponse;
  // An answer that says it is longer than the limit is refused before any byte is read, with
  // the same error as one that turns out longer.
  if (contentLength_ && *contentLength_ > limit_) return AiTransportError::responseTooLarge;
  return std::nullopt;
}

bool AiAnswerReader::body(std::string_view bytes) {
  if (error_) return false;
  if (!headChecked_) {
    headChecked_ = true;
    error_ = checkHead();
    if (error_) return false;
  }
  if (bytes.size() > limit_ - body_.size()) {
    error_ = AiTransportError::responseTooLarge;
    return false;
  }
  body_.append(bytes);
  return true;
}

std::variant<std::string, AiTransportError> AiAnswerReader::finish() {
  if (!error_ && !headChecked_) {
    headChecked_ = true;
    error_ = checkHead();
  }
  if (error_) return *error_;
  return std::move(body_);
}

}  // namespace velk::app::ai
