/*
 * Checks the identity texts that go into signed requests, and turns the failures of the service
 * client into names and retry decisions. Metadata can only be had through make(), so an existing
 * object holds a checked UUID and version. The two failure functions both take the whole failure
 * variant; a new kind or code has to be considered in each.
 */
#include "app/ai/ai_default_service_client.h"

#include <regex>

namespace velk::app::ai {
namespace {

// Joins several lambdas into one visitor by inheriting their call operators. A variant alternative
// that no lambda accepts fails to compile.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

bool aiIsLowerUuidV4(std::string_view text) {
  // The fixed length also keeps the reads at 14 and 19 below in range.
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!isLowerHex(c)) {
      return false;
    }
  }
  // Index 14 opens the third group and holds the version digit; index 19 opens the fourth, where
  // the variant bits 10xx leave only 8, 9, a or b.
  return text[14] == '4' &&
         (text[19] == '8' || text[19] == '9' || text[19] == 'a' || text[19] == 'b');
}

std::variant<AiInstallationMetadata, AiDeviceAuthenticationError> AiInstallationMetadata::make(
    std::string installationID, std::string clientVersion) {
  // The length is checked first, so the pattern only ever sees a short text.
  static const std::regex kVersion(
      R"(^[0-9]{1,5}(?:\.[0-9]{1,5}){1,3}(?:[-+][A-Za-z0-9][A-Za-z0-9.+-]{0,42})?$)");
  // At least one dotted part is needed: "1.2" and "1.2.3-beta.1" match, while "1" and "1.2.3.4.5"
  // do not.
  if (!aiIsLowerUuidV4(installationID) || clientVersion.size() > 64 ||
      !std::regex_match(clientVersion, kVersion)) {
    return AiDeviceAuthenticationError{AiDeviceAuthenticationError::Kind::invalidRequest, 0, {}};
  }
  return AiInstallationMetadata(std::move(installationID), std::move(clientVersion));
}

std::string aiDefaultServiceFailureName(const AiDefaultServiceFailure& failure) {
  return std::visit(Overloaded{
                        [](const AiDefaultServiceError& e) -> std::string {
                          switch (e.kind) {
                            case AiDefaultServiceError::Kind::httpStatus:
                              return "httpStatus(" + std::to_string(e.status) + ")";
                            case AiDefaultServiceError::Kind::invalidResponse:
                              return "invalidResponse";
                            case AiDefaultServiceError::Kind::responseTooLarge:
                              return "responseTooLarge";
                          }
                          // Reached only when kind holds a value outside the enumeration.
                          return "?";
                        },
                        [](const AiDeviceAuthenticationError& e) -> std::string {
                          switch (e.kind) {
                            case AiDeviceAuthenticationError::Kind::keychain:
                              // Gives the store's code but leaves out its detail text.
                              return "keychain(" + std::to_string(e.status) + ")";
                            case AiDeviceAuthenticationError::Kind::invalidRequest:
                              return "invalidRequest";
                            case AiDeviceAuthenticationError::Kind::identityUnavailable:
                              return "identityUnavailable";
                            case AiDeviceAuthenticationError::Kind::invalidIdentity:
                              return "invalidIdentity";
                          }
                          return "?";
                        },
                        [](const AiUrlError& e) -> std::string {
                          return "url(" + std::to_string(static_cast<int>(e.code)) + ": " +
                                 e.detail + ")";
                        },
                        [](const AiServiceCancelled&) -> std::string { return "cancelled"; },
                    },
                    failure);
}

bool aiDefaultServiceFailureRetryable(const AiDefaultServiceFailure& failure) {
  if (const auto* service = std::get_if<AiDefaultServiceError>(&failure)) {
    // An answer with a bad form or size is final; for statuses, 499 and 600 fall just outside the
    // retried range.
    if (service->kind != AiDefaultServiceError::Kind::httpStatus) return false;
    return service->status == 408 || service->status == 429 ||
           (service->status >= 500 && service->status <= 599);
  }
  if (const auto* url = std::get_if<AiUrlError>(&failure)) {
    switch (url->code) {
      case AiUrlError::Code::timedOut:
      case AiUrlError::Code::notConnectedToInternet:
      case AiUrlError::Code::networkConnectionLost:
      case AiUrlError::Code::cannotConnectToHost:
      case AiUrlError::Code::cannotFindHost:
      case AiUrlError::Code::dnsLookupFailed:
        return true;
      // TLS and certificate failures end here, as does a new code until it is listed above.
      default:
        return false;
    }
  }
  // Device identity failures and cancellation are not retried.
  return false;
}

}  // namespace velk::app::ai
