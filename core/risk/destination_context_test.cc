/*
 * Runs the address, port and whole-destination lookups over tables of literal cases and compares
 * the results with expected keys, scopes, sources and caveats. The first two tests exercise
 * iana_classify_address and iana_classify_port on their own; the third goes through
 * destination_context, where address, port, transport and direction act together. One helper
 * parses the addresses from text, and SCOPED_TRACE puts the row into a failure message because
 * each test loops over many cases.
 */
#include "core/risk/destination_context.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velk::risk {
namespace {

using core::FlowDirection;
using core::TransportProtocol;

// Text that does not parse is recorded as a failure showing that text, and the test goes on with a
// default IpAddress, so a mistyped literal is reported without reading an empty optional.
IpAddress ip(std::string_view text) {
  std::optional<IpAddress> parsed = parse_ip_literal(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(IpAddress{});
}

TEST(DestinationContextTest, AddressClasses) {
  struct Case {
    const char* address;
    std::string_view key;
    // Empty where the expected class names no registry block, as for the public rows and for
    // 4000::1.
    std::optional<std::string> block;
    AddressScope scope;
    std::string_view source;
  };
  constexpr std::string_view v4 = "iana.ipv4_special_registry";
  constexpr std::string_view v6 = "iana.ipv6_special_registry";
  const Case cases[] = {
      {"8.8.8.8", "global_unicast", std::nullopt, AddressScope::kPublic, v4},
      {"255.255.255.255", "limited_broadcast", "255.255.255.255/32", AddressScope::kSpecialPurpose,
       v4},
      {"0.1.2.3", "this_network", "0.0.0.0/8", AddressScope::kSpecialPurpose, v4},
      {"100.64.1.2", "shared", "100.64.0.0/10", AddressScope::kShared, v4},
      {"100.128.0.1", "global_unicast", std::nullopt, AddressScope::kPublic, v4},
      {"172.31.255.255", "private", "172.16.0.0/12", AddressScope::kPrivate, v4},
      {"172.32.0.1", "global_unicast", std::nullopt, AddressScope::kPublic, v4},
      {"169.254.3.4", "link_local", "169.254.0.0/16", AddressScope::kLinkLocal, v4},
      {"198.19.255.1", "benchmarking", "198.18.0.0/15", AddressScope::kSpecialPurpose, v4},
      {"224.0.0.251", "local_network_multicast", "224.0.0.0/24", AddressScope::kMulticast, v4},
      {"239.1.2.3", "multicast", "224.0.0.0/4", AddressScope::kMulticast, v4},
      {"240.0.0.1", "reserved", "240.0.0.0/4", AddressScope::kSpecialPurpose, v4},
      {"::ffff:10.1.2.3", "private", "10.0.0.0/8", AddressScope::kPrivate, v4},
      {"::", "unspecified", "::/128", AddressScope::kSpecialPurpose, v6},
      {"::1", "loopback", "::1/128", AddressScope::kLoopback, v6},
      {"64:ff9b::808:808", "nat64", "64:ff9b::/96", AddressScope::kSpecialPurpose, v6},
      {"2001:0:abcd::1", "teredo", "2001::/32", AddressScope::kSpecialPurpose, v6},
      {"2001:10::1", "ietf_protocol_assignments", "2001::/23", AddressScope::kSpecialPurpose, v6},
      {"2001:db8::1", "documentation", "2001:db8::/32", AddressScope::kSpecialPurpose, v6},
      {"3fff::1", "documentation", "3fff::/20", AddressScope::kSpecialPurpose, v6},
      {"fd12::1", "unique_local", "fc00::/7", AddressScope::kPrivate, v6},
      {"fe80::1", "link_local", "fe80::/10", AddressScope::kLinkLocal, v6},
      {"ff02::fb", "link_local_multicast", "ff02::/16", AddressScope::kMulticast, v6},
      {"ff05::2", "multicast", "ff00::/8", AddressScope::kMulticast, v6},
      {"2a00:1450::1", "global_unicast", std::nullopt, AddressScope::kPublic, v6},
      {"4000::1", "reserved", std::nullopt, AddressScope::kSpecialPurpose, v6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    // Only the class is kept here; the caveats of the mapped and NAT64 forms are checked through
    // destination_context in the last test.
    const AddressClass got = iana_classify_address(ip(c.address)).address_class;
    EXPECT_EQ(got, (AddressClass{c.key, c.block, c.scope, c.source}));
  }
}

TEST(DestinationContextTest, PortConventions) {
  struct Case {
    uint16_t port;
    TransportProtocol transport;
    std::optional<std::string_view> key;
  };
  // The transport takes part in the match: 443 is https over TCP but quic over UDP, 53 is dns over
  // both, and 22 over UDP finds nothing although ssh is known for TCP.
  const Case cases[] = {
      {443, TransportProtocol::kTcp, "https"},
      {443, TransportProtocol::kUdp, "quic"},
      {22, TransportProtocol::kUdp, std::nullopt},
      {53, TransportProtocol::kUdp, "dns"},
      {53, TransportProtocol::kTcp, "dns"},
      {853, TransportProtocol::kUdp, "dns_over_quic"},
      {9999, TransportProtocol::kTcp, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    const auto service = iana_classify_port(c.port, c.transport);
    // Fatal on a mismatch, so c.key is dereferenced below only when a service was both expected
    // and found.
    ASSERT_EQ(service.has_value(), c.key.has_value());
    if (service) {
      EXPECT_EQ(service->key, *c.key);
    }
  }
  EXPECT_EQ(iana_classify_port(5223, TransportProtocol::kTcp)->source, "apple.support_ports");
  EXPECT_EQ(iana_classify_port(8080, TransportProtocol::kTcp)->confidence,
            ExplanationConfidence::kLow);
  EXPECT_EQ(iana_classify_port(22, TransportProtocol::kTcp)->confidence,
            ExplanationConfidence::kMedium);
}

TEST(DestinationContextTest, CaveatsFollowPortRoleAndScope) {
  using Keys = std::vector<std::string>;
  struct Case {
    const char* name;
    const char* address;
    uint16_t port;
    TransportProtocol transport;
    FlowDirection direction;
    std::optional<std::string_view> service;
    // Compared as a vector, so order counts: a caveat about the address form comes first, then the
    // port caveat, then those that follow from the scope.
    Keys caveats;
  };
  const auto tcp = TransportProtocol::kTcp;
  const auto out = FlowDirection::kOutbound;
  // The two loopback rows differ only in direction: the inbound one loses the service and the
  // local proxy caveat, and its port caveat changes to the peer's source port. Outbound rows on
  // port 9999 name no service and therefore carry no port caveat.
  const Case cases[] = {
      {"public https", "8.8.4.4", 443, tcp, out, "https",
       Keys{"port.convention_not_protocol", "address.holder_not_operator"}},
      {"shared dns", "100.64.1.2", 53, TransportProtocol::kUdp, out, "dns",
       Keys{"port.convention_not_protocol", "address.carrier_nat_or_vpn",
            "address.no_public_attribution"}},
      {"loopback proxy", "127.0.0.1", 8080, tcp, out, "http_alternate",
       Keys{"port.convention_not_protocol", "address.possible_local_proxy",
            "address.no_public_attribution"}},
      {"loopback inbound", "127.0.0.1", 8080, tcp, FlowDirection::kInbound, std::nullopt,
       Keys{"port.peer_source_port", "address.no_public_attribution"}},
      {"benchmarking", "198.18.0.5", 9999, tcp, out, std::nullopt,
       Keys{"address.no_public_attribution", "address.possible_fake_ip"}},
      {"mapped private", "::ffff:10.1.2.3", 22, tcp, out, "ssh",
       Keys{"address.ipv4_mapped", "port.convention_not_protocol",
            "address.no_public_attribution"}},
      {"nat64", "64:ff9b::808:808", 9999, tcp, out, std::nullopt,
       Keys{"address.nat64_embeds_ipv4", "address.no_public_attribution"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DestinationContext context =
        destination_context(ip(c.address), c.port, c.transport, c.direction);
    EXPECT_EQ(context.caveat_keys, c.caveats);
    // The role follows from the direction alone, so it is derived here instead of being a column
    // of the table.
    EXPECT_EQ(context.port_role, c.direction == FlowDirection::kInbound ? PortRole::kRemoteClient
                                                                        : PortRole::kRemoteService);
    ASSERT_EQ(context.service.has_value(), c.service.has_value());
    if (context.service) {
      EXPECT_EQ(context.service->key, *c.service);
    }
  }
  // An inbound flow never names a service, whatever its port.
  EXPECT_FALSE(
      destination_context(ip("8.8.8.8"), 443, tcp, FlowDirection::kInbound).service.has_value());
}

}  // namespace
}  // namespace velk::risk
