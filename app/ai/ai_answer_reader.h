#pragma once

// Reads one answer of the user's AI service as libcurl hands it over: the raw head lines, then
// the body in pieces. The head is checked before the first body byte is kept, and the body is
// never held past the answer limit.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/ai/ai_transport_error.h"

namespace velk::app::ai {

class AiAnswerReader {
 public:
  explicit AiAnswerReader(std::size_t limit = kAiMaxAnswerBytes) : limit_(limit) {}

  // One raw head line, the status line included ("HTTP/1.1 200 OK\r\n"). A status line before
  // the body starts a new head, as after an interim 1xx answer; lines after the body (trailers)
  // are ignored.
  void headLine(std::string_view line);
  // A piece of the body. False once the answer is refused; error() then says why.
  bool body(std::string_view bytes);
  // At the end of the transfer: the whole body, or why the answer is refused.
  std::variant<std::string, AiTransportError> finish();

  const std::optional<AiTransportError>& error() const { return error_; }

 private:
  std::optional<AiTransportError> checkHead() const;

  std::size_t limit_;
  bool sawStatus_ = false;
  bool statusMalformed_ = false;
  int status_ = 0;
  std::optional<std::string> contentType_;
  bool contentTypeRepeated_ = false;
  std::optional<unsigned long long> contentLength_;
  bool contentLengthMalformed_ = false;
  bool headChecked_ = false;
  std::optional<AiTransportError> error_;
  std::string body_;
};

}  // namespace velk::app::ai
