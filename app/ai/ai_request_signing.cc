/*
 * Turns a request to the service into a signed copy, using the device key held in the store. There
 * are two ways in: enrollmentRequest(), which may create the key, and sign(), which checks the
 * policy first and needs a key that exists. Both hold lock_ from start to end and finish in
 * signature(), which takes a timestamp and nonce, signs the joined text and builds the headers
 * from the same values. Errors and cancellation come back as alternatives of the result, and the
 * stop token is read again just before signing.
 */
#include "app/ai/ai_request_signing.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <regex>

namespace velk::app::ai {
namespace {

AiDeviceAuthenticationError error(AiDeviceAuthenticationError::Kind kind) {
  return AiDeviceAuthenticationError{kind, 0, {}};
}
AiDeviceAuthenticationError invalidRequest() {
  return error(AiDeviceAuthenticationError::Kind::invalidRequest);
}

// Folds ASCII letters only, so the result does not depend on the locale. The sizes must be
// compared first, because std::equal reads as many characters of b as a has.
bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Wipes the raw key bytes however the signing ends.
struct Wiped {
  // OPENSSL_cleanse is used because the compiler may drop an ordinary memset on an object about to
  // be destroyed.
  std::string bytes;
  ~Wiped() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

}  // namespace

// An absent header gives nothing, while one with an empty value gives an empty string. The policy
// relies on this: a forbidden header is refused even when it is empty.
std::optional<std::string> AiServiceRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (sameName(key, name)) return value;
  }
  return std::nullopt;
}

std::string aiHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Read as unsigned, because a negative char would shift to a negative index. For 0xAF, c >> 4 is
  // 10 and c & 15 is 15, which gives "af".
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

std::string aiBase64Url(std::string_view bytes) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock appends. For 65 bytes that is 4 * 22 + 1 = 89; 88 are reported as written, and
  // dropping the single "=" leaves 87.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(std::max(written, 0)));
  while (!out.empty() && out.back() == '=') out.pop_back();
  std::replace(out.begin(), out.end(), '+', '-');
  std::replace(out.begin(), out.end(), '/', '_');
  return out;
}

// Returns raw bytes; the key id and the body digest pass through aiHex before they are used as
// text.
std::string aiSha256(std::string_view bytes) {
  std::string digest(SHA256_DIGEST_LENGTH, '\0');
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
         reinterpret_cast<unsigned char*>(digest.data()));
  return digest;
}

