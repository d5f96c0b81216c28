/*
 * Splits the core's error texts into code and detail, and reads a code, a detail or a display text
 * back out of any client error. splitCoreError() makes the CoreFailure, which travels in a
 * ClientError alone or inside a VelkCoreClientError, and the three readers at namespace level
 * visit that variant. Descriptions are worded in the language in force when they are asked for. A
 * fallback detail is worded when the failure is made and keeps that language afterwards.
 */
#include "app/client/core_error.h"

#include <cstring>

#include "app/model/localization.h"
#include "platform/command/utf8_repair.h"

namespace velk::app {
namespace {

// Joins several lambdas into one visitor by inheriting the call operator of each. std::visit then
// picks by the type held, and an alternative that no lambda accepts does not compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Lets `Overloaded{...}` deduce the lambdas' types, which cannot be written out.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::string VelkCoreClientError::invalidSnapshotReason() const {
  // Without a field, `message` is the finished reason. With one, it is the raw text found there
  // and is put into the sentence after the field's name.
  if (field.empty()) return message;
  return localizedFormat("%@ 不是有效 UUID：%@", {field, message});
}

std::string VelkCoreClientError::errorDescription() const {
  switch (kind) {
    case Kind::kInitialization:
      return localizedFormat("无法启动本地 Velk Core：%@（%@）", {failure.detail, failure.code});
    case Kind::kOperation:
      return localizedFormat("Velk Core 操作失败：%@（%@）", {failure.detail, failure.code});
    case Kind::kInvalidSnapshot:
      return localizedFormat("Velk Core 返回了无效数据：%@", {invalidSnapshotReason()});
  }
  // Reached only if `kind` holds a value outside its enumerators.
  return {};
}

std::string coreErrorCode(const ClientError& error) {
  return std::visit(Overloaded{[](const VelkCoreClientError& e) -> std::string {
                                 // An invalid snapshot carries an empty `failure`, so its code is
                                 // the fixed one.
                                 if (e.kind == VelkCoreClientError::Kind::kInvalidSnapshot) {
                                   return std::string(kInvalidSnapshotCode);
                                 }
                                 return e.failure.code;
                               },
                               [](const CoreFailure& f) -> std::string { return f.code; },
                               [](const PlatformError& p) -> std::string {
                                 // Domain "D" with code 7 gives "D#7"; a negative code keeps its
                                 // sign.
                                 return p.domain + "#" + std::to_string(p.code);
                               }},
                    error);
}

std::string coreErrorDetail(const ClientError& error) {
  return std::visit(Overloaded{[](const VelkCoreClientError& e) -> std::string {
                                 // Follows the language in force when `field` is set, so the same
                                 // error can give different details.
                                 if (e.kind == VelkCoreClientError::Kind::kInvalidSnapshot)
                                   return e.invalidSnapshotReason();
                                 return e.failure.detail;
                               },
                               [](const CoreFailure& f) -> std::string { return f.detail; },
                               [](const PlatformError& p) -> std::string { return p.description; }},
                    error);
}

// Differs from coreErrorDetail() only for the client's own errors, which get a whole sentence:
// "earlier panic" becomes "Velk Core operation failed: earlier panic (ffi.poisoned)" in English.
std::string localizedDescription(const ClientError& error) {
  return std::visit(Overloaded{[](const VelkCoreClientError& e) { return e.errorDescription(); },
                               [](const CoreFailure& f) { return f.detail; },
                               [](const PlatformError& p) { return p.description; }},
                    error);
}

std::string fallbackDetail(CoreOperation operation) {
  switch (operation) {
    case CoreOperation::kCreate:
      return localize("未知初始化错误");
    case CoreOperation::kIngest:
      return localize("无法写入 observation");
    case CoreOperation::kRejectedObservation:
      // Only ever logged, and logs are read by developers: kept as it is.
      return "observation rejected";
    case CoreOperation::kSnapshot:
      return localize("无法读取 snapshot");
    case CoreOperation::kRuleSetting:
      return localize("无法更新规则设置");
    case CoreOperation::kBlockList:
      return localize("无法更新阻断名单");
    case CoreOperation::kTrustList:
      return localize("无法更新信任列表");
    case CoreOperation::kAiExchange:
      return localize("AI 操作失败");
    case CoreOperation::kOther:
      return localize("未知 Core 错误");
  }
  return localize("未知 Core 错误");
}

// Only a null text uses `operation`. An empty text is still a text: it comes back as unstructured
// with an empty detail.
CoreFailure splitCoreError(const char* text, CoreOperation operation) {
  if (text == nullptr) {
    return {std::string(kNoErrorDetailCode), fallbackDetail(operation)};
  }
  // Repaired before the split, so that both code and detail are valid UTF-8.
  std::string whole = platform::decode_utf8_repairing(std::string_view(text, std::strlen(text)));
  const size_t separator = whole.find(": ");
  // Only the first ": " is tried. At position 0 the code would be empty, so ": message" stays
  // whole.
  if (separator != std::string::npos && separator > 0) {
    const std::string_view code(whole.data(), separator);
    if (code.find(' ') == std::string_view::npos) {
      // Skips the colon and the blank: in "store.sqlite: a: b" the separator is at 12 and the
      // detail starts at 14, giving "a: b". For "x.y: " the start equals the length, which substr
      // allows, and the detail is empty.
      return {std::string(code), whole.substr(separator + 2)};
    }
  }
  return {std::string(kUnstructuredCode), std::move(whole)};
}

}  // namespace velk::app
