/*
 * Turns the keys and enumerators of a destination context into text for the screens, from a
 * one-line summary to titled explanation lines. Constant tables map each key to a Chinese source
 * text, which localize takes to the language in force at the time of the call. The lookups return
 * null for an unlisted key, and the public functions then show the key itself. The summaries and
 * the detail lines share these functions, so a service or scope is worded alike in them.
 */
#include "app/model/destination_context_presentation.h"

#include <unordered_map>

#include "app/model/localization.h"

namespace velk::app::DestinationContextPresentation {
namespace {

// The texts are source strings that also serve as the lookup key for localize, so rewording one
// here without the text table cuts it off from its English row.
struct ServiceRow {
  std::string_view key;
  std::string_view name;
  std::string_view purpose;
};

struct KeyText {
  std::string_view key;
  std::string_view text;
};

// The names without an English row (protocol names) are not in the text table and read the
// same in both languages.
constexpr ServiceRow kServices[] = {
    {"ftp_data", "FTP 数据通道", "文件传输协议的数据连接，通常不加密"},
    {"ftp", "FTP", "文件传输协议的控制连接，通常不加密"},
    {"ssh", "SSH", "加密远程登录与文件传输"},
    {"telnet", "Telnet", "明文远程登录"},
    {"smtp", "SMTP", "邮件服务器之间投递邮件"},
    {"dns", "DNS", "域名解析"},
    {"dhcp_server", "DHCP", "向 DHCP 服务器申请或续租网络地址"},
    {"dhcp_client", "DHCP", "DHCP 服务器回复客户端"},
    {"http", "HTTP", "未加密的网页/API 通信"},
    {"pop3", "POP3", "收取邮件，通常不加密"},
    {"ntp", "NTP", "网络时间同步"},
    {"netbios_name", "NetBIOS 名称服务", "Windows 局域网名称解析"},
    {"netbios_datagram", "NetBIOS 数据报", "Windows 局域网广播通信"},
    {"netbios_session", "NetBIOS 会话", "旧式 Windows 文件共享"},
    {"imap", "IMAP", "收取和同步邮件，通常不加密"},
    {"https", "HTTPS", "加密的网页/API 通信"},
    {"quic", "QUIC/HTTP/3", "基于 UDP 的加密网页/API 通信"},
    {"smb", "SMB", "文件共享"},
    {"smtp_submission_tls", "SMTPS 提交", "邮件客户端经 TLS 发送邮件"},
    {"ike", "IKE", "IPsec VPN 密钥协商"},
    {"smtp_submission", "SMTP 提交", "邮件客户端发送邮件"},
    {"dns_over_tls", "DNS over TLS", "加密域名解析"},
    {"dns_over_quic", "DNS over QUIC", "加密域名解析"},
    {"imaps", "IMAPS", "加密收取和同步邮件"},
    {"pop3s", "POP3S", "加密收取邮件"},
    {"socks", "SOCKS 代理", "代理服务；该端口也常被其他程序使用"},
    {"mssql", "SQL Server", "Microsoft SQL Server 数据库"},
    {"ssdp", "SSDP/UPnP", "局域网设备发现"},
    {"mysql", "MySQL", "MySQL 数据库"},
    {"rdp", "远程桌面", "Windows 远程桌面（RDP）"},
    {"stun", "STUN/TURN", "音视频通话的 NAT 穿透"},
    {"ipsec_nat_traversal", "IPsec NAT-T", "穿越 NAT 的 IPsec VPN 流量"},
    {"apple_push", "Apple 推送", "Apple 推送通知服务（APNs）"},
    {"mdns", "mDNS/Bonjour", "本地名称解析与服务发现"},
    {"llmnr", "LLMNR", "局域网名称解析"},
    {"postgresql", "PostgreSQL", "PostgreSQL 数据库"},
    {"vnc", "VNC", "屏幕共享/远程桌面"},
    {"http_alternate", "HTTP 备用端口", "开发服务器、代理或管理页面等，用途分散"},
    {"https_alternate", "HTTPS 备用端口", "加密管理页面或备用 Web 服务等，用途分散"},
};

constexpr KeyText kAddressBlocks[] = {
    {"global_unicast", "公网单播地址"},
    {"private", "RFC 1918 私有地址，只在局域网或内部网络内有效"},
    {"unique_local", "IPv6 唯一本地地址，只在内部网络内有效"},
    {"shared", "运营商级 NAT 共享地址段"},
    {"loopback", "本机回环地址，连接不离开本机"},
    {"link_local", "链路本地地址，作用域为本地链路"},
    {"local_network_multicast", "本地网络控制组播，例如 mDNS 和 SSDP"},
    {"link_local_multicast", "链路本地组播，例如 mDNS"},
    {"multicast", "组播地址"},
    {"this_network", "“本网络”地址，不是普通目的地址"},
    {"ietf_protocol_assignments", "IETF 协议分配地址段"},
    {"documentation", "文档示例专用地址段，不应出现在真实流量中"},
    {"deprecated_6to4_relay", "已废弃的 6to4 中继地址段"},
    {"benchmarking", "基准测试专用地址段，不是普通公网目的地址"},
    {"reserved", "保留地址段"},
    {"limited_broadcast", "受限广播地址"},
    {"unspecified", "未指定地址"},
    {"nat64", "NAT64 转换地址段"},
    {"discard_only", "仅丢弃地址段"},
    {"teredo", "Teredo 隧道地址段"},
    {"6to4", "6to4 隧道地址段"},
    {"srv6_sid", "SRv6 段标识地址段"},
};

// Used for both the service source and the address source in detailLines.
constexpr KeyText kRegistries[] = {
    {"iana.ipv4_special_registry", "IANA IPv4 特殊用途地址登记表"},
    {"iana.ipv6_special_registry", "IANA IPv6 特殊用途地址登记表"},
    {"iana.service_names_port_numbers", "IANA 服务名与端口号登记表"},
    {"apple.support_ports", "Apple 软件产品所用 TCP 和 UDP 端口说明"},
};

// Row order has no effect on the screen; detailLines follows the order of the context's own keys.
constexpr KeyText kCaveats[] = {
    {"port.convention_not_protocol",
     "服务说明依据端口惯例推断，并非已确认的协议，也不说明连接安全或存在风险。"},
    {"port.peer_source_port", "入站连接中该端口是对端的源端口，不能当作服务端口解读。"},
    {"address.holder_not_operator",
     "地址持有者不一定是实际服务运营者；IP 位置也不等于服务器的精确物理位置。"},
    {"address.no_public_attribution", "非公网地址没有公网归属或地理位置。"},
    {"address.possible_local_proxy",
     "目标在本机，可能是本机代理或 VPN 客户端；实际外网目标无法从这条连接看出。"},
    {"address.carrier_nat_or_vpn", "该地址段用于运营商级 NAT，也常被部分 VPN 使用。"},
    {"address.possible_fake_ip",
     "在部分代理环境中可能是 Fake-IP 映射，但需要另外的证据才能确认；真实服务器无法从该地址得知。"},
    {"address.ipv4_mapped", "这是 IPv4 映射的 IPv6 地址，按其中的 IPv4 地址分类。"},
    {"address.nat64_embeds_ipv4", "经 NAT64 转换，实际目标是地址中嵌入的 IPv4 地址。"},
};

// The map holds views and pointers into the rows, so the array must outlive it; the constexpr
// tables at namespace scope do. Should a key occur twice, emplace keeps the first row.
template <typename Row, size_t N>
std::unordered_map<std::string_view, const Row*> indexRows(const Row (&rows)[N]) {
  std::unordered_map<std::string_view, const Row*> map;
  map.reserve(N);
  for (const Row& row : rows) map.emplace(row.key, &row);
  return map;
}

// Each map is built once, on first use; C++ guarantees thread-safe initialisation.
const ServiceRow* findService(std::string_view key) {
  static const auto map = indexRows(kServices);
  const auto it = map.find(key);
  // Null means unlisted, and the caller picks the fallback text.
  return it == map.end() ? nullptr : it->second;
}

// The first call builds both maps, whichever table it asks for. They stay separate so that a key
// is looked up just in the table the caller named.
const KeyText* findIn(LabelTable table, std::string_view key) {
  static const auto registries = indexRows(kRegistries);
  static const auto blocks = indexRows(kAddressBlocks);
  const auto& map = table == LabelTable::kRegistry ? registries : blocks;
  const auto it = map.find(key);
  return it == map.end() ? nullptr : it->second;
}

const KeyText* findCaveat(std::string_view key) {
  static const auto map = indexRows(kCaveats);
  const auto it = map.find(key);
  return it == map.end() ? nullptr : it->second;
}

// "TCP" and 443 give "TCP 443", the same in both languages.
std::string portText(std::string_view transport, int64_t port) {
  return std::string(transport) + " " + std::to_string(port);
}

std::string confidenceWord(DestinationContext::Confidence confidence) {
  switch (confidence) {
    case DestinationContext::Confidence::kLow:
      return localize("低");
    case DestinationContext::Confidence::kMedium:
      return localize("中");
    case DestinationContext::Confidence::kHigh:
      return localize("高");
    case DestinationContext::Confidence::kUnspecified:
      return localize("未标注");
  }
  // Reached for a value outside the enumerators, which an enum class can hold through a cast.
  // Without this return, running off the end would be undefined behaviour.
  return localize("未标注");
}

constexpr std::string_view kJoin = " · ";

}  // namespace

Service service(std::string_view key) {
  if (const ServiceRow* row = findService(key)) {
    return {localize(row->name), localize(row->purpose)};
  }
  // The key "foo_service" gives the name "foo_service" with the general text for an unlisted
  // service as its purpose.
  return {std::string(key), localize("未收录的服务")};
}

std::string label(std::string_view key, LabelTable table) {
  if (const KeyText* row = findIn(table, key)) return localize(row->text);
  return std::string(key);
}

std::string caveat(std::string_view key) {
  if (const KeyText* row = findCaveat(key)) return localize(row->text);
  return std::string(key);
}

std::string addressScopeName(DestinationContext::AddressScope scope) {
  using S = DestinationContext::AddressScope;
  switch (scope) {
    case S::kPublicAddress:
      return localize("公网地址");
    case S::kPrivateNetwork:
      return localize("局域网/内部地址");
    case S::kShared:
      return localize("运营商 NAT 共享地址");
    case S::kLoopback:
      return localize("本机地址");
    case S::kLinkLocal:
      return localize("链路本地地址");
    case S::kMulticast:
      return localize("组播地址");
    case S::kSpecialPurpose:
      return localize("特殊用途地址");
    case S::kUnspecified:
      return localize("地址类型未知");
  }
  // A value outside the enumerators reads like kUnspecified.
  return localize("地址类型未知");
}

std::string serviceSummary(const DestinationContext& context) {
  // The role is tested before the service key, since a client's source port says nothing about a
  // service. A context with the key "https" and the role kRemoteClient therefore doesn't mention
  // HTTPS.
  if (context.portRole == DestinationContext::PortRole::kRemoteClient) {
    return localize("对端源端口，不代表服务");
  }
  if (context.serviceKey) {
    return localizedFormat("常用于 %@", {service(*context.serviceKey).name});
  }
  return localize("用途未知/自定义服务");
}

std::string summary(std::string_view transport, int64_t port,
                    const std::optional<DestinationContext>& context) {
  // For TCP 443 with the service "https" and a public address, the Chinese result is "TCP 443 ·
  // 常用于 HTTPS · 公网地址".
  std::string out = portText(transport, port);
  if (!context) return out;
  out += kJoin;
  out += serviceSummary(*context);
  out += kJoin;
  out += addressScopeName(context->addressScope);
  return out;
}

// With a context the transport and port number are left out: the same destination that gives "TCP
// 443" without one gives "HTTPS · 公网地址" with it. The order of the checks matches serviceSummary,
// so the role wins over the service key here too.
std::string portSummary(std::string_view transport, int64_t port,
                        const std::optional<DestinationContext>& context) {
  if (!context) return portText(transport, port);
  std::string word;
  if (context->portRole == DestinationContext::PortRole::kRemoteClient) {
    word = localize("对端源端口");
  } else if (context->serviceKey) {
    word = service(*context->serviceKey).name;
  } else {
    word = localize("用途未知端口");
  }
  // The separator is copied into a std::string because C++20 has no operator+ for a string and a
  // string_view.
  return word + std::string(kJoin) + addressScopeName(context->addressScope);
}

// Returns two lines, or three when the context has caveats. The port line comes first and the
// address line second, and the tests index them in that order.
std::vector<DetailLine> detailLines(std::string_view transport, int64_t port,
                                    const DestinationContext& context) {
  std::vector<DetailLine> lines;

  DetailLine port_line;
  port_line.title = localizedFormat("端口 %@ %@", {transport, port});
  if (context.portRole == DestinationContext::PortRole::kRemoteClient) {
    port_line.text = localize("入站连接的对端源端口，通常是临时分配的，不代表对方运行的服务。");
  } else if (!context.serviceKey) {
    port_line.text = localize("用途未知/自定义服务。Velk 不根据未登记或用途分散的端口猜测服务。");
  } else {
    const Service s = service(*context.serviceKey);
    // Three formats are translated one by one and joined with nothing between them, so any blank
    // that English needs after a full stop or comma has to be part of a translated text. The
    // second piece opens a bracket that the third closes; they have to stay together and in this
    // order.
    port_line.text =
        localizedFormat("常用于 %@：%@。", {s.name, s.purpose}) +
        localizedFormat("依据：端口惯例推断（置信度%@，",
                        {confidenceWord(context.serviceConfidence)}) +
        localizedFormat("来源 %@）。", {label(context.serviceSource, LabelTable::kRegistry)});
  }
  lines.push_back(std::move(port_line));

  DetailLine address_line;
  address_line.title = localize("地址类型");
  const std::string block =
      context.addressBlock ? localizedFormat("（%@）", {*context.addressBlock}) : std::string();
  // The address basis is worded as certain, because it is computed from the range, while the port
  // line above states a confidence for its inference.
  address_line.text =
      localizedFormat("%@%@：%@。", {addressScopeName(context.addressScope), block,
                                     label(context.addressBlockKey, LabelTable::kAddressBlock)}) +
      localizedFormat("依据：地址段计算（确定，来源 %@）。",
                      {label(context.addressSource, LabelTable::kRegistry)});
  lines.push_back(std::move(address_line));

  // Without caveats the whole line is left out, so no title stands over an empty text.
  if (!context.caveatKeys.empty()) {
    DetailLine caveat_line;
    caveat_line.title = localize("证据边界");
    for (size_t i = 0; i < context.caveatKeys.size(); ++i) {
      // The break goes before each caveat but the first, which leaves none at either end.
      if (i > 0) caveat_line.text += "\n";
      caveat_line.text += caveat(context.caveatKeys[i]);
    }
    lines.push_back(std::move(caveat_line));
  }
  return lines;
}

}  // namespace velk::app::DestinationContextPresentation
