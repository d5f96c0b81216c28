#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "network-filter/exe_key.h"

namespace velk::network_filter {

// The 32 bytes that stand in for an audit token on Linux: enough to name one process
// instance and the executable it ran when the token was taken, so that a reused process id
// is never mistaken for the process the token names. Little-endian, in this order:
//   bytes 0-3   process id (u32)
//   bytes 4-7   real user id (u32)
//   bytes 8-15  start time in clock ticks after boot (/proc/<pid>/stat field 22)
//   bytes 16-23 device of the executable (user-space st_dev)
//   bytes 24-31 inode of the executable
struct ProcessToken {
  std::uint32_t pid = 0;
  std::uint32_t uid = 0;
  std::uint64_t start_time = 0;
  ExeKey exe;
  bool operator==(const ProcessToken&) const = default;
};

inline constexpr std::size_t kProcessTokenBytes = 32;

std::string EncodeProcessToken(const ProcessToken& token);
// Nothing unless `bytes` is exactly kProcessTokenBytes long.
std::optional<ProcessToken> DecodeProcessToken(std::string_view bytes);
// The process id of a token: nothing for a token of another length or an id of 0 or below.
std::optional<std::int32_t> ProcessIdFromToken(std::string_view bytes);

}  // namespace velk::network_filter
