/*
 * Carries signed HTTPS requests to the default AI service: enrolling a device, submitting an
 * evaluation, polling it and retiring the device. Submit, poll and retire build a request and go
 * through signAndPerform, while enrollment takes a ready request from the authentication object
 * straight to perform. Each call blocks, makes at most one transfer and leaves repeats to the
 * caller. Curl errors, refused answers, signing failures and cancellation all come back as values
 * of one failure type. Signing and deadlines depend on the shared authentication object and the
 * clock given at construction.
 */
#include "app/ai/ai_default_service.h"

#include <curl/curl.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "app/ai/ai_default_service_answer.h"
#include "app/http/curl_options.h"
#include "app/http/http_client.h"

namespace velk::app::ai {
namespace {

// Caps a single transfer, and is the whole allowance when the caller gives no deadline.
constexpr int64_t kAttemptLimitMs = 30'000;

AiDeviceAuthenticationError invalidRequest() {
  return AiDeviceAuthenticationError{AiDeviceAuthenticationError::Kind::invalidRequest, 0, {}};
}
AiDefaultServiceError invalidResponse() {
  return AiDefaultServiceError{AiDefaultServiceError::Kind::invalidResponse, 0};
}

// Sorts curl's codes into the few kinds callers tell apart. Codes not listed stay `other`, but
// curl's own text still goes along. An empty or cut-off reply counts as a lost connection, since
// the connection had been made by then.
AiUrlError urlError(CURLcode code) {
  AiUrlError::Code kind = AiUrlError::Code::other;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      kind = AiUrlError::Code::timedOut;
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      kind = AiUrlError::Code::cannotFindHost;
      break;
    case CURLE_COULDNT_CONNECT:
      kind = AiUrlError::Code::cannotConnectToHost;
      break;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      kind = AiUrlError::Code::networkConnectionLost;
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
      kind = AiUrlError::Code::serverCertificateUntrusted;
      break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
      kind = AiUrlError::Code::secureConnectionFailed;
      break;
    default:
      break;
  }
  return AiUrlError{kind, curl_easy_strerror(code)};
}

// Keeps everything after "://", so a port or path in the origin would stay in the result; text
// without a scheme is returned whole.
std::string hostOf(std::string_view origin) {
  const size_t scheme = origin.find("://");
  return std::string(scheme == std::string_view::npos ? origin : origin.substr(scheme + 3));
}

// Returns an empty string when the random source fails, so no predictable ID is ever made.
std::string randomUuidV4() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  // Sets the version and variant bits of a version 4 UUID: a byte 6 of 0xAB becomes 0x4B, and a
  // byte 8 of 0xFF becomes 0xBF.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  const std::string hex = aiHex(std::string_view(reinterpret_cast<const char*>(bytes), 16));
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

// Reads the wall clock because deadlines are Unix times, so a clock adjustment changes the time
// left.
int64_t systemUnixMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

template <class T>
AiDefaultServiceFailure widen(T&& failure) {
  return AiDefaultServiceFailure(std::forward<T>(failure));
}

}  // namespace

AiDefaultServiceTransport::AiDefaultServiceTransport(
    std::shared_ptr<AiDeviceAuthentication> authentication, Clock clock,
    AiDefaultServiceReach reach)
    : authentication_(std::move(authentication)),
      clock_(std::move(clock)),
      reach_(std::move(reach)) {
  // Curl's global set-up has to be done before the first transfer handle is made.
  http::curlGlobalInit();
}

// Gives the milliseconds a transfer may take. With the clock at 1,000,000, a deadline of 1,012,000
// gives 12,000 and one of 1,045,000 gives 30,000. A deadline equal to now already counts as
// passed, so 0 is never returned; curl would read 0 as no total limit.
std::variant<int64_t, AiUrlError> AiDefaultServiceTransport::requestTimeout(
    std::optional<int64_t> deadlineUnixMs) const {
  if (!deadlineUnixMs) return kAttemptLimitMs;
  const int64_t now = clock_();
  // Saturating: a deadline far in the past or future cannot overflow the difference.
  if (*deadlineUnixMs <= now)
    return AiUrlError{AiUrlError::Code::timedOut, "the deadline has passed"};
  const int64_t left = *deadlineUnixMs - now;
  return std::min(left, kAttemptLimitMs);
}

