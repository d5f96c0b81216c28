#pragma once

// The 32 bytes that stand in for an audit token on Linux: enough to name one process
// instance and the executable it ran when the token was taken, so that a reused process id
// is never mistaken for the process the token names. The network filter writes it into
// every flow event; the application and the filter both read it back. Little-endian, in
// this order:
//   bytes 0-3   process id (u32)
//   bytes 4-7   real user id (u32)
//   bytes 8-15  start time in clock ticks after boot (/proc/<pid>/stat field 22): the
//               "pid version" that tells a reused process id apart
//   bytes 16-23 device of the executable (user-space st_dev)
//   bytes 24-31 inode of the executable

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process/exe_key.h"

namespace velk::platform {

inline constexpr size_t kProcessTokenSize = 32;

struct ProcessToken {
  uint32_t pid = 0;
  uint32_t uid = 0;
  uint64_t start_time = 0;
  uint64_t exe_device = 0;
  uint64_t exe_inode = 0;
  bool operator==(const ProcessToken&) const = default;
};

std::string encode_process_token(const ProcessToken& token);
// Nothing unless `bytes` is exactly kProcessTokenSize long.
std::optional<ProcessToken> decode_process_token(std::string_view bytes);

// The process id of a token: nothing for a token of another length or an id below 1
// (ids above INT32_MAX included).
std::optional<int32_t> token_pid(std::string_view bytes);
// Whether a process found under the token's process id, with this start time and running this
// executable file, is the process instance the token names: a reused id starts later, and an
// exec since runs another file.
bool token_names(const ProcessToken& token, uint64_t start_time, const ExeKey& exe);

// "<pid>:<pid version>" with no blanks; nothing where token_pid gives nothing.
std::optional<std::string> token_process_instance_id(std::string_view bytes);

}  // namespace velk::platform