std::string aiSignedText(const AiSignedTextFields& f) {
  const std::string timestamp = std::to_string(f.timestampUnixMs);
  // The order is part of what is signed, so changing it changes every signature. The entries are
  // views, which is why the timestamp's text needs a named variable that outlives the loop.
  const std::string_view lines[] = {
      kAiSigningScheme, f.origin,         f.method,     f.path,           f.keyID,        timestamp,
      f.nonce,          f.idempotencyKey, f.bodyDigest, f.installationID, f.clientVersion};
  std::string text;
  for (const std::string_view line : lines) {
    // Text is empty only before the first line, since the scheme is never empty. An empty field
    // later on, such as a missing idempotency key, therefore still takes up its own line and the
    // count stays at eleven.
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

std::optional<std::string> aiServicePath(std::string_view origin, std::string_view url) {
  // A URL equal to the origin has no path and is refused here, which also guarantees that front()
  // below has a character to read.
  if (url.size() <= origin.size() || url.substr(0, origin.size()) != origin) return std::nullopt;
  std::string_view path = url.substr(origin.size());
  // Anything but a path right after the host ("@", ":", ".", a query...) is another URL.
  if (path.front() != '/') return std::nullopt;
  if (path.find_first_of("?#") != std::string_view::npos) return std::nullopt;
  return std::string(path);
}

// Works as a list of what is allowed: a request that matches none of the forms falls through to
// the refusal at the end. Enrolment is not on the list, so it cannot go through sign() and calls
// signature() directly.
std::optional<AiDeviceAuthenticationError> aiValidateSignedRequest(const AiServiceRequest& request,
                                                                   std::string_view origin) {
  const auto path = aiServicePath(origin, request.url);
  if (!path) return invalidRequest();
  for (const char* forbidden :
       {"Authorization", "Proxy-Authorization", "Cookie", "Content-Encoding"}) {
    if (request.header(forbidden)) return invalidRequest();
  }
  const std::string method = request.effectiveMethod();
  const auto idempotencyKey = request.header("Idempotency-Key");
  if (method == "POST" && *path == "/v2/evaluations") {
    static const std::regex kKey("^[A-Za-z0-9._:-]{8,128}$");
    // A body of exactly 49152 bytes passes and one of 49153 is refused; a missing body and an
    // empty one are treated alike.
    if (!request.body || request.body->empty() || request.body->size() > kAiMaxJobBodyBytes) {
      return invalidRequest();
    }
    // The length is tested before the expression, so the matcher never runs over a long value.
    if (!idempotencyKey || idempotencyKey->size() > 128 ||
        !std::regex_match(*idempotencyKey, kKey)) {
      return invalidRequest();
    }
    return std::nullopt;
  }
  const bool retirement = method == "DELETE" && *path == "/v2/devices/self";
  constexpr std::string_view kJobs = "/v2/evaluations/";
  // What follows the prefix must be a job id and nothing else: the bare prefix, a further path
  // segment or an upper-case id is refused.
  const bool poll = method == "GET" && path->size() > kJobs.size() &&
                    std::string_view(*path).substr(0, kJobs.size()) == kJobs &&
                    aiIsLowerUuidV4(std::string_view(*path).substr(kJobs.size()));
  // Both forms must come without a body, even an empty one, and without an idempotency key.
  if ((retirement || poll) && !request.body && !idempotencyKey) return std::nullopt;
  return invalidRequest();
}

AiDeviceAuthentication::AiDeviceAuthentication(AiInstallationMetadata metadata,
                                               std::shared_ptr<AiDeviceKeyStoring> store,
                                               Clock clock, Nonce nonce, std::string origin)
    : metadata_(std::move(metadata)),
      store_(std::move(store)),
      clock_(std::move(clock)),
      nonce_(std::move(nonce)),
      origin_(std::move(origin)) {}

std::variant<AiP256Key, AiDeviceAuthenticationError> AiDeviceAuthentication::signingKey(
    std::string_view bytes) {
  auto key = AiP256Key::fromRaw(bytes);
  if (!key) return error(AiDeviceAuthenticationError::Kind::invalidIdentity);
  return std::move(*key);
}

AiDeviceAuthentication::Signed AiDeviceAuthentication::enrollmentRequest(std::stop_token stop) {
  // Held across load, generate and store, so two threads cannot both find the store empty and each
  // make a key.
  std::lock_guard<std::mutex> hold(lock_);
  if (stop.stop_requested()) return AiServiceCancelled{};
  AiDeviceKeyLoad loaded = store_->loadKey();
  if (auto* failure = std::get_if<AiDeviceAuthenticationError>(&loaded)) return *failure;
  Wiped bytes;
  // Only a store that answers "no key" leads to a new one. A failed load has already returned, so
  // a key that could not be read for the moment is not replaced.
  if (auto& present = std::get<std::optional<std::string>>(loaded)) {
    bytes.bytes = std::move(*present);
  } else {
    auto made = AiP256Key::generate();
    if (!made) return error(AiDeviceAuthenticationError::Kind::invalidIdentity);
    Wiped fresh{made->raw()};
    // Another client may have stored its key meanwhile: the stored one wins.
    AiDeviceKeyStore stored = store_->storeKeyIfAbsent(fresh.bytes);
    if (auto* failure = std::get_if<AiDeviceAuthenticationError>(&stored)) return *failure;
    bytes.bytes = std::move(std::get<std::string>(stored));
  }
  // Parsed from the bytes the store returned rather than taken from the generated key, so the
  // request is signed with the key that later calls will load.
  auto key = signingKey(bytes.bytes);
  if (auto* failure = std::get_if<AiDeviceAuthenticationError>(&key)) return *failure;
  // A stop at this point leaves the new key in the store, and the next enrolment picks it up.
  if (stop.stop_requested()) return AiServiceCancelled{};
  const AiP256Key& signing = std::get<AiP256Key>(key);
  AiServiceRequest request;
  request.method = "POST";
  request.url = origin_ + "/v2/devices";
  // Joined without escaping, since URL-safe Base64 contains no character that JSON would need
  // escaped.
  request.body = R"({"public_key":")" + aiBase64Url(signing.publicX963()) + R"("})";
  request.timeoutSeconds = 60;
  return signature(request, signing, stop);
}

AiDeviceAuthentication::Signed AiDeviceAuthentication::sign(const AiServiceRequest& request,
                                                            std::stop_token stop) {
  std::lock_guard<std::mutex> hold(lock_);
  if (stop.stop_requested()) return AiServiceCancelled{};
  // The policy comes before the key is loaded, so a refused request never touches the store.
  if (auto refused = aiValidateSignedRequest(request, origin_)) return *refused;
  AiDeviceKeyLoad loaded = store_->loadKey();
  if (auto* failure = std::get_if<AiDeviceAuthenticationError>(&loaded)) return *failure;
  auto& present = std::get<std::optional<std::string>>(loaded);
  // A missing key is an error here and not a reason to make one: a new key would be unknown to the
  // service until it is enrolled.
  if (!present) return error(AiDeviceAuthenticationError::Kind::identityUnavailable);
  Wiped bytes{std::move(*present)};
  auto key = signingKey(bytes.bytes);
  if (auto* failure = std::get_if<AiDeviceAuthenticationError>(&key)) return *failure;
  return signature(request, std::get<AiP256Key>(key), stop);
}

std::optional<AiDeviceAuthenticationError> AiDeviceAuthentication::forgetKeys() {
  // The same lock as signing, so keys are not removed between the load and the signature of a
  // request under way.
  std::lock_guard<std::mutex> hold(lock_);
  return store_->removeAllKeys();
}

// Takes no lock itself: enrollmentRequest() and sign() call it while holding lock_, and locking a
// std::mutex twice on one thread is not allowed.
AiDeviceAuthentication::Signed AiDeviceAuthentication::signature(const AiServiceRequest& request,
                                                                 const AiP256Key& key,
                                                                 std::stop_token stop) {
  if (stop.stop_requested()) return AiServiceCancelled{};
  const int64_t timestamp = clock_();
  // Accepts exactly the values with 13 decimal digits. A clock that returned seconds, such as
  // 1700000000, is refused here.
  if (timestamp < 1'000'000'000'000 || timestamp >= 10'000'000'000'000) return invalidRequest();
  std::string nonce = nonce_();
  // Lowered before the check, so a generator of upper-case UUIDs is accepted; the lowered text is
  // what gets signed and sent.
  std::transform(nonce.begin(), nonce.end(), nonce.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  if (!aiIsLowerUuidV4(nonce)) return invalidRequest();
  if (request.url.empty()) return invalidRequest();
  const auto path = aiServicePath(origin_, request.url);
  if (!path) return invalidRequest();

  // Derived from the public key, so it is 64 hexadecimal digits and stays the same as long as the
  // key does.
  const std::string keyID = aiHex(aiSha256(key.publicX963()));
  const auto idempotencyKey = request.header("Idempotency-Key");
  const std::string method = request.effectiveMethod();
  // A missing idempotency key is signed as an empty line and a missing body as the digest of no
  // bytes, so requests without them use the same eleven-line layout.
  const std::string text = aiSignedText(
      AiSignedTextFields{origin_, method, *path, keyID, timestamp, nonce,
                         idempotencyKey.value_or(""), aiHex(aiSha256(request.body.value_or(""))),
                         metadata_.installationID(), metadata_.clientVersion()});
  const auto signatureBytes = key.sign(text);
  if (!signatureBytes) return error(AiDeviceAuthenticationError::Kind::invalidIdentity);

  // Built anew instead of copied, so of the caller's headers only Idempotency-Key, which the
  // signature covers, is carried over.
  AiServiceRequest signedRequest;
  signedRequest.method = request.method;
  signedRequest.url = request.url;
  signedRequest.body = request.body;
  signedRequest.timeoutSeconds = 30;
  auto& headers = signedRequest.headers;
  if (idempotencyKey) headers.emplace_back("Idempotency-Key", *idempotencyKey);
  headers.emplace_back("Velk-Device", keyID);
  headers.emplace_back("Velk-Installation", metadata_.installationID());
  headers.emplace_back("Velk-Client-Version", metadata_.clientVersion());
  // The value read once above, not a new reading of the clock: header and signed text must agree
  // or the signature would not match.
  headers.emplace_back("Velk-Timestamp", std::to_string(timestamp));
  headers.emplace_back("Velk-Nonce", nonce);
  headers.emplace_back("Velk-Signature", aiBase64Url(*signatureBytes));
  headers.emplace_back("Accept", "application/json");
  if (method == "POST") headers.emplace_back("Content-Type", "application/json");
  return signedRequest;
}

}  // namespace velk::app::ai
