#pragma once

// Reads one HTTP answer as libcurl hands it over: the raw head lines, then the body in pieces.
// The head (status, Content-Type, Content-Length) is checked by the caller's rule before the
// first body byte is kept, and the body is never held past the answer's limit. Both AI
// services' readers are this one with their own rule and errors.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace velk::app::http {

// The head of the latest answer: a status line starts a new head, as after an interim 1xx
// answer.
struct HttpAnswerHead {
  bool sawStatus = false;
  bool statusMalformed = false;
  int status = 0;
  std::optional<std::string> contentType;
  bool contentTypeRepeated = false;
  std::optional<uint64_t> contentLength;
  // Not decimal digits only, past 64 bits, or two lengths that differ.
  bool contentLengthMalformed = false;

  // One raw head line, the status line included ("HTTP/1.1 200 OK\r\n").
  void line(std::string_view line);
};

// Text without the blanks and line ends around it.
std::string_view httpTrim(std::string_view text);
// Whether a header name is `lowerWanted`, compared without regard to ASCII case.
bool httpNameIs(std::string_view name, std::string_view lowerWanted);

template <class Error>
class HttpAnswerReader {
 public:
  // `check` gives why a head is refused, or nothing; `tooLarge` is the error of a body past
  // `limit`.
  using Check = std::function<std::optional<Error>(const HttpAnswerHead&)>;
  HttpAnswerReader(size_t limit, Error tooLarge, Check check)
      : limit_(limit), tooLarge_(std::move(tooLarge)), check_(std::move(check)) {}

  // Head lines after the body started (trailers) are ignored.
  void headLine(std::string_view line) {
    if (!headChecked_) head_.line(line);
  }
  // A piece of the body. False once the answer is refused; error() then says why.
  bool body(std::string_view bytes) {
    if (error_) return false;
    if (!checkHeadOnce()) return false;
    if (bytes.size() > limit_ - body_.size()) {
      error_ = tooLarge_;
      return false;
    }
    body_.append(bytes);
    return true;
  }
  // At the end of the transfer: the whole body, or why the answer is refused.
  std::variant<std::string, Error> finish() {
    if (!error_) checkHeadOnce();
    if (error_) return *error_;
    return std::move(body_);
  }

  const std::optional<Error>& error() const { return error_; }
  const HttpAnswerHead& head() const { return head_; }
  size_t limit() const { return limit_; }

 private:
  bool checkHeadOnce() {
    if (!headChecked_) {
      headChecked_ = true;
      error_ = check_(head_);
    }
    return !error_;
  }

  size_t limit_;
  Error tooLarge_;
  Check check_;
  HttpAnswerHead head_;
  bool headChecked_ = false;
  std::optional<Error> error_;
  std::string body_;
};

}  // namespace velk::app::http
