#pragma once

// An offline explanation of a flow's remote end: which special-purpose block of the IANA
// IPv4 and IPv6 registries the address falls in, what the port conventionally serves, whether
// the port is the peer's service port or only its source port, and caveat keys that say how
// far address and port can be trusted as evidence. The application turns the keys into
// sentences. Pure functions over constant tables; computed afresh for every flow of every
// snapshot and never stored.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/ip_address.h"
#include "core/records/enums.h"

namespace velk::risk {

enum class AddressScope : uint8_t {
  kPublic,
  kPrivate,
  kShared,
  kLoopback,
  kLinkLocal,
  kMulticast,
  kSpecialPurpose,
};
enum class PortRole : uint8_t { kRemoteService, kRemoteClient };
enum class ExplanationConfidence : uint8_t { kLow, kMedium, kHigh };

struct AddressClass {
  std::string_view key;
  std::optional<std::string> block;  // "100.64.0.0/10", "fc00::/7"; none for an unlisted address
  AddressScope scope = AddressScope::kPublic;
  std::string_view source;  // "iana.ipv4_special_registry" or "iana.ipv6_special_registry"

  friend bool operator==(const AddressClass&, const AddressClass&) = default;
};

struct ServiceConvention {
  std::string_view key;
  std::string_view source;
  ExplanationConfidence confidence = ExplanationConfidence::kMedium;

  friend bool operator==(const ServiceConvention&, const ServiceConvention&) = default;
};

struct DestinationContext {
  AddressScope address_scope = AddressScope::kPublic;
  std::string address_block_key;
  std::optional<std::string> address_block;
  std::string address_source;
  PortRole port_role = PortRole::kRemoteService;
  std::optional<ServiceConvention> service;
  std::vector<std::string> caveat_keys;  // in the order they were added

  friend bool operator==(const DestinationContext&, const DestinationContext&) = default;
};

struct AddressClassification {
  AddressClass address_class;
  // "address.ipv4_mapped" or "address.nat64_embeds_ipv4" for those IPv6 forms.
  std::optional<std::string_view> caveat;
};

// The first matching row of the registry table of the address's family. An IPv4-mapped IPv6
// address is judged by its IPv4 address (IPv4 source) and carries the mapped caveat.
AddressClassification iana_classify_address(const IpAddress& address);

// The first port-table entry for the port whose transport is the flow's or both.
std::optional<ServiceConvention> iana_classify_port(uint16_t port,
                                                    core::TransportProtocol transport);

// The whole explanation of one destination. For an inbound flow the remote port is the
// peer's source port and names no service.
DestinationContext destination_context(const IpAddress& address, uint16_t port,
                                       core::TransportProtocol transport,
                                       core::FlowDirection direction);

}  // namespace velk::risk
