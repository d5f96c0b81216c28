#pragma once

// How the coordinator sees a client of the maker's AI service without knowing how it is
// built: the installation metadata handed to the client's factory, the failures such a client
// reports, and the four operations it offers. Every operation blocks its caller until the
// service has answered, and looks at `stop` before and all along the request.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

namespace velk::app::ai {

// The origin of the maker's AI service: "https://" and a host, no port or path. A build
// setting; the core puts the same text into every configuration of that service.
#ifndef VELK_AI_MAKER_SERVICE_ORIGIN
#define VELK_AI_MAKER_SERVICE_ORIGIN "https://ai.velk.app"
#endif
inline constexpr char kAiMakerServiceOrigin[] = VELK_AI_MAKER_SERVICE_ORIGIN;

// The failures of the device identity: the key store, the checks of what may be signed, and
// the key itself.
struct AiDeviceAuthenticationError {
  enum class Kind {
    keychain,             // the secret store failed; `status` and `detail` say how
    invalidRequest,       // metadata, a request, the signing time or nonce is out of form
    identityUnavailable,  // a request must be signed and no device key is stored
    invalidIdentity,      // the stored key is not a P-256 private key, or signing failed
  };
  Kind kind = Kind::invalidRequest;
  int32_t status = 0;  // the secret store's error code, for `keychain` only
  std::string detail;  // the secret store's words, for `keychain` only; never key material

  friend bool operator==(const AiDeviceAuthenticationError& a,
                         const AiDeviceAuthenticationError& b) {
    return a.kind == b.kind && a.status == b.status;
  }
};

// The failures of the answer of the maker's service.
struct AiDefaultServiceError {
  enum class Kind {
    httpStatus,        // the status differs from the one the operation expects: `status`
    invalidResponse,   // not the head or the body the operation expects
    responseTooLarge,  // the declared length or the bytes read exceed the answer limit
  };
  Kind kind = Kind::invalidResponse;
  int64_t status = 0;

  friend bool operator==(const AiDefaultServiceError&, const AiDefaultServiceError&) = default;
};

// A failure to reach the service at all, named by what went wrong on the way.
struct AiUrlError {
  enum class Code {
    timedOut,
    notConnectedToInternet,
    networkConnectionLost,
    cannotConnectToHost,
    cannotFindHost,
    dnsLookupFailed,
    secureConnectionFailed,      // the TLS handshake failed
    serverCertificateUntrusted,  // the certificate does not chain to a trusted authority,
                                 // or does not name the service's host
    other,
  };
  Code code = Code::other;
  std::string detail;  // libcurl's words

  friend bool operator==(const AiUrlError& a, const AiUrlError& b) { return a.code == b.code; }
};

// The caller asked to stop.
struct AiServiceCancelled {
  friend bool operator==(const AiServiceCancelled&, const AiServiceCancelled&) = default;
};

using AiDefaultServiceFailure = std::variant<AiDefaultServiceError, AiDeviceAuthenticationError,
                                             AiUrlError, AiServiceCancelled>;

// An answer body, unread, or why there is none.
using AiServiceAnswer = std::variant<std::string, AiDefaultServiceFailure>;
// Nothing on success.
using AiServiceOutcome = std::optional<AiDefaultServiceFailure>;

// A short name of a failure, for logs and test messages.
std::string aiDefaultServiceFailureName(const AiDefaultServiceFailure& failure);

// Whether the job flow may try an operation that failed so again later.
bool aiDefaultServiceFailureRetryable(const AiDefaultServiceFailure& failure);

// The identity every signed request carries: the installation id the core reports and the
// application's short version text, both checked on creation.
class AiInstallationMetadata {
 public:
  static std::variant<AiInstallationMetadata, AiDeviceAuthenticationError> make(
      std::string installationID, std::string clientVersion);

  const std::string& installationID() const { return installationID_; }
  const std::string& clientVersion() const { return clientVersion_; }

 private:
  AiInstallationMetadata(std::string installationID, std::string clientVersion)
      : installationID_(std::move(installationID)), clientVersion_(std::move(clientVersion)) {}
  std::string installationID_;
  std::string clientVersion_;
};

// A lower-case UUID version 4 in its 36-character text form, over the whole text.
bool aiIsLowerUuidV4(std::string_view text);

// A client of the maker's AI service. Deadlines are Unix milliseconds on the client's clock.
class AiDefaultServiceSending {
 public:
  virtual ~AiDefaultServiceSending() = default;
  // Registers this device's public key with the service (making and storing the key first
  // when there is none).
  virtual AiServiceOutcome enroll(std::stop_token stop) = 0;
  // Posts a job body the core prepared; the answer body comes back unread.
  virtual AiServiceAnswer submit(std::string_view body, const std::string& idempotencyKey,
                                 std::optional<int64_t> deadlineUnixMs, std::stop_token stop) = 0;
  // Asks for the state of one job; the answer body comes back unread.
  virtual AiServiceAnswer poll(const std::string& jobID, std::optional<int64_t> deadlineUnixMs,
                               std::stop_token stop) = 0;
  // Asks the service to retire this installation's registration; nothing once it confirmed.
  virtual AiServiceOutcome retire(std::stop_token stop) = 0;
};

}  // namespace velk::app::ai
