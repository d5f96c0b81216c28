/*
 * Turns a platform error or result code into a text key with its arguments. The keys are the
 * Chinese texts themselves, and nothing is filled in here: each %@ stays in the key and the
 * arguments follow in the order of the placeholders, so a changed text must keep that order.
 */
#include "app/collection/provider_messages.h"

namespace velk::app::collection {
namespace {

constexpr const char* kSignatureText =
    "macOS 无法验证 Velk 网络扩展的签名。请从官方安装包重新安装 Velk。%@";
constexpr const char* kApplicationsFolderText =
    "macOS 只允许从“应用程序”文件夹激活网络扩展。请把 Velk "
    "拖入“应用程序”文件夹，从那里打开后重新开始采集。%@";
constexpr const char* kPolicyText =
    "这台 Mac 的系统策略（例如设备管理配置）禁止加载 Velk 网络扩展。请联系管理员。%@";
constexpr const char* kApprovalText =
    "网络扩展未获批准。请重新开始采集，然后在“系统设置 > 通用 > 登录项与扩展”中打开 Velk "
    "网络扩展。%@";
// Takes two arguments, the error's description and then its tag, while the texts above take the
// tag alone.
constexpr const char* kActivationFailedText = "系统扩展激活失败：%@%@";
constexpr const char* kPermissionText =
    "未获准过滤网络内容。请重新开始采集，并在 macOS 询问“Velk 想要过滤网络内容”时点击“允许”。%@";
constexpr const char* kUpdateFailedText = "无法更新 Content Filter：%@%@";

MonitoringReason::ErrorTag tagOf(const PlatformError& error) { return {error.domain, error.code}; }

MonitoringReason fill(const char* key, std::vector<MonitoringReason::Argument> arguments) {
  return {key, std::move(arguments)};
}

}  // namespace

MonitoringReason reasonOf(const char* key) { return {key, {}}; }

MonitoringReason reasonOf(const char* key, std::string detail) {
  return {key, {std::move(detail)}};
}

// Code 8 in the activation domain gives the signature text with the tag; code 4, or the same 8
// from another domain, gives the general text with the description before the tag.
MonitoringReason activationFailureMessage(const PlatformError& error) {
  const MonitoringReason::ErrorTag suffix = tagOf(error);
  if (error.domain == kActivationErrorDomain) {
    switch (error.code) {
      case kActivationMissingEntitlement:
      case kActivationCodeSignatureInvalid:
      case kActivationValidationFailed:
        return fill(kSignatureText, {suffix});
      case kActivationUnsupportedParentBundleLocation:
        return fill(kApplicationsFolderText, {suffix});
      case kActivationForbiddenBySystemPolicy:
        return fill(kPolicyText, {suffix});
      case kActivationRequestCanceled:
      case kActivationAuthorizationRequired:
        return fill(kApprovalText, {suffix});
      default:
        break;
    }
  }
  return fill(kActivationFailedText, {error.description, suffix});
}

// The domain is compared along with the code because the numbers of the two error domains overlap:
// 5 means a refused permission only among the filter's errors.
MonitoringReason contentFilterFailureMessage(const PlatformError& error) {
  const MonitoringReason::ErrorTag suffix = tagOf(error);
  if (error.domain == kFilterErrorDomain && error.code == kFilterConfigurationPermissionDenied) {
    return fill(kPermissionText, {suffix});
  }
  return fill(kUpdateFailedText, {error.description, suffix});
}

MonitoringReason activationResultMessage(int64_t result) { return fill(kResultCodeText, {result}); }

}  // namespace velk::app::collection
