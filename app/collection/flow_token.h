#pragma once
// The 32-byte process token the network filter puts in a flow event in place of an audit
// token. Little-endian, in this order: process id (u32), real user id (u32), start time in
// clock ticks after boot (u64, the "pid version" that tells a reused process id apart),
// device and inode of the executable the process ran when the token was taken (u64 each).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velk::app::collection {

inline constexpr size_t kFlowTokenBytes = 32;

struct FlowToken {
  uint32_t pid = 0;
  uint32_t uid = 0;
  uint64_t start_time = 0;
  uint64_t exe_device = 0;
  uint64_t exe_inode = 0;
};

// Nothing unless `bytes` is exactly 32 bytes long.
std::optional<FlowToken> decode_flow_token(std::string_view bytes);
std::string encode_flow_token(const FlowToken& token);

// The process id of a token: nothing for another length or an id below 1.
std::optional<int32_t> token_process_id(std::string_view bytes);
// "<pid>:<pid version>" with no blanks; nothing for another length or an id below 1.
std::optional<std::string> token_process_instance_id(std::string_view bytes);

}  // namespace velk::app::collection
