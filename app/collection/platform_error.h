#pragma once
// An error of a system service as the collection code reports it: domain, integer code and a
// description for the log and the user.
#include <cstdint>
#include <string>

namespace velk::app::collection {

struct PlatformError {
  std::string domain;
  int64_t code = 0;
  std::string description;
  bool operator==(const PlatformError&) const = default;
};

// Errors of activating the filter service. The codes keep the numbers the activation texts
// are chosen by.
inline constexpr const char* kActivationErrorDomain = "org.velk.filter-activation";
enum ActivationErrorCode : int64_t {
  kActivationUnknown = 1,
  kActivationMissingEntitlement = 2,
  kActivationUnsupportedParentBundleLocation = 3,
  kActivationExtensionNotFound = 4,
  kActivationCodeSignatureInvalid = 8,
  kActivationValidationFailed = 9,
  kActivationForbiddenBySystemPolicy = 10,
  kActivationRequestCanceled = 11,
  kActivationAuthorizationRequired = 13,
};

// Errors of the filter preferences.
inline constexpr const char* kFilterErrorDomain = "org.velk.filter-preferences";
enum FilterErrorCode : int64_t {
  kFilterConfigurationInvalid = 1,
  kFilterConfigurationDisabled = 2,
  kFilterConfigurationStale = 3,
  kFilterConfigurationCannotBeRemoved = 4,
  kFilterConfigurationPermissionDenied = 5,
  kFilterConfigurationInternalError = 6,
};

}  // namespace velk::app::collection
