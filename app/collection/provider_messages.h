#pragma once
// Why a failed activation, filter configuration or connection leaves collection unavailable,
// as a texts table row and its arguments: the status is worded where it is shown, so a change
// of language re-words it.
#include <string>

#include "app/collection/platform_error.h"
#include "app/model/monitoring_status.h"

namespace velk::app::collection {

MonitoringReason activationFailureMessage(const PlatformError& error);
MonitoringReason contentFilterFailureMessage(const PlatformError& error);
// The result code of an activation that finished without completing.
MonitoringReason activationResultMessage(int64_t result);
// A fixed text, or one whose only placeholder takes `detail` as it is.
MonitoringReason reasonOf(const char* key);
MonitoringReason reasonOf(const char* key, std::string detail);

// Fixed texts, in Chinese (pass through localize()).
inline constexpr const char* kMissingExtensionText =
    "Velk 安装包中缺少网络扩展。请重新下载并安装 Velk。";
inline constexpr const char* kRebootText =
    "重新启动 Mac 后才能完成网络扩展的安装。重启后打开 Velk，采集会自动开始。";
inline constexpr const char* kResultCodeText = "系统扩展激活未完成（结果代码 %@）。";
inline constexpr const char* kPreferencesReadText = "无法读取 Content Filter 配置：%@";
inline constexpr const char* kServiceConfigurationText = "网络扩展的 XPC 服务配置缺失。";
inline constexpr const char* kAuthenticationText =
    "XPC 身份验证需要有效的 Apple Team 签名。请使用同一 Team 签名 App 和系统扩展。";
inline constexpr const char* kProxyText = "无法创建网络采集扩展代理。";
inline constexpr const char* kInvalidatedText = "与网络采集扩展的连接已失效。请重新开始监控。";
inline constexpr const char* kInterruptedText = "网络采集扩展连接中断。请重新开始监控。";
inline constexpr const char* kConnectFailedText = "无法连接网络采集扩展：%@";
inline constexpr const char* kRegistrationRefusedText = "网络采集扩展拒绝了 App 注册。";

}  // namespace velk::app::collection
