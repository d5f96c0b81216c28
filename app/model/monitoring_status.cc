/*
 * Words the collection status and lists which kinds of data are missing. Status titles, guidance
 * and names are stored as Chinese keys and looked up at the moment of the call, so the same value
 * reads differently after a change of language. A reason is built in two steps: its arguments
 * become plain texts first, then they fill the localized template. The summary of missing kinds
 * puts its own capabilities before the inventory items.
 */
#include "app/model/monitoring_status.h"

#include "app/model/localization.h"

namespace velk::app {
namespace {

// Joins several lambdas into one callable, so that std::visit picks the one that matches the type
// a variant holds.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::string MonitoringReason::text() const {
  std::vector<FormatArg> filled;
  filled.reserve(arguments.size());
  for (const Argument& argument : arguments) {
    filled.push_back(std::visit(Overloaded{[](const std::string& text) { return FormatArg(text); },
                                           [](int64_t number) { return FormatArg(number); },
                                           [](const ErrorTag& tag) {
                                             // The tag is worded on its own with a localized
                                             // bracket template, then passed on as a finished
                                             // text. The outer format does not scan it again, so a
                                             // "%@" inside a domain stays as it is.
                                             return FormatArg(format(
                                                 localize("（%@#%@）"),
                                                 {FormatArg(tag.domain), FormatArg(tag.code)}));
                                           }},
                                argument));
  }
  // Without a key the first argument is the whole reason and skips both lookup and format, so
  // percent signs in it stay untouched.
  if (key.empty()) return filled.empty() ? std::string() : filled.front().text();
  return format(localize(key), std::span<const FormatArg>(filled.data(), filled.size()));
}

std::string MonitoringStatus::title() const {
  switch (kind) {
    case Kind::kStopped:
      return localize("采集未开启");
    case Kind::kActivatingExtension:
      return localize("正在激活系统扩展");
    case Kind::kAwaitingUserApproval:
      return localize("等待系统批准");
    case Kind::kEnablingFilter:
      return localize("正在启用网络过滤器");
    case Kind::kConnectingToProvider:
      return localize("正在连接采集扩展");
    case Kind::kRunning:
      return localize("真实采集运行中");
    case Kind::kUnavailable:
      return localize("真实采集不可用");
  }
  return localize("真实采集不可用");
}

std::string MonitoringStatus::guidance() const {
  switch (kind) {
    case Kind::kStopped:
      return localize("点击“开始采集”，按提示允许 Velk 网络扩展。");
    case Kind::kActivatingExtension:
      return localize("macOS 正在验证 Velk 网络扩展。");
    case Kind::kAwaitingUserApproval:
      return localize("请在“系统设置 > 通用 > 登录项与扩展”中打开 Velk 网络扩展。");
    case Kind::kEnablingFilter:
      return localize("macOS 询问“Velk 想要过滤网络内容”时，请点击“允许”。");
    case Kind::kConnectingToProvider:
      return localize("扩展已启用，正在连接网络扩展。");
    case Kind::kRunning:
      return localize("只记录连接的程序、地址、端口和字节数；不读取网络内容，不解密加密连接。");
    case Kind::kUnavailable:
      // Already worded by text(), so it is not looked up a second time.
      return reason.text();
  }
  return reason.text();
}

std::vector<HostInventoryCoverage::Item> HostInventoryCoverage::items() const {
  return {
      {localize("启动项"), launchItems},
      {localize("已安装应用"), applications},
      {localize("进程"), processes},
      {localize("监听端口"), listeningSockets},
      {localize("进程流量"), processTraffic},
      {localize("网络配置"), networkConfiguration},
      {localize("系统安全设置"), securityPosture},
      {localize("系统扩展"), systemExtensions},
      {localize("设备管理"), deviceManagement},
  };
}

int HostInventoryCoverage::availableCount() const {
  int count = 0;
  // This list stands apart from the one in items(): a new flag has to be added to both, or the
  // count and the named items disagree.
  for (bool available :
       {launchItems, applications, processes, listeningSockets, processTraffic,
        networkConfiguration, securityPosture, systemExtensions, deviceManagement}) {
    count += available ? 1 : 0;
  }
  return count;
}

std::vector<std::string> CoreCapabilitySummary::missingItems() const {
  const std::pair<std::string_view, bool> capabilities[] = {
      {"网络连接", networkMetadata},       {"应用归属", applicationAttribution},
      {"精确字节计数", exactByteCounters}, {"域名归属", domainAttribution},
      {"应用签名", applicationSignature},  {"可执行文件路径", executablePath},
      {"入站连接", inboundFlows},
  };
  std::vector<std::string> missing;
  for (const auto& [name, collected] : capabilities) {
    if (!collected) missing.push_back(localize(name));
  }
  // These names come out of items() already localized, unlike the keys in the array above.
  for (const auto& item : hostInventories.items()) {
    if (!item.available) missing.push_back(item.name);
  }
  return missing;
}

// Mixes in both fields that operator== compares, so equal items get equal hashes. The name is
// localized text, so the hash of an inventory kind changes with the language.
size_t hashValue(const HostInventoryCoverage::Item& item) {
  Hasher h;
  h.add(std::string_view(item.name));
  h.add(item.available);
  return h.value();
}

}  // namespace velk::app
