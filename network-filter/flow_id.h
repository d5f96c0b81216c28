#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velk::network_filter {

// A flow's id: the kernel's socket cookie (unique for the boot) behind a per-boot salt, in the
// 36-character upper-case UUID form. The same socket keeps the same id for its whole life and
// across restarts of the filter within one boot; sockets of different boots never share one.
std::string FlowIdText(std::uint64_t salt, std::uint64_t cookie);

// The id of the flow an unconnected datagram socket has with one destination: stable for the
// pair, different for each destination of the socket, and never the id of a socket's own flow.
std::string DatagramFlowIdText(std::uint64_t salt, std::uint64_t cookie, std::uint8_t family,
                               const std::array<std::uint8_t, 16>& address, std::uint16_t port);

// The salt from the text of /proc/sys/kernel/random/boot_id (its first 16 hex digits);
// nothing when the text has fewer.
std::optional<std::uint64_t> SaltFromBootId(std::string_view boot_id);

// Reads the boot id of this machine; 0 when it cannot be read.
std::uint64_t ReadBootSalt();

}  // namespace velk::network_filter
