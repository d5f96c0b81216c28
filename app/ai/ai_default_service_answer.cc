#include "app/ai/ai_default_service_answer.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace velk::app::ai {
namespace {

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

char lowerByte(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameName(std::string_view name, std::string_view lowerWanted) {
  return name.size() == lowerWanted.size() &&
         std::equal(name.begin(), name.end(), lowerWanted.begin(),
                    [](char a, char b) { return lowerByte(a) == b; });
}

// Decimal digits only, at most 19 of them, so the value fits 64 bits.
std::optional<uint64_t> decimal(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

AiDefaultServiceError invalid() {
  return AiDefaultServiceError{AiDefaultServiceError::Kind::invalidResponse, 0};
}
AiDefaultServiceError tooLarge() {
  return AiDefaultServiceError{AiDefaultServiceError::Kind::responseTooLarge, 0};
}

// Accepts exactly one flat object of string members, each name once.
class StringObjectReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::map<std::string, std::string> members;

  bool null() override { return false; }
  bool boolean(bool) override { return false; }
  bool number_integer(number_integer_t) override { return false; }
  bool number_unsigned(number_unsigned_t) override { return false; }
  bool number_float(number_float_t, const string_t&) override { return false; }
  bool binary(binary_t&) override { return false; }
  bool start_array(std::size_t) override { return false; }
  bool end_array() override { return false; }
  bool start_object(std::size_t) override {
    if (opened_) return false;
    opened_ = true;
    return true;
  }
  bool key(string_t& name) override {
    if (members.count(name)) return false;
    key_ = name;
    return true;
  }
  bool string(string_t& value) override {
    if (!key_) return false;
    members.emplace(std::move(*key_), value);
    key_.reset();
    return true;
  }
  bool end_object() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool opened_ = false;
  std::optional<std::string> key_;
};

}  // namespace

bool aiIsJsonContentType(std::string_view value) {
  while (true) {
    const size_t cut = value.find(';');
    const std::string_view piece = trim(value.substr(0, cut));
    if (!piece.empty()) return sameName(piece, "application/json");
    if (cut == std::string_view::npos) return false;
    value.remove_prefix(cut + 1);
  }
}

void AiDefaultServiceAnswerReader::headLine(std::string_view line) {
  if (headChecked_) return;
  if (line.substr(0, 5) == "HTTP/") {
    sawStatus_ = true;
    statusMalformed_ = false;
    status_ = 0;
    contentType_.reset();
    contentTypeRepeated_ = false;
    contentLength_.reset();
    contentLengthMalformed_ = false;
    const size_t space = line.find(' ');
    const std::string_view code =
        space == std::string_view::npos ? std::string_view() : line.substr(space + 1, 3);
    const auto value = code.size() == 3 ? decimal(code) : std::nullopt;
    if (!value) {
      statusMalformed_ = true;
      return;
    }
    status_ = static_cast<int64_t>(*value);
    return;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;  // the blank line that ends the head
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = trim(line.substr(colon + 1));
  if (sameName(name, "content-type")) {
    if (contentType_) contentTypeRepeated_ = true;
    contentType_ = std::string(value);
  } else if (sameName(name, "content-length")) {
    const auto length = decimal(value);
    if (!length || (contentLength_ && *contentLength_ != *length)) {
      contentLengthMalformed_ = true;
    } else {
      contentLength_ = length;
    }
  }
}

std::optional<AiDefaultServiceError> AiDefaultServiceAnswerReader::checkHead() const {
  if (!sawStatus_ || statusMalformed_) return invalid();
  if (status_ != expectedStatus_) {
    return AiDefaultServiceError{AiDefaultServiceError::Kind::httpStatus, status_};
  }
  if (!contentType_ || contentTypeRepeated_ || !aiIsJsonContentType(*contentType_)) {
    return invalid();
  }
  if (contentLengthMalformed_) return invalid();
  if (contentLength_ && *contentLength_ > limit_) return tooLarge();
  return std::nullopt;
}

bool AiDefaultServiceAnswerReader::body(std::string_view bytes) {
  if (error_) return false;
  if (!headChecked_) {
    headChecked_ = true;
    error_ = checkHead();
    if (error_) return false;
  }
  if (bytes.size() > limit_ - body_.size()) {
    error_ = tooLarge();
    return false;
  }
  body_.append(bytes);
  return true;
}

std::variant<std::string, AiDefaultServiceError> AiDefaultServiceAnswerReader::finish() {
  if (!error_ && !headChecked_) {
    headChecked_ = true;
    error_ = checkHead();
  }
  if (error_) return *error_;
  return std::move(body_);
}

std::optional<std::map<std::string, std::string>> aiReadStringObject(std::string_view json) {
  StringObjectReader reader;
  // Strict: nothing but white space may follow the object.
  if (!nlohmann::json::sax_parse(json.begin(), json.end(), &reader,
                                 nlohmann::json::input_format_t::json, true)) {
    return std::nullopt;
  }
  return std::move(reader.members);
}

}  // namespace velk::app::ai
