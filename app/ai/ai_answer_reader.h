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
#include "app/http/http_answer_reader.h"

namespace velk::app::ai {

class AiAnswerReader {
 public:
  explicit AiAnswerReader(std::size_t limit = kAiMaxAnswerBytes);

  // One raw head line, the status line included ("HTTP/1.1 200 OK\r\n"). A status line before
  // the body starts a new head, as after an interim 1xx answer; lines after the body (trailers)
  // are ignored.
  void headLine(std::string_view line) { reader_.headLine(line); }
  // A piece of the body. False once the answer is refused; error() then says why.
  bool body(std::string_view bytes) { return reader_.body(bytes); }
  // At the end of the transfer: the whole body, or why the answer is refused.
  std::variant<std::string, AiTransportError> finish() { return reader_.finish(); }

  const std::optional<AiTransportError>& error() const { return reader_.error(); }
  // The status of the answer's head, or 0 when no well-formed status line came.
  int status() const {
    const http::HttpAnswerHead& head = reader_.head();
    return head.sawStatus && !head.statusMalformed ? head.status : 0;
  }

 private:
  http::HttpAnswerReader<AiTransportError> reader_;
};

}  // namespace velk::app::ai
