/*
 * Turns a raw service answer into body text or an error, and reads small JSON objects of strings.
 * The answer reader's constructor hands the shared HTTP reader a head check that returns the first
 * fault it finds, or nothing to let the body in. The JSON side is a SAX handler whose callbacks
 * stop the parse by returning false, so an object that fits only in part yields nothing.
 */
#include "app/ai/ai_default_service_answer.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace velk::app::ai {
namespace {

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

  // Each refused value type ends the parse at once: {"id":7} fails in number_unsigned.
  bool null() override { return false; }
  bool boolean(bool) override { return false; }
  bool number_integer(number_integer_t) override { return false; }
  bool number_unsigned(number_unsigned_t) override { return false; }
  bool number_float(number_float_t, const string_t&) override { return false; }
  bool binary(binary_t&) override { return false; }
  bool start_array(std::size_t) override { return false; }
  bool end_array() override { return false; }
  bool start_object(std::size_t) override {
    // A second object can only be a nested one, as in {"a":{}}, because strict parsing allows a
    // single top-level value.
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
    // With no pending name the string is the whole document, such as "abc" alone.
    if (!key_) return false;
    members.emplace(std::move(*key_), value);
    // Moving the name out leaves the optional engaged, so it must be cleared before the next
    // member.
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
    // Empty pieces are skipped: "; Application/JSON ;q=1" gives "" first, then the trimmed
    // "Application/JSON", which decides.
    const std::string_view piece = http::httpTrim(value.substr(0, cut));
    if (!piece.empty()) return http::httpNameIs(piece, "application/json");
    if (cut == std::string_view::npos) return false;
    value.remove_prefix(cut + 1);
  }
}

AiDefaultServiceAnswerReader::AiDefaultServiceAnswerReader(int64_t expectedStatus, size_t limit)
    : reader_(limit, tooLarge(),
              [expectedStatus,
               limit](const http::HttpAnswerHead& head) -> std::optional<AiDefaultServiceError> {
                if (!head.sawStatus || head.statusMalformed) return invalid();
                // The status comes before the content type, so a 503 with an HTML page is reported
                // as httpStatus 503, which can be retried, and not as invalidResponse.
                if (head.status != expectedStatus) {
                  return AiDefaultServiceError{AiDefaultServiceError::Kind::httpStatus,
                                               static_cast<int64_t>(head.status)};
                }
                if (!head.contentType || head.contentTypeRepeated ||
                    !aiIsJsonContentType(*head.contentType)) {
                  return invalid();
                }
                if (head.contentLengthMalformed) return invalid();
                if (head.contentLength && *head.contentLength > limit) return tooLarge();
                return std::nullopt;
              }) {}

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
