#pragma once

// Whether an address can be routed on the public internet: the test that decides which
// destinations get an offline location lookup. Purely syntactic; never resolves names.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace velk::platform {

// False for private, loopback, link-local, shared, multicast, reserved and documentation
// ranges, for host names and for empty text; true for every other IPv4 or IPv6 address.
bool is_public_ip_address(std::string_view text);

// The IPv4 rules on the address bytes in network order; false unless exactly four bytes.
bool is_public_ipv4(std::span<const uint8_t> bytes);

}  // namespace velk::platform
