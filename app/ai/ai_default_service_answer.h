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

namespace velk::app::ai {

inline constexpr size_t kAiDefaultServiceAnswerLimit = 131072;

class AiDefaultServiceAnswerReader {
 public:
  explicit AiDefaultServiceAnswerReader(int64_t expectedStatus,
                                        size_t limit = kAiDefaultServiceAnswerLimit)
      : expectedStatus_(expectedStatus), limit_(limit) {}

  // One raw head line, the status line included. A status line before the body starts a new
  // head, as after an interim 1xx answer.
  void headLine(std::string_view line);
  // A piece of the body. False once the answer is refused; error() then says why.
  bool body(std::string_view bytes);
  // At the end of the transfer: the whole body, or why the answer is refused.
  std::variant<std::string, AiDefaultServiceError> finish();

  const std::optional<AiDefaultServiceError>& error() const { return error_; }
  // Whether a head has been seen whole enough to be checked.
  bool sawStatus() const { return sawStatus_; }

 private:
  std::optional<AiDefaultServiceError> checkHead() const;

  int64_t expectedStatus_;
  size_t limit_;
  bool sawStatus_ = false;
  bool statusMalformed_ = false;
  int64_t status_ = 0;
  std::optional<std::string> contentType_;
  bool contentTypeRepeated_ = false;
  std::optional<uint64_t> contentLength_;
  bool contentLengthMalformed_ = false;
  bool headChecked_ = false;
  std::optional<AiDefaultServiceError> error_;
  std::string body_;
};

// Whether a Content-Type value names JSON: its first non-empty piece before a ";", without
// blanks and in lower case, is exactly "application/json".
bool aiIsJsonContentType(std::string_view value);

// A JSON object whose members all have string values, each name once; nothing for anything
// else (another value, a repeated name, text after the object, bytes that are not UTF-8).
std::optional<std::map<std::string, std::string>> aiReadStringObject(std::string_view json);

}  // namespace velk::app::ai
