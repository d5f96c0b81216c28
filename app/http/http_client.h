#pragma once

// The one HTTP client of the application, over libcurl: libcurl's global set-up done once per
// process, one easy handle per transfer with its header lists, the answer handed over as raw
// head lines and body pieces, and cancellation. Each caller adds its own rules (protocols,
// timeouts, redirects, limits) on the handle and reads its own errors from the outcome.

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velk::app::http {

// Sets libcurl's global state up, once per process; every transfer calls it before its handle.
void curlGlobalInit();

// One transfer: made, set up, performed once, then read.
class HttpTransfer {
 public:
  HttpTransfer();
  ~HttpTransfer();
  HttpTransfer(const HttpTransfer&) = delete;
  HttpTransfer& operator=(const HttpTransfer&) = delete;

  // Whether libcurl gave a handle; nothing else is asked of a transfer without one.
  explicit operator bool() const { return handle_ != nullptr; }
  // The handle, for the options that are the caller's own.
  CURL* handle() const { return handle_; }

  // Appends one line ("Name: value") to the request's headers; false when memory ran out.
  bool addHeader(const std::string& line);
  // Appends one CURLOPT_CONNECT_TO line; false when memory ran out.
  bool addConnectTo(const std::string& line);

  // Each raw head line of the answer, the status line included.
  void onHead(std::function<void(std::string_view)> head) { head_ = std::move(head); }
  // Each piece of the body; false ends the transfer (libcurl then fails it as a write error).
  void onBody(std::function<bool(std::string_view)> body) { body_ = std::move(body); }
  // Cancellation: `stopped` is asked before each body piece and at each progress call, which
  // libcurl makes often while bytes move and about once a second while none do, so a stop
  // ends even a stalled transfer within about a second.
  void stopWhen(std::function<bool()> stopped) { stopped_ = std::move(stopped); }
  // Ends the transfer once no byte moved either way for `idle`.
  void idleLimit(std::chrono::milliseconds idle) { idle_ = idle; }

  // Runs the transfer to its end on this thread.
  CURLcode perform();

  // The transfer ended because `stopped` said so.
  bool cancelled() const { return cancelled_; }
  // The transfer ended because nothing moved for the idle limit.
  bool idleExpired() const { return idleExpired_; }
  // The last answer's status code, 0 when none came.
  long status() const;
  // The address the answer came from, or null.
  const char* effectiveUrl() const;

 private:
  using Clock = std::chrono::steady_clock;
  struct ListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  };
  using List = std::unique_ptr<curl_slist, ListFree>;

  static bool append(List& list, const std::string& line);
  static size_t headCallback(char* data, size_t size, size_t count, void* user);
  static size_t bodyCallback(char* data, size_t size, size_t count, void* user);
  static int progressCallback(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up);
  bool stopNow();

  CURL* handle_ = nullptr;
  List headers_;
  List connectTo_;
  std::function<void(std::string_view)> head_;
  std::function<bool(std::string_view)> body_;
  std::function<bool()> stopped_;
  std::optional<std::chrono::milliseconds> idle_;
  Clock::time_point lastMove_ = Clock::now();
  curl_off_t lastDown_ = 0;
  curl_off_t lastUp_ = 0;
  bool cancelled_ = false;
  bool idleExpired_ = false;
};

}  // namespace velk::app::http
