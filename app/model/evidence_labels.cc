/*
 * Turns the findings' evidence, stored as coded keys and values, into labels and lines for people
 * to read. The key decides how its value is read: as a signer with an optional team, as a code
 * from a fixed list, or as free text shown unchanged. Codes and keys that the tables don't list
 * come back as they are, so new evidence still shows. The lookup maps are built from constant
 * tables on first use, and translation happens on each call, so they don't depend on the language.
 */
#include "app/model/evidence_labels.h"

#include <unordered_map>
#include <unordered_set>

#include "app/model/findings.h"
#include "app/model/localization.h"

namespace velk::app {
namespace {

struct KeyText {
  std::string_view key;
  std::string_view text;
};

// Several keys may share a label, as network.destination and network.destinations do; only the
// keys have to be unique.
constexpr KeyText kKeyLabels[] = {
    {"application.bundle_id", "应用 Bundle ID"},
    {"application.bundle_path", "应用路径"},
    {"application.current_signature", "当前签名"},
    {"application.executable_path", "可执行文件"},
    {"application.previous_signature", "上次签名"},
    {"application.signature_change", "签名变化"},
    {"application.signing_status", "签名状态"},
    {"baseline.prior_enriched_flow_count", "此前同类连接数"},
    {"device_management.mdm_enrolled", "MDM 注册"},
    {"device_management.profile_added", "新增描述文件"},
    {"file.read_paths", "读取的文件"},
    {"host.inventory_coverage", "采集覆盖"},
    {"launch_item.change", "启动项变化"},
    {"launch_item.identifier", "启动项文件"},
    {"launch_item.kind", "启动项类型"},
    {"launch_item.label", "启动项标签"},
    {"launch_item.program_path", "启动项程序"},
    {"launch_item.program_signature", "启动项程序签名"},
    {"launch_item.program_user_writable", "程序位于用户可写目录"},
    {"launch_item.start_interval_seconds", "运行间隔（秒）"},
    {"network.bytes_sent", "发送字节数"},
    {"network.change", "网络配置变化"},
    {"network.destination", "目的地"},
    {"network.destination_port_count", "目的端口数"},
    {"network.destination_ports", "目的端口"},
    {"network.destinations", "目的地"},
    {"network.dns_server", "DNS 服务器"},
    {"network.inbound_connection_count", "入站连接数"},
    {"network.interval_range_ms", "连接间隔范围（毫秒）"},
    {"network.new_destination_asns", "新出现的 ASN"},
    {"network.new_destination_countries", "新出现的国家或地区"},
    {"network.post_read_bytes_observed", "读取后观察到的发送字节"},
    {"network.primary_interface", "主网络接口"},
    {"network.router", "默认网关"},
    {"process.bytes_sent_in_window", "采样窗口内发送字节数"},
    {"process.claimed_identity", "声称的身份"},
    {"process.effective_user_id", "有效用户 ID"},
    {"process.executable_path", "进程程序"},
    {"process.executable_quarantined", "带隔离标记"},
    {"process.executable_set_user_id", "setuid 程序"},
    {"process.executable_user_writable", "程序位于用户可写目录"},
    {"process.name", "进程名"},
    {"process.parent_bundle_id", "父进程应用"},
    {"process.real_user_id", "真实用户 ID"},
    {"process.risky_entitlements", "危险 entitlement"},
    {"process.sample_window_ms", "采样窗口（毫秒）"},
    {"process.signature", "进程签名"},
    {"security_control.change", "状态变化"},
    {"security_control.kind", "防护项"},
    {"socket.local_endpoint", "监听地址"},
    {"system_extension.identifier", "系统扩展"},
    {"system_extension.team_identifier", "扩展团队 ID"},
};

// "Gatekeeper" and "FileVault" read the same in both languages; a system daemon is a system
// systemd service on Linux, named by a text only Linux needs.
constexpr KeyText kValueTexts[] = {
    {"true", "是"},
    {"false", "否"},
    {"added", "新增"},
    {"modified", "已修改"},
    {"partial", "部分（受权限限制）"},
    {"unsigned", "未签名"},
    {"invalid", "签名无效"},
    {"trusted", "可信"},
    {"unknown", "未知"},
    {"unavailable", "不可用"},
    {"platform", "Apple 系统签名"},
    {"ad_hoc", "临时签名"},
    {"team_signed", "开发者签名"},
    {"user_agent", "用户 LaunchAgent"},
    {"global_agent", "全局 LaunchAgent"},
    {"daemon", "系统 systemd 服务"},
    {"login_item", "登录项"},
    {"signature_invalidated", "签名失效"},
    {"signature_removed", "签名被移除"},
    {"team_identifier_changed", "签名团队变更"},
    {"signing_identifier_changed", "签名标识变更"},
    {"dns_server_added", "新增 DNS 服务器"},
    {"proxy_auto_config_enabled", "启用了代理自动配置"},
    {"disabled", "已关闭"},
    {"disabled_since_previous_check", "自上次检查后被关闭"},
    {"system_integrity_protection", "系统完整性保护（SIP）"},
    {"gatekeeper", "Gatekeeper"},
    {"filevault", "FileVault"},
};

// The parts of the core and of the application that evidence names as its source.
constexpr KeyText kSourceTexts[] = {
    {"collector", "采集器"},
    {"flow", "连接记录"},
    {"host_inventory", "主机清单"},
    {"risk_engine", "风险引擎"},
    {"correlation_engine", "关联分析"},
    {"destination_enrichment", "目的地信息"},
};

// Values under these keys are a signing state, with a team after a colon where there is one, and
// go through signerValueText.
constexpr std::string_view kSignerKeys[] = {
    "application.current_signature", "application.previous_signature", "application.signing_status",
    "launch_item.program_signature", "process.signature"};

// Only values under these keys are looked up as codes. Under a free-text key such as process.name,
// the value "daemon" stays "daemon" and isn't mistaken for a launch item kind. A new key with
// coded values has to be added here as well as to the labels.
constexpr std::string_view kCodedValueKeys[] = {"application.signature_change",
                                                "device_management.mdm_enrolled",
                                                "host.inventory_coverage",
                                                "launch_item.change",
                                                "launch_item.kind",
                                                "launch_item.program_user_writable",
                                                "network.change",
                                                "process.executable_quarantined",
                                                "process.executable_set_user_id",
                                                "process.executable_user_writable",
                                                "security_control.change",
                                                "security_control.kind"};

// In order of precedence.
constexpr std::string_view kPrimaryKeys[] = {
    "launch_item.label",       "launch_item.program_path",        "application.bundle_path",
    "process.executable_path", "system_extension.identifier",     "socket.local_endpoint",
    "security_control.kind",   "device_management.profile_added", "network.dns_server"};

using TextMap = std::unordered_map<std::string_view, std::string_view>;
using KeySet = std::unordered_set<std::string_view>;

// The map's views point into the constant rows, so nothing is copied. If a key were listed twice,
// the first row would win.
template <size_t N>
TextMap buildMap(const KeyText (&rows)[N]) {
  TextMap map;
  map.reserve(N);
  for (const KeyText& row : rows) map.emplace(row.key, row.text);
  return map;
}

// Built once on first use; C++ makes the initialisation thread-safe.
const TextMap& keyLabels() {
  static const TextMap map = buildMap(kKeyLabels);
  return map;
}
const TextMap& valueTexts() {
  static const TextMap map = buildMap(kValueTexts);
  return map;
}
const KeySet& signerKeys() {
  static const KeySet set(std::begin(kSignerKeys), std::end(kSignerKeys));
  return set;
}
const KeySet& codedValueKeys() {
  static const KeySet set(std::begin(kCodedValueKeys), std::end(kCodedValueKeys));
  return set;
}

// "team_signed:ABC" gives "开发者签名（团队 ABC）" in Chinese, and "unsigned" gives "未签名".
std::string signerValueText(std::string_view value) {
  // Split at the first colon into at most two parts, dropping empty ones.
  std::vector<std::string_view> parts;
  // Later colons stay in the second part: "a:b:c" splits into "a" and "b:c".
  const size_t colon = value.find(':');
  if (colon == std::string_view::npos) {
    if (!value.empty()) parts.push_back(value);
  } else {
    // An empty side is dropped. "team_signed:" thus shows the state without a team, and ":ABC"
    // leaves "ABC" as the head.
    if (colon > 0) parts.push_back(value.substr(0, colon));
    if (colon + 1 < value.size()) parts.push_back(value.substr(colon + 1));
  }
  // An empty value or a lone colon leaves no parts; the value itself then serves as the head and
  // comes back unchanged.
  const std::string_view head = parts.empty() ? value : parts.front();
  const auto& texts = valueTexts();
  const auto it = texts.find(head);
  const std::string word = it != texts.end() ? localize(it->second) : std::string(head);
  if (parts.size() == 2) return localizedFormat("%@（团队 %@）", {word, parts[1]});
  return word;
}

}  // namespace

std::string evidenceLabel(std::string_view key) {
  const auto& labels = keyLabels();
  const auto it = labels.find(key);
  // An unlisted key is its own label.
  if (it == labels.end()) return std::string(key);
  return localize(it->second);
}

std::string evidenceSourceText(std::string_view source) {
  static const TextMap sources = buildMap(kSourceTexts);
  const auto it = sources.find(source);
  if (it == sources.end()) return std::string(source);
  return localize(it->second);
}

// The key network.destination with value "x", exact quality and source "flow" reads "目的地：x（精确，来源
// 连接记录）" in Chinese. Without a source the bracket holds just the quality.
std::string evidenceLine(const FindingEvidence& entry) {
  std::string label;
  switch (entry.quality) {
    case EvidenceQuality::kExact:
      label = localize("精确");
      break;
    case EvidenceQuality::kCorrelated:
      label = localize("关联");
      break;
    case EvidenceQuality::kInferred:
      label = localize("推断");
      break;
    case EvidenceQuality::kUnavailable:
      label = localize("不可用");
      break;
    case EvidenceQuality::kUnlabeled:
      label = localize("未标注");
      break;
  }
  // Only one arm of the conditional runs, so moving the label in the first doesn't affect its use
  // in the second.
  std::string quality =
      entry.source.empty()
          ? std::move(label)
          : localizedFormat("%@，来源 %@", {label, evidenceSourceText(entry.source)});
  // evidenceValueText takes the value first and the key second. Both are string views, so swapped
  // arguments would compile and quietly miss the lookups.
  return localizedFormat("%@：%@（%@）", {evidenceLabel(entry.key),
                                          evidenceValueText(entry.value, entry.key), quality});
}

std::string evidenceValueText(std::string_view value, std::string_view key) {
  // The two key sets share no key, so the order of these checks doesn't change the result.
  if (signerKeys().contains(key)) return signerValueText(value);
  if (codedValueKeys().contains(key)) {
    const auto& texts = valueTexts();
    const auto it = texts.find(value);
    // A code without a text falls through and is shown as it came.
    if (it != texts.end()) return localize(it->second);
  }
  return std::string(value);
}

// The outer loop runs over the keys, so their precedence decides and not the order of the
// evidence: a launch_item.label listed last still beats a process.executable_path listed first.
// Within one key the first non-empty value is taken.
std::optional<std::string> primaryEvidenceText(const std::vector<EvidencePair>& evidence) {
  for (std::string_view key : kPrimaryKeys) {
    for (const auto& [k, v] : evidence) {
      // An empty value counts as absent, so the search goes on to later entries and then to lower
      // keys.
      if (k == key && !v.empty()) return evidenceValueText(v, k);
    }
  }
  // No listed key had a value; the caller has to cope without a text.
  return std::nullopt;
}

}  // namespace velk::app
