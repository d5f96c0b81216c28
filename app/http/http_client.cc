/*
 * Runs one libcurl transfer and routes its C callbacks back to the HttpTransfer object through the
 * user pointer. perform() blocks while libcurl calls the head, body and progress callbacks on the
 * same thread. A cancel or an idle expiry sets its flag before the callback returns the value that
 * aborts, so the caller can tell these two from other libcurl errors afterwards.
 */
#include "app/http/http_client.h"

#include <mutex>

namespace velk::app::http {

void curlGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpTransfer::HttpTransfer() {
  curlGlobalInit();
  handle_ = curl_easy_init();
}

HttpTransfer::~HttpTransfer() {
  if (handle_) curl_easy_cleanup(handle_);
}

bool HttpTransfer::append(List& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (!grown) return false;
  // For a non-empty list curl_slist_append returns the same head pointer, so reset() alone would
  // free the list it had just stored. Releasing only after success also keeps the old list owned
  // when the append fails.
  list.release();
  list.reset(grown);
  return true;
}

bool HttpTransfer::addHeader(const std::string& line) { return append(headers_, line); }

bool HttpTransfer::addConnectTo(const std::string& line) { return append(connectTo_, line); }

bool HttpTransfer::stopNow() {
  if (!stopped_ || !stopped_()) return false;
  cancelled_ = true;
  return true;
}

size_t HttpTransfer::headCallback(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<HttpTransfer*>(user);
  // The full size is returned even without a head function, because a smaller count would make
  // libcurl fail the transfer.
  if (transfer->head_) transfer->head_(std::string_view(data, size * count));
  return size * count;
}

size_t HttpTransfer::bodyCallback(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<HttpTransfer*>(user);
  if (transfer->stopNow()) return 0;
  transfer->lastMove_ = Clock::now();
  // Returning less than was given ends the transfer; the caller keeps the reason.
  if (!transfer->body_) return size * count;
  return transfer->body_(std::string_view(data, size * count)) ? size * count : 0;
}

int HttpTransfer::progressCallback(void* user, curl_off_t, curl_off_t down, curl_off_t,
                                   curl_off_t up) {
  auto* transfer = static_cast<HttpTransfer*>(user);
  if (transfer->stopNow()) return 1;
  if (!transfer->idle_) return 0;
  const auto now = Clock::now();
  // The totals are compared with those of the previous call, so movement in either direction
  // restarts the idle clock. With a limit of 5000 ms, the first call that finds both unchanged and
  // 5000 ms gone since the last move aborts.
  if (down != transfer->lastDown_ || up != transfer->lastUp_) {
    transfer->lastDown_ = down;
    transfer->lastUp_ = up;
    transfer->lastMove_ = now;
  } else if (now - transfer->lastMove_ >= *transfer->idle_) {
    transfer->idleExpired_ = true;
    return 1;
  }
  return 0;
}

CURLcode HttpTransfer::perform() {
  if (!handle_) return CURLE_FAILED_INIT;
  // libcurl keeps the pointer and does not copy the list, so headers_ must live until the transfer
  // ends; the same holds for connectTo_.
  if (headers_) curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers_.get());
  if (connectTo_) curl_easy_setopt(handle_, CURLOPT_CONNECT_TO, connectTo_.get());
  curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, headCallback);
  curl_easy_setopt(handle_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, bodyCallback);
  curl_easy_setopt(handle_, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(handle_, CURLOPT_XFERINFOFUNCTION, progressCallback);
  curl_easy_setopt(handle_, CURLOPT_XFERINFODATA, this);
  // libcurl leaves progress calls off by default; without this, a stalled transfer would notice
  // neither a stop nor the idle limit.
  curl_easy_setopt(handle_, CURLOPT_NOPROGRESS, 0L);
  // Restarts the idle clock, so time spent between construction and this call does not count.
  lastMove_ = Clock::now();
  return curl_easy_perform(handle_);
}

long HttpTransfer::status() const {
  long status = 0;
  if (handle_) curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// The string belongs to the handle, so copy it if it must outlive this object.
const char* HttpTransfer::effectiveUrl() const {
  const char* effective = nullptr;
  if (handle_) curl_easy_getinfo(handle_, CURLINFO_EFFECTIVE_URL, &effective);
  return effective;
}

}  // namespace velk::app::http
