/*
 * Sorts a kept error by domain: curl failures get a localized text for their networkReason, looked
 * up on each call, and the rest go to localizedDescription.
 */
#include "app/services/location_update_failure.h"

#include <variant>

#include "app/model/localization.h"
#include "app/services/network_reason.h"

namespace velk::app::services {

std::string locationUpdateFailureText(const ClientError& error) {
  const auto* platform = std::get_if<PlatformError>(&error);
  // `code` is a CURLcode only in the "curl" domain, so the domain must match before networkReason
  // reads it.
  if (!platform || platform->domain != "curl") return localizedDescription(error);
  switch (networkReason(static_cast<int>(platform->code))) {
    case NetworkReason::hostNotFound:
      return localize("找不到下载服务器的主机。");
    case NetworkReason::cannotConnect:
      return localize("无法连接到下载服务器。");
    case NetworkReason::timedOut:
      return localize("下载服务器没有及时响应。");
    case NetworkReason::secureChannel:
      return localize("无法与下载服务器建立安全连接（TLS 握手或证书校验失败）。");
    case NetworkReason::other:
      break;
  }
  return localize("下载因网络错误中断。");
}

}  // namespace velk::app::services
