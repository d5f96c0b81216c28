#pragma once

// The kernel's socket tables through NETLINK_SOCK_DIAG: the Linux source of the listening
// sockets and of the per-process byte counters. The reply reader is a pure function over the
// datagram's bytes (never reads past them); the socket owners come from /proc/<pid>/fd.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/netlink/inet_diag.h"

namespace velk::inventory {

// One socket of a dump, with the byte counters the helper sums per process.
struct DiagSocket : platform::netlink::InetDiagSocket {
  uint8_t protocol = 0;                // IPPROTO_TCP or IPPROTO_UDP (the request's)
  std::optional<uint64_t> bytes_sent;  // TCP only, from the kernel's tcp_info
  std::optional<uint64_t> bytes_received;
};

enum class DiagProgress { kMore, kDone, kError };

// One datagram of a dump reply: appends its sockets (at most `limit` in `out` in all).
DiagProgress parse_inet_diag_reply(std::span<const uint8_t> bytes, uint8_t protocol,
                                   std::vector<DiagSocket>& out, size_t limit);

// Most sockets taken from one dump; a machine with more is reported with the first ones.
inline constexpr size_t kMaxDiagSockets = 200'000;

// Every socket of `protocol` in `states` (a bit per TCP state), both families. Nothing when
// the kernel cannot be asked or the reply is malformed.
std::optional<std::vector<DiagSocket>> dump_sockets(uint8_t protocol, uint32_t states,
                                                    bool with_info);

// Socket inode to the lowest pid holding it, read from `proc_root`/<pid>/fd.
std::unordered_map<uint64_t, int32_t> socket_owners(
    const std::filesystem::path& proc_root = "/proc");

// "socket:[12345]" → 12345.
std::optional<uint64_t> socket_inode_of_link(std::string_view link);

}  // namespace velk::inventory
