/*
 * Describes the remote end of a flow: the address block it falls in, the service its port
 * conventionally stands for, and the caveats a reader of those two facts needs. The facts come
 * from constant tables searched from the front, where the first fitting row decides, so row order
 * is part of the logic. destination_context classifies the address first, looks the port up unless
 * the flow is inbound, and then adds caveats that depend on the scope and the block. Results carry
 * keys and the name of their source, not finished sentences. The state kept between calls is the
 * parsed form of the network tables, built on first use.
 */
#include "core/risk/destination_context.h"

#include <array>
#include <span>

namespace velk::risk {
namespace {

constexpr std::string_view kIpv4Source = "iana.ipv4_special_registry";
constexpr std::string_view kIpv6Source = "iana.ipv6_special_registry";
constexpr std::string_view kIanaPorts = "iana.service_names_port_numbers";
constexpr std::string_view kApplePorts = "apple.support_ports";

struct BlockRow {
  std::string_view network;  // address text of the block's first address
  int prefix;
  std::string_view key;
  AddressScope scope;
};

// Tested in order; the first match wins, so the more specific rows stand first where blocks
// overlap (224.0.0.0/24 inside 224.0.0.0/4, 2001::/32 inside 2001::/23).
constexpr std::array kIpv4Blocks = {
    BlockRow{"255.255.255.255", 32, "limited_broadcast", AddressScope::kSpecialPurpose},
    BlockRow{"0.0.0.0", 8, "this_network", AddressScope::kSpecialPurpose},
    BlockRow{"10.0.0.0", 8, "private", AddressScope::kPrivate},
    BlockRow{"100.64.0.0", 10, "shared", AddressScope::kShared},
    BlockRow{"127.0.0.0", 8, "loopback", AddressScope::kLoopback},
    BlockRow{"169.254.0.0", 16, "link_local", AddressScope::kLinkLocal},
    BlockRow{"172.16.0.0", 12, "private", AddressScope::kPrivate},
    BlockRow{"192.0.0.0", 24, "ietf_protocol_assignments", AddressScope::kSpecialPurpose},
    BlockRow{"192.0.2.0", 24, "documentation", AddressScope::kSpecialPurpose},
    BlockRow{"192.88.99.0", 24, "deprecated_6to4_relay", AddressScope::kSpecialPurpose},
    BlockRow{"192.168.0.0", 16, "private", AddressScope::kPrivate},
    BlockRow{"198.18.0.0", 15, "benchmarking", AddressScope::kSpecialPurpose},
    BlockRow{"198.51.100.0", 24, "documentation", AddressScope::kSpecialPurpose},
    BlockRow{"203.0.113.0", 24, "documentation", AddressScope::kSpecialPurpose},
    BlockRow{"224.0.0.0", 24, "local_network_multicast", AddressScope::kMulticast},
    BlockRow{"224.0.0.0", 4, "multicast", AddressScope::kMulticast},
    BlockRow{"240.0.0.0", 4, "reserved", AddressScope::kSpecialPurpose},
};

// Order matters here as well: 2000::/3 spans 2000:: to 3fff:ffff and so covers the 2001, 2002 and
// 3fff rows, which must stand before it. Likewise ff02::/16 stands before ff00::/8. Unlike in the
// IPv4 table, public space has a row of its own, because an address that no row holds counts as
// reserved.
constexpr std::array kIpv6Blocks = {
    BlockRow{"::", 128, "unspecified", AddressScope::kSpecialPurpose},
    BlockRow{"::1", 128, "loopback", AddressScope::kLoopback},
    BlockRow{"64:ff9b::", 96, "nat64", AddressScope::kSpecialPurpose},
    BlockRow{"100::", 64, "discard_only", AddressScope::kSpecialPurpose},
    BlockRow{"2001::", 32, "teredo", AddressScope::kSpecialPurpose},
    BlockRow{"2001::", 23, "ietf_protocol_assignments", AddressScope::kSpecialPurpose},
    BlockRow{"2001:db8::", 32, "documentation", AddressScope::kSpecialPurpose},
    BlockRow{"2002::", 16, "6to4", AddressScope::kSpecialPurpose},
    BlockRow{"3fff::", 20, "documentation", AddressScope::kSpecialPurpose},
    BlockRow{"5f00::", 16, "srv6_sid", AddressScope::kSpecialPurpose},
    BlockRow{"fc00::", 7, "unique_local", AddressScope::kPrivate},
    BlockRow{"fe80::", 10, "link_local", AddressScope::kLinkLocal},
    BlockRow{"ff02::", 16, "link_local_multicast", AddressScope::kMulticast},
    BlockRow{"ff00::", 8, "multicast", AddressScope::kMulticast},
    BlockRow{"2000::", 3, "global_unicast", AddressScope::kPublic},
};

// A row marked kBoth answers for either transport; a lookup itself asks for TCP or UDP.
enum class PortTransport : uint8_t { kTcp, kUdp, kBoth };

// One port may have several rows when the transports differ, as 443 has for TCP and UDP.
struct PortRow {
  uint16_t port;
  PortTransport transport;
  std::string_view key;
  ExplanationConfidence confidence;
  std::string_view source;
};

constexpr ExplanationConfidence kLow = ExplanationConfidence::kLow;
constexpr ExplanationConfidence kMedium = ExplanationConfidence::kMedium;
constexpr PortTransport kTcp = PortTransport::kTcp;
constexpr PortTransport kUdp = PortTransport::kUdp;
constexpr PortTransport kBoth = PortTransport::kBoth;

// The search stops at the first row that fits port and transport, so a second row for the same
// pair would never be reached. Ports 1080, 8080 and 8443 carry low confidence, the others medium.
constexpr std::array kPorts = {
    PortRow{20, kTcp, "ftp_data", kMedium, kIanaPorts},
    PortRow{21, kTcp, "ftp", kMedium, kIanaPorts},
    PortRow{22, kTcp, "ssh", kMedium, kIanaPorts},
    PortRow{23, kTcp, "telnet", kMedium, kIanaPorts},
    PortRow{25, kTcp, "smtp", kMedium, kIanaPorts},
    PortRow{53, kBoth, "dns", kMedium, kIanaPorts},
    PortRow{67, kUdp, "dhcp_server", kMedium, kIanaPorts},
    PortRow{68, kUdp, "dhcp_client", kMedium, kIanaPorts},
    PortRow{80, kTcp, "http", kMedium, kIanaPorts},
    PortRow{110, kTcp, "pop3", kMedium, kIanaPorts},
    PortRow{123, kUdp, "ntp", kMedium, kIanaPorts},
    PortRow{137, kUdp, "netbios_name", kMedium, kIanaPorts},
    PortRow{138, kUdp, "netbios_datagram", kMedium, kIanaPorts},
    PortRow{139, kTcp, "netbios_session", kMedium, kIanaPorts},
    PortRow{143, kTcp, "imap", kMedium, kIanaPorts},
    PortRow{443, kTcp, "https", kMedium, kIanaPorts},
    PortRow{443, kUdp, "quic", kMedium, kIanaPorts},
    PortRow{445, kTcp, "smb", kMedium, kIanaPorts},
    PortRow{465, kTcp, "smtp_submission_tls", kMedium, kIanaPorts},
    PortRow{500, kUdp, "ike", kMedium, kIanaPorts},
    PortRow{587, kTcp, "smtp_submission", kMedium, kIanaPorts},
    PortRow{853, kTcp, "dns_over_tls", kMedium, kIanaPorts},
    PortRow{853, kUdp, "dns_over_quic", kMedium, kIanaPorts},
    PortRow{993, kTcp, "imaps", kMedium, kIanaPorts},
    PortRow{995, kTcp, "pop3s", kMedium, kIanaPorts},
    PortRow{1080, kTcp, "socks", kLow, kIanaPorts},
    PortRow{1433, kTcp, "mssql", kMedium, kIanaPorts},
    PortRow{1900, kUdp, "ssdp", kMedium, kIanaPorts},
    PortRow{3306, kTcp, "mysql", kMedium, kIanaPorts},
    PortRow{3389, kBoth, "rdp", kMedium, kIanaPorts},
    PortRow{3478, kBoth, "stun", kMedium, kIanaPorts},
    PortRow{4500, kUdp, "ipsec_nat_traversal", kMedium, kIanaPorts},
    PortRow{5223, kTcp, "apple_push", kMedium, kApplePorts},
    PortRow{5353, kUdp, "mdns", kMedium, kIanaPorts},
    PortRow{5355, kUdp, "llmnr", kMedium, kIanaPorts},
    PortRow{5432, kTcp, "postgresql", kMedium, kIanaPorts},
    PortRow{5900, kTcp, "vnc", kMedium, kIanaPorts},
    PortRow{8080, kTcp, "http_alternate", kLow, kIanaPorts},
    PortRow{8443, kTcp, "https_alternate", kLow, kIanaPorts},
};

// Whether the first `prefix` bits of the two byte strings agree.
bool prefix_matches(std::span<const uint8_t> address, std::span<const uint8_t> network,
                    int prefix) {
  const int whole = prefix / 8;
  for (int i = 0; i < whole; ++i) {
    if (address[i] != network[i]) return false;
  }
  const int rest = prefix % 8;
  // Returning here also keeps a full-length prefix within bounds: /32 on four bytes gives whole =
  // 4, one past the last index.
  if (rest == 0) return true;
  // The cast drops what the shift pushed above the byte: for rest = 4, 0xff0 becomes 0xf0.
  const auto mask = static_cast<uint8_t>(0xff << (8 - rest));
  return (address[whole] & mask) == (network[whole] & mask);
}

// Entry i of the result belongs to row i of the table; find_block relies on the shared index.
template <size_t N>
std::array<IpAddress, N> parse_networks(const std::array<BlockRow, N>& rows) {
  std::array<IpAddress, N> networks;
  // The table texts are constants, so their parse cannot fail.
  for (size_t i = 0; i < N; ++i) networks[i] = *parse_ip_literal(rows[i].network);
  return networks;
}

// The first row whose block holds the address (4 or 16 bytes). The networks are parsed once
// per process, not once per flow.
template <const auto& rows>
const BlockRow* find_block(std::span<const uint8_t> address) {
  // Each table is a template argument, so each gets its own function and its own static array. C++
  // guarantees that the first call initialises it once, even with concurrent callers.
  static const auto networks = parse_networks(rows);
  for (size_t i = 0; i < rows.size(); ++i) {
    // Cuts the stored network to the length of the address, which works because an IPv4 address
    // occupies the first four bytes. The table must therefore belong to the same family as the
    // address passed in.
    const std::span<const uint8_t> network(networks[i].bytes.data(), address.size());
    // The pointer leads into a constant table with static lifetime, so callers may keep it.
    if (prefix_matches(address, network, rows[i].prefix)) return &rows[i];
  }
  // Callers read a miss differently: for IPv4 it means public space, for IPv6 reserved space.
  return nullptr;
}

std::string block_text(const BlockRow& row) {
  return std::string(row.network) + "/" + std::to_string(row.prefix);
}

AddressClass classify_ipv4(std::span<const uint8_t> address) {
  if (const BlockRow* row = find_block<kIpv4Blocks>(address)) {
    return AddressClass{row->key, block_text(*row), row->scope, kIpv4Source};
  }
  return AddressClass{"global_unicast", std::nullopt, AddressScope::kPublic, kIpv4Source};
}

}  // namespace

AddressClassification iana_classify_address(const IpAddress& address) {
  if (address.is_v4())
    return {classify_ipv4(std::span<const uint8_t>(address.bytes.data(), 4)), std::nullopt};
  if (address.is_v4_mapped()) {
    return {classify_ipv4(std::span<const uint8_t>(address.bytes.data() + 12, 4)),
            "address.ipv4_mapped"};
  }
  const BlockRow* row = find_block<kIpv6Blocks>(address.bytes);
  // Reached by 4000::1, for example, which lies above 2000::/3 and in no other row.
  if (row == nullptr)
    return {AddressClass{"reserved", std::nullopt, AddressScope::kSpecialPurpose, kIpv6Source}, {}};
  // The global unicast range is listed only to tell it from the reserved space; it is no
  // special-purpose block, so it names none.
  std::optional<std::string> block;
  if (row->scope != AddressScope::kPublic) block = block_text(*row);
  AddressClassification result{AddressClass{row->key, std::move(block), row->scope, kIpv6Source},
                               std::nullopt};
  // The last 32 bits of such an address are an IPv4 address. It is not classified here; the result
  // describes the translation prefix, and the caveat says so.
  if (row->key == "nat64") result.caveat = "address.nat64_embeds_ipv4";
  return result;
}

// A transport other than UDP is looked up as TCP. For port 443 over UDP the "https" row is passed
// over and "quic" is found; port 22 over UDP finds nothing, which is a normal result.
std::optional<ServiceConvention> iana_classify_port(uint16_t port,
                                                    core::TransportProtocol transport) {
  const PortTransport wanted = transport == core::TransportProtocol::kUdp ? kUdp : kTcp;
  for (const PortRow& row : kPorts) {
    if (row.port == port && (row.transport == wanted || row.transport == kBoth)) {
      return ServiceConvention{row.key, row.source, row.confidence};
    }
  }
  return std::nullopt;
}

DestinationContext destination_context(const IpAddress& address, uint16_t port,
                                       core::TransportProtocol transport,
                                       core::FlowDirection direction) {
  DestinationContext context;
  // At most four caveats apply to one destination; one allocation holds them.
  context.caveat_keys.reserve(4);
  AddressClassification classified = iana_classify_address(address);
  context.address_scope = classified.address_class.scope;
  context.address_block_key = std::string(classified.address_class.key);
  // The block is moved out, so it must not be read from `classified` afterwards; the caveat used
  // below is a separate member.
  context.address_block = std::move(classified.address_class.block);
  context.address_source = std::string(classified.address_class.source);
  if (classified.caveat) context.caveat_keys.emplace_back(*classified.caveat);

  const bool inbound = direction == core::FlowDirection::kInbound;
  // The service stays unset here even if the peer's port happens to be 443.
  if (inbound) {
    // The peer opened the connection, so its port is a source port that names nothing.
    context.port_role = PortRole::kRemoteClient;
    context.caveat_keys.emplace_back("port.peer_source_port");
  } else {
    context.port_role = PortRole::kRemoteService;
    context.service = iana_classify_port(port, transport);
    // With no table row no service is named, so there is no convention to qualify.
    if (context.service) context.caveat_keys.emplace_back("port.convention_not_protocol");
  }

  switch (context.address_scope) {
    case AddressScope::kPublic:
      context.caveat_keys.emplace_back("address.holder_not_operator");
      break;
    case AddressScope::kShared:
      context.caveat_keys.emplace_back("address.carrier_nat_or_vpn");
      context.caveat_keys.emplace_back("address.no_public_attribution");
      break;
    case AddressScope::kLoopback:
      // An outbound flow to loopback ends at a process on the same machine, which may pass the
      // traffic on elsewhere. For an inbound flow the peer is the local client, so this does not
      // apply.
      if (!inbound) context.caveat_keys.emplace_back("address.possible_local_proxy");
      context.caveat_keys.emplace_back("address.no_public_attribution");
      break;
    // Covers private, link-local, multicast and special-purpose addresses.
    default:
      context.caveat_keys.emplace_back("address.no_public_attribution");
      break;
  }
  if (context.address_block_key == "benchmarking")
    context.caveat_keys.emplace_back("address.possible_fake_ip");
  return context;
}

}  // namespace velk::risk
