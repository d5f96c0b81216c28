#include "app/ai/ai_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "app/ai/ai_answer_reader.h"
#include "app/ai/curl_options.h"

namespace velk::app::ai {
namespace {

using Clock = std::chrono::steady_clock;

AiSendFailure transportFailure(AiTransportError error) {
  return AiSendFailure{AiSendFailure::Kind::transport, error, {}};
}

AiSendFailure cancelledFailure() { return AiSendFailure{AiSendFailure::Kind::cancelled, {}, {}}; }

// What the callbacks of one transfer share.
struct Transfer {
  AiAnswerReader reader;
  std::stop_token stop;
  std::chrono::milliseconds idle{};
  Clock::time_point lastMove = Clock::now();
  curl_off_t lastDown = 0;
  curl_off_t lastUp = 0;
  bool cancelled = false;
  bool idleExpired = false;
};

size_t onHead(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  transfer->reader.headLine(std::string_view(data, size * count));
  return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  if (transfer->stop.stop_requested()) {
    transfer->cancelled = true;
    return 0;
  }
  transfer->lastMove = Clock::now();
  // Returning less than was given ends the transfer; the reader keeps the reason.
  return transfer->reader.body(std::string_view(data, size * count)) ? size * count : 0;
}

// libcurl calls this often while bytes move and about once a second while none do, so a stop
// or a silent service ends the transfer within about a second.
int onProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* transfer = static_cast<Transfer*>(user);
  if (transfer->stop.stop_requested()) {
    transfer->cancelled = true;
    return 1;
  }
  const auto now = Clock::now();
  if (down != transfer->lastDown || up != transfer->lastUp) {
    transfer->lastDown = down;
    transfer->lastUp = up;
    transfer->lastMove = now;
  } else if (now - transfer->lastMove >= transfer->idle) {
    transfer->idleExpired = true;
    return 1;
  }
  return 0;
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

}  // namespace

AiTransport::AiTransport(AiTransportTimeouts timeouts) : timeouts_(timeouts) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

AiSendResult AiTransport::send(std::string_view body, const std::string& url,
                               const std::optional<std::string>& apiKey,
                               std::stop_token stop) const {
  if (stop.stop_requested()) return cancelledFailure();
  if (body.size() > kAiMaxRequestBytes) return transportFailure(AiTransportError::requestTooLarge);
  {
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
      return transportFailure(AiTransportError::invalidEndpoint);
    }
  }

  curl_slist* raw = nullptr;
  raw = curl_slist_append(raw, "Content-Type: application/json");
  raw = curl_slist_append(raw, "Accept: application/json");
  // No "Expect: 100-continue" pause before the body: the body is small and sent at once.
  raw = curl_slist_append(raw, "Expect:");
  std::unique_ptr<curl_slist, HeaderListDeleter> headers(raw);
  if (apiKey && !apiKey->empty()) {
    if (!aiApiKeyAcceptable(*apiKey)) return transportFailure(AiTransportError::keychain);
    std::string authorization = "Authorization: Bearer " + *apiKey;
    curl_slist* grown = curl_slist_append(headers.get(), authorization.c_str());
    // The key leaves this buffer as soon as libcurl has its own copy.
    std::fill(authorization.begin(), authorization.end(), '\0');
    if (!grown) return AiSendFailure{AiSendFailure::Kind::network, {}, "out of memory"};
  }
  if (!headers) return AiSendFailure{AiSendFailure::Kind::network, {}, "out of memory"};

  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return AiSendFailure{AiSendFailure::Kind::network, {}, "curl_easy_init failed"};
  Transfer transfer;
  transfer.stop = stop;
  transfer.idle = timeouts_.idle;

  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  aiSetStrictTransferOptions(h, url);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts_.idle.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts_.total.count()));
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHead);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

  const CURLcode code = curl_easy_perform(h);
  if (transfer.cancelled || stop.stop_requested()) return cancelledFailure();
  // A refused answer names the status it came with, when that was not 200 (the user can act
  // on 401 or 404; libcurl's words stay out of what is shown).
  const auto refusedAnswer = [&](AiTransportError error) {
    AiSendFailure failure = transportFailure(error);
    if (const int status = transfer.reader.status(); status != 0 && status != 200) {
      failure.httpStatus = status;
    }
    return failure;
  };
  if (const auto& refused = transfer.reader.error()) return refusedAnswer(*refused);
  if (transfer.idleExpired || code == CURLE_OPERATION_TIMEDOUT) {
    return AiSendFailure{
        AiSendFailure::Kind::timedOut,
        {},
        transfer.idleExpired ? "the service stopped answering" : curl_easy_strerror(code),
        AiNetworkReason::timedOut};
  }
  if (code != CURLE_OK) {
    return AiSendFailure{
        AiSendFailure::Kind::network, {}, curl_easy_strerror(code), aiNetworkReason(code)};
  }
  auto answer = transfer.reader.finish();
  if (auto* refused = std::get_if<AiTransportError>(&answer)) return refusedAnswer(*refused);
  return std::get<std::string>(std::move(answer));
}

}  // namespace velk::app::ai
