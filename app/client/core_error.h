#pragma once

// The errors of the core client: a core failure split into code and detail, the client's
// own error cases with their interface texts, and the two readers the view model logs and
// shows failures through.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace velk::app {

// One failure of the core: a dotted lower-case code and the human text.
struct CoreFailure {
  std::string code;
  std::string detail;

  friend bool operator==(const CoreFailure&, const CoreFailure&) = default;
};

// The client's own error, with a localised description.
struct VelkCoreClientError {
  enum class Kind { kInitialization, kOperation, kInvalidSnapshot };

  Kind kind = Kind::kOperation;
  // For kInitialization and kOperation.
  CoreFailure failure;
  // For kInvalidSnapshot: the reason, or, when `field` is set, the text found in that field
  // where an identifier was wanted (the reason is then worded where it is shown).
  std::string message;
  std::string field;

  static VelkCoreClientError initialization(CoreFailure failure) {
    return {Kind::kInitialization, std::move(failure), {}, {}};
  }
  static VelkCoreClientError operation(CoreFailure failure) {
    return {Kind::kOperation, std::move(failure), {}, {}};
  }
  static VelkCoreClientError invalidSnapshot(std::string message) {
    return {Kind::kInvalidSnapshot, {}, std::move(message), {}};
  }
  static VelkCoreClientError invalidIdentifier(std::string field, std::string raw) {
    return {Kind::kInvalidSnapshot, {}, std::move(raw), std::move(field)};
  }
  // The invalid snapshot's reason in the language in force.
  std::string invalidSnapshotReason() const;

  // The interface text, in the language in force when it is asked for.
  std::string errorDescription() const;

  friend bool operator==(const VelkCoreClientError&, const VelkCoreClientError&) = default;
};

// An error from outside the core: a file system error or a message that would not encode or
// decode. `domain` and `code` name it for the logs, `description` is its readable text.
struct PlatformError {
  std::string domain;
  int64_t code = 0;
  std::string description;

  friend bool operator==(const PlatformError&, const PlatformError&) = default;
};

// The domain of the message codec's errors, and their codes.
inline constexpr std::string_view kMessageCodecErrorDomain = "velk.protobuf";
inline constexpr int64_t kMessageEncodeFailed = 1;
inline constexpr int64_t kMessageDecodeFailed = 2;

// Any error an operation of the client can end with.
using ClientError = std::variant<VelkCoreClientError, CoreFailure, PlatformError>;

// The code of any error: the failure's code for initialization and operation,
// "app.invalid_snapshot" for an invalid snapshot, a bare failure's code, else the platform
// error's domain, "#" and its code in decimal.
std::string coreErrorCode(const ClientError& error);
// The detail of any error: the failure's detail, the invalid snapshot's message, a bare
// failure's detail, else the platform error's description.
std::string coreErrorDetail(const ClientError& error);
// The text shown for any error: the client error's description, a bare failure's detail, a
// platform error's description.
std::string localizedDescription(const ClientError& error);

// The codes the client itself puts into a failure.
inline constexpr std::string_view kNoApplicationSupportCode = "app.no_application_support";
// The core library could not be loaded; the detail is the loader's reason.
inline constexpr std::string_view kCoreUnavailableCode = "app.core_unavailable";
inline constexpr std::string_view kUnstructuredCode = "core.unstructured";
inline constexpr std::string_view kNoErrorDetailCode = "core.no_error_detail";
inline constexpr std::string_view kInvalidSnapshotCode = "app.invalid_snapshot";

// The operation a failure came from; it chooses the detail used when the core left no text.
enum class CoreOperation {
  kCreate,
  kIngest,
  kRejectedObservation,
  kSnapshot,
  kRuleSetting,
  kBlockList,
  kTrustList,
  kAiExchange,
  kOther,  // pause, storage limit, clearing, location databases, address lookup
};

// The detail of a failure without error text, in the language in force now; the rejected
// observation's text is never translated.
std::string fallbackDetail(CoreOperation operation);

// Splits a core error text: "code: detail" when the text before the first ": " is not empty
// and holds no blank; otherwise `core.unstructured` with the whole text. A null text gives
// `core.no_error_detail` and the operation's fallback. Invalid UTF-8 is replaced by U+FFFD.
CoreFailure splitCoreError(const char* text, CoreOperation operation);

}  // namespace velk::app
