/*
 * Converts process tokens between their packed bytes and FlowToken, and derives the process id and
 * the instance id from them. Both derived values go through decode_flow_token, so its length check
 * guards them too. Encoder and decoder must keep the same field order and widths.
 */
#include "app/collection/flow_token.h"

namespace velk::app::collection {
namespace {

// The caller must ensure that offset + width stays within `bytes`. Going through unsigned char
// stops a byte such as 0xff from being sign-extended over the higher ones; the bytes 01 02 read as
// 0x0201, or 513.
uint64_t read_le(std::string_view bytes, size_t offset, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) {
    value |= uint64_t{static_cast<unsigned char>(bytes[offset + i])} << (8 * i);
  }
  return value;
}

void write_le(std::string& out, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

}  // namespace

std::optional<FlowToken> decode_flow_token(std::string_view bytes) {
  // This check covers the fixed offsets below, the last of which reads bytes 24 to 31.
  if (bytes.size() != kFlowTokenBytes) return std::nullopt;
  FlowToken token;
  token.pid = static_cast<uint32_t>(read_le(bytes, 0, 4));
  token.uid = static_cast<uint32_t>(read_le(bytes, 4, 4));
  token.start_time = read_le(bytes, 8, 8);
  token.exe_device = read_le(bytes, 16, 8);
  token.exe_inode = read_le(bytes, 24, 8);
  return token;
}

std::string encode_flow_token(const FlowToken& token) {
  std::string out;
  out.reserve(kFlowTokenBytes);
  write_le(out, token.pid, 4);
  write_le(out, token.uid, 4);
  write_le(out, token.start_time, 8);
  write_le(out, token.exe_device, 8);
  write_le(out, token.exe_inode, 8);
  return out;
}

std::optional<int32_t> token_process_id(std::string_view bytes) {
  std::optional<FlowToken> token = decode_flow_token(bytes);
  if (!token) return std::nullopt;
  const auto pid = static_cast<int32_t>(token->pid);  // ids above INT32_MAX read as negative
  if (pid < 1) return std::nullopt;
  return pid;
}

std::optional<std::string> token_process_instance_id(std::string_view bytes) {
  std::optional<FlowToken> token = decode_flow_token(bytes);
  if (!token || static_cast<int32_t>(token->pid) < 1) return std::nullopt;
  // Process 4242 started at tick 7 gives "4242:7".
  return std::to_string(static_cast<int32_t>(token->pid)) + ":" + std::to_string(token->start_time);
}

}  // namespace velk::app::collection