// An empty optional means success, here and in retire.
AiServiceOutcome AiDefaultServiceTransport::enroll(std::stop_token stop) {
  if (stop.stop_requested()) return AiServiceCancelled{};
  auto request = authentication_->enrollmentRequest(stop);
  if (auto* cancelled = std::get_if<AiServiceCancelled>(&request)) return *cancelled;
  if (auto* failure = std::get_if<AiDeviceAuthenticationError>(&request)) return *failure;
  const auto& signedRequest = std::get<AiServiceRequest>(request);
  AiServiceAnswer answer = perform(signedRequest, 200, std::nullopt, stop);
  if (auto* failure = std::get_if<AiDefaultServiceFailure>(&answer)) return *failure;
  const auto members = aiReadStringObject(std::get<std::string>(answer));
  const auto device = signedRequest.header("Velk-Device");
  // The answer must be an object with `id` as its one member, equal to the Velk-Device header just
  // sent, so a reply about another device does not count as enrollment.
  if (!members || members->size() != 1 || !members->count("id") || !device ||
      members->at("id") != *device) {
    return widen(invalidResponse());
  }
  return std::nullopt;
}

// Returns the body of a 202 answer unparsed. The caller picks the idempotency key, and the header
// is added before signing, so the signer sees it.
AiServiceAnswer AiDefaultServiceTransport::submit(std::string_view body,
                                                  const std::string& idempotencyKey,
                                                  std::optional<int64_t> deadlineUnixMs,
                                                  std::stop_token stop) {
  if (stop.stop_requested()) return widen(AiServiceCancelled{});
  AiServiceRequest request;
  request.method = "POST";
  request.url = authentication_->origin() + "/v2/evaluations";
  request.body = std::string(body);
  request.headers.emplace_back("Idempotency-Key", idempotencyKey);
  return signAndPerform(request, 202, deadlineUnixMs, stop);
}

// Asks once about a job and returns the raw body; telling a finished job from a pending one is up
// to the caller.
AiServiceAnswer AiDefaultServiceTransport::poll(const std::string& jobID,
                                                std::optional<int64_t> deadlineUnixMs,
                                                std::stop_token stop) {
  if (stop.stop_requested()) return widen(AiServiceCancelled{});
  AiServiceRequest request;
  request.method = "GET";
  request.url = authentication_->origin() + "/v2/evaluations/" + jobID;
  return signAndPerform(request, 200, deadlineUnixMs, stop);
}

AiServiceOutcome AiDefaultServiceTransport::retire(std::stop_token stop) {
  if (stop.stop_requested()) return AiServiceCancelled{};
  AiServiceRequest request;
  request.method = "DELETE";
  request.url = authentication_->origin() + "/v2/devices/self";
  AiServiceAnswer answer = signAndPerform(request, 200, std::nullopt, stop);
  if (auto* failure = std::get_if<AiDefaultServiceFailure>(&answer)) return *failure;
  const auto members = aiReadStringObject(std::get<std::string>(answer));
  if (!members || members->size() != 1 || !members->count("status") ||
      members->at("status") != "revoked") {
    return widen(invalidResponse());
  }
  // Keys are forgotten only once the service has answered "revoked". Every earlier return leaves
  // them in place, so retire can be called again. A failure here is reported although the service
  // has already revoked the device.
  if (auto kept = authentication_->forgetKeys()) return widen(*kept);
  return std::nullopt;
}

// The deadline is checked here and measured afresh in perform, because signing takes time too:
// with 5 s left and 1 s spent signing, the transfer gets about 4,000 ms.
AiServiceAnswer AiDefaultServiceTransport::signAndPerform(const AiServiceRequest& request,
                                                          int64_t expectedStatus,
                                                          std::optional<int64_t> deadlineUnixMs,
                                                          std::stop_token stop) {
  // A deadline already past fails before anything is signed or sent.
  auto timeout = requestTimeout(deadlineUnixMs);
  if (auto* late = std::get_if<AiUrlError>(&timeout)) return widen(*late);
  auto signedRequest = authentication_->sign(request, stop);
  if (auto* cancelled = std::get_if<AiServiceCancelled>(&signedRequest)) return widen(*cancelled);
  if (auto* failure = std::get_if<AiDeviceAuthenticationError>(&signedRequest)) {
    return widen(*failure);
  }
  return perform(std::get<AiServiceRequest>(signedRequest), expectedStatus, deadlineUnixMs, stop);
}

