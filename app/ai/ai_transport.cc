/*
 * Sends one request body over libcurl and turns whatever happens into either the answer text or a
 * typed failure. The stop, size, URL and key checks come first, so a request that fails one of
 * them never opens a connection. During the transfer, head lines and body bytes go to an answer
 * reader, which can end it early. Afterwards the outcome is judged in a fixed order: cancellation,
 * the reader's refusal, time-outs, other libcurl errors, then the finished answer. A send changes
 * only its own locals; the object keeps nothing but the timeouts.
 */
#include "app/ai/ai_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "app/ai/ai_answer_reader.h"
#include "app/http/curl_options.h"
#include "app/http/http_client.h"

namespace velk::app::ai {
namespace {

AiSendFailure transportFailure(AiTransportError error) {
  return AiSendFailure{AiSendFailure::Kind::transport, error, {}};
}

AiSendFailure cancelledFailure() { return AiSendFailure{AiSendFailure::Kind::cancelled, {}, {}}; }

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

}  // namespace

AiTransport::AiTransport(AiTransportTimeouts timeouts) : timeouts_(timeouts) {
  http::curlGlobalInit();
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

  http::HttpTransfer transfer;
  bool built = transfer.addHeader("Content-Type: application/json");
  // The call stands before "&& built" so that it runs even after an earlier failure; one failed
  // header keeps built false to the end.
  built = transfer.addHeader("Accept: application/json") && built;
  // No "Expect: 100-continue" pause before the body: the body is small and sent at once.
  built = transfer.addHeader("Expect:") && built;
  // An empty key counts as no key, so no Authorization header is added for it.
  if (apiKey && !apiKey->empty()) {
    if (!aiApiKeyAcceptable(*apiKey)) return transportFailure(AiTransportError::keychain);
    std::string authorization = "Authorization: Bearer " + *apiKey;
    const bool added = transfer.addHeader(authorization);
    // The key leaves this buffer as soon as libcurl has its own copy.
    std::fill(authorization.begin(), authorization.end(), '\0');
    if (!added) return AiSendFailure{AiSendFailure::Kind::network, {}, "out of memory"};
  }
  if (!built) return AiSendFailure{AiSendFailure::Kind::network, {}, "out of memory"};
  if (!transfer) return AiSendFailure{AiSendFailure::Kind::network, {}, "curl_easy_init failed"};
  AiAnswerReader reader;
  transfer.onHead([&reader](std::string_view line) { reader.headLine(line); });
  // Returning false ends the transfer; the reader keeps the reason.
  transfer.onBody([&reader](std::string_view bytes) { return reader.body(bytes); });
  transfer.stopWhen([&stop] { return stop.stop_requested(); });
  transfer.idleLimit(timeouts_.idle);

  CURL* h = transfer.handle();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  // libcurl keeps only this pointer, so body must stay alive until perform() returns. The view
  // need not end in a zero byte, which is why the size is given explicitly.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  http::setStrictTransferOptions(h, url);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts_.idle.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts_.total.count()));

  const CURLcode code = transfer.perform();
  // A stop that arrives just as the transfer ends still counts as cancelled, even if a whole
  // answer came in.
  if (transfer.cancelled() || stop.stop_requested()) return cancelledFailure();
  // A refused answer names the status it came with, when that was not 200 (the user can act
  // on 401 or 404; libcurl's words stay out of what is shown).
  const auto refusedAnswer = [&](AiTransportError error) {
    AiSendFailure failure = transportFailure(error);
    if (const int status = reader.status(); status != 0 && status != 200) {
      failure.httpStatus = status;
    }
    return failure;
  };
  // Looked at before the libcurl code: when the reader ends the transfer itself, the cause is its
  // own error, such as responseTooLarge, and not a network failure.
  if (const auto& refused = reader.error()) return refusedAnswer(*refused);
  if (transfer.idleExpired() || code == CURLE_OPERATION_TIMEDOUT) {
    return AiSendFailure{
        AiSendFailure::Kind::timedOut,
        {},
        transfer.idleExpired() ? "the service stopped answering" : curl_easy_strerror(code),
        AiNetworkReason::timedOut};
  }
  if (code != CURLE_OK) {
    return AiSendFailure{
        AiSendFailure::Kind::network, {}, curl_easy_strerror(code), aiNetworkReason(code)};
  }
  auto answer = reader.finish();
  if (auto* refused = std::get_if<AiTransportError>(&answer)) return refusedAnswer(*refused);
  return std::get<std::string>(std::move(answer));
}

}  // namespace velk::app::ai
