#pragma once

// The device identity of the requests to the maker's AI service: the enrolment request that
// registers this device's public key, the signed text and the headers that carry its
// signature, and the policy of which requests may be signed at all. A request the policy
// refuses is never signed, so it never leaves this computer.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/ai/ai_default_service_client.h"
#include "app/ai/ai_device_key.h"

namespace velk::app::ai {

// The first line of every signed text: the signing scheme and its version (17 characters).
inline constexpr char kAiSigningScheme[] = "VELK-DEVICE-SIG-1";
// The largest job body a signed submission may carry.
inline constexpr size_t kAiMaxJobBodyBytes = 49152;

// One HTTP request to the maker's service, as it is built, signed and sent.
struct AiServiceRequest {
  std::string method;  // empty counts as "GET"
  std::string url;     // empty: the request has no URL
  std::optional<std::string> body;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order they are sent
  int timeoutSeconds = 60;

  // The value of the first header of that name (any case).
  std::optional<std::string> header(std::string_view name) const;
  std::string effectiveMethod() const { return method.empty() ? "GET" : method; }
};

// Lower-case hexadecimal, two digits a byte.
std::string aiHex(std::string_view bytes);
// Standard Base64 with "-" for "+", "_" for "/" and no "=".
std::string aiBase64Url(std::string_view bytes);
// The SHA-256 digest of `bytes`, 32 raw bytes.
std::string aiSha256(std::string_view bytes);

// The parts of the signed text that vary from request to request.
struct AiSignedTextFields {
  std::string origin;
  std::string method;
  std::string path;
  std::string keyID;
  int64_t timestampUnixMs = 0;
  std::string nonce;
  std::string idempotencyKey;
  std::string bodyDigest;
  std::string installationID;
  std::string clientVersion;
};
// The eleven lines joined by line feeds, without one after the last.
std::string aiSignedText(const AiSignedTextFields& fields);

// The path of a request to `origin`: what follows the origin in `url`, or nothing when the
// URL is not the origin followed by a path alone (no query, fragment, port, user or other
// host).
std::optional<std::string> aiServicePath(std::string_view origin, std::string_view url);

// Refuses (invalidRequest) every request but the three the service's job flow and retirement
// need, within their bounds.
std::optional<AiDeviceAuthenticationError> aiValidateSignedRequest(const AiServiceRequest& request,
                                                                   std::string_view origin);

// Signs requests for one installation with the device key of one store. Its operations run one
// at a time, so one instance never makes two keys.
class AiDeviceAuthentication {
 public:
  using Clock = std::function<int64_t()>;      // Unix milliseconds
  using Nonce = std::function<std::string()>;  // a fresh UUID text

  AiDeviceAuthentication(AiInstallationMetadata metadata, std::shared_ptr<AiDeviceKeyStoring> store,
                         Clock clock, Nonce nonce, std::string origin);

  using Signed = std::variant<AiServiceRequest, AiDeviceAuthenticationError, AiServiceCancelled>;

  // The signed enrolment request: the key is made and stored first when there is none.
  Signed enrollmentRequest(std::stop_token stop = {});
  // A signed copy of `request`, which the policy must allow; never makes a key.
  Signed sign(const AiServiceRequest& request, std::stop_token stop = {});
  // Removes every stored device key, once the service has retired this registration.
  std::optional<AiDeviceAuthenticationError> forgetKeys();

  const AiInstallationMetadata& metadata() const { return metadata_; }
  const std::string& origin() const { return origin_; }

  // The key of stored bytes; invalidIdentity when they are not one.
  static std::variant<AiP256Key, AiDeviceAuthenticationError> signingKey(std::string_view bytes);
  // The request rebuilt with the signature headers.
  Signed signature(const AiServiceRequest& request, const AiP256Key& key, std::stop_token stop);

 private:
  AiInstallationMetadata metadata_;
  std::shared_ptr<AiDeviceKeyStoring> store_;
  Clock clock_;
  Nonce nonce_;
  std::string origin_;
  std::mutex lock_;
};

}  // namespace velk::app::ai
