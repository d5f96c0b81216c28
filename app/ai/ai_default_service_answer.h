#pragma once

// Reads the answers of the maker's AI service as libcurl hands them over: the head lines, then
// the body in pieces. The head is checked (status, content type, declared length) before the
// first body byte is kept, and the body is never held past the answer limit. The small JSON
// answers of enrolment and retirement are read by `aiReadStringObject`.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/ai/ai_default_service_client.h"
#include "app/http/http_answer_reader.h"

namespace velk::app::ai {

inline constexpr size_t kAiDefaultServiceAnswerLimit = 131072;

class AiDefaultServiceAnswerReader {
 public:
  explicit AiDefaultServiceAnswerReader(int64_t expectedStatus,
                                        size_t limit = kAiDefaultServiceAnswerLimit);

  // One raw head line, the status line included. A status line before the body starts a new
  // head, as after an interim 1xx answer.
  void headLine(std::string_view line) { reader_.headLine(line); }
  // A piece of the body. False once the answer is refused; error() then says why.
  bool body(std::string_view bytes) { return reader_.body(bytes); }
  // At the end of the transfer: the whole body, or why the answer is refused.
  std::variant<std::string, AiDefaultServiceError> finish() { return reader_.finish(); }

  const std::optional<AiDefaultServiceError>& error() const { return reader_.error(); }
  // Whether a head has been seen whole enough to be checked.
  bool sawStatus() const { return reader_.head().sawStatus; }

 private:
  http::HttpAnswerReader<AiDefaultServiceError> reader_;
};

// Whether a Content-Type value names JSON: its first non-empty piece before a ";", without
// blanks and in lower case, is exactly "application/json".
bool aiIsJsonContentType(std::string_view value);

// A JSON object whose members all have string values, each name once; nothing for anything
// else (another value, a repeated name, text after the object, bytes that are not UTF-8).
std::optional<std::map<std::string, std::string>> aiReadStringObject(std::string_view json);

}  // namespace velk::app::ai