AiServiceAnswer AiDefaultServiceTransport::perform(const AiServiceRequest& request,
                                                   int64_t expectedStatus,
                                                   std::optional<int64_t> deadlineUnixMs,
                                                   std::stop_token stop) const {
  if (stop.stop_requested()) return widen(AiServiceCancelled{});
  auto timeout = requestTimeout(deadlineUnixMs);
  if (auto* late = std::get_if<AiUrlError>(&timeout)) return widen(*late);
  // The value is at most 30,000, so it fits a long on every platform.
  const long timeoutMs = static_cast<long>(std::get<int64_t>(timeout));
  if (request.url.empty()) return widen(invalidRequest());

  http::HttpTransfer transfer;
  // Once one addition fails, the later ones are skipped, and the single test below reports it.
  bool built = true;
  for (const auto& [name, value] : request.headers)
    built = built && transfer.addHeader(name + ": " + value);
  // No pause for "100 Continue" before the body: the body is small and goes at once.
  built = built && transfer.addHeader("Expect:");
  if (reach_.connectTo) {
    built = built &&
            transfer.addConnectTo(hostOf(authentication_->origin()) + ":443:" + *reach_.connectTo);
  }
  if (!built || !transfer) return widen(AiUrlError{AiUrlError::Code::other, "out of memory"});

  // The callbacks hold the reader and the stop token by reference, which works because the
  // transfer runs to its end inside this function.
  AiDefaultServiceAnswerReader reader(expectedStatus);
  transfer.onHead([&reader](std::string_view line) { reader.headLine(line); });
  // False ends the transfer; the reader keeps the reason.
  transfer.onBody([&reader](std::string_view bytes) { return reader.body(bytes); });
  transfer.stopWhen([&stop] { return stop.stop_requested(); });
  CURL* h = transfer.handle();
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  const std::string method = request.effectiveMethod();
  if (method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    const std::string& body = request.body ? *request.body : std::string();
    // The size must be set before the copy: curl then copies exactly that many bytes instead of
    // stopping at the first NUL. Because curl keeps its own copy, `body` may go out of scope
    // before the transfer runs.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str());
  } else if (method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    // Retire's DELETE comes this way. Only the method word changes, and a body in the request
    // would not be sent.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  http::setStrictTransferOptions(h, request.url);
  // Set after the strict options so that these values hold. Clearing the directory leaves the
  // given file as the source of authorities, without curl's default directory beside it.
  if (reach_.authorityFile) {
    curl_easy_setopt(h, CURLOPT_CAINFO, reach_.authorityFile->c_str());
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeoutMs);

  const CURLcode code = transfer.perform();
  // The order of these checks matters. A stopped transfer and one ended by the reader also leave a
  // curl error, which would otherwise hide the real reason. A stop that comes just after a
  // complete answer still discards it.
  if (transfer.cancelled() || stop.stop_requested()) return widen(AiServiceCancelled{});
  if (const auto& refused = reader.error()) return widen(*refused);
  if (code != CURLE_OK) return widen(urlError(code));
  // Nothing is followed, so the answer must come from the URL asked.
  const char* effective = transfer.effectiveUrl();
  if (!effective || request.url != effective) return widen(invalidResponse());
  auto answer = reader.finish();
  if (auto* refused = std::get_if<AiDefaultServiceError>(&answer)) return widen(*refused);
  return std::get<std::string>(std::move(answer));
}

// The key store and the signer get the same origin, and signing and deadlines read the same clock.
std::shared_ptr<AiDefaultServiceSending> makeAiDefaultService(
    const AiInstallationMetadata& metadata, AiDefaultServiceReach reach) {
  auto authentication = std::make_shared<AiDeviceAuthentication>(
      metadata, std::make_shared<AiDeviceKeychain>(kAiMakerServiceOrigin), systemUnixMs,
      randomUuidV4, kAiMakerServiceOrigin);
  return std::make_shared<AiDefaultServiceTransport>(std::move(authentication), systemUnixMs,
                                                     std::move(reach));
}

}  // namespace velk::app::ai
