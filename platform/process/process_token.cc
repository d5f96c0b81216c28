/*
 * Packs a process identity into a fixed-size string and reads it back one byte at a time, so the
 * layout depends on neither host byte order nor struct padding. The decoder holds the one length
 * check; the pid and instance-id readers go through it and pass its refusal on.
 */
#include "platform/process/process_token.h"

namespace velk::platform {
namespace {

void put_le(std::string& out, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// The caller must have checked that offset + width stays within bytes.
uint64_t get_le(std::string_view bytes, size_t offset, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) {
    // The unsigned char step keeps a byte such as 0xe8 from sign-extending over the higher bytes,
    // and widening comes before the shift, which reaches 56.
    value |= uint64_t{static_cast<unsigned char>(bytes[offset + i])} << (8 * i);
  }
  return value;
}

}  // namespace

std::string encode_process_token(const ProcessToken& token) {
  std::string out;
  out.reserve(kProcessTokenSize);
  put_le(out, token.pid, 4);
  put_le(out, token.uid, 4);
  put_le(out, token.start_time, 8);
  put_le(out, token.exe_device, 8);
  put_le(out, token.exe_inode, 8);
  return out;
}

std::optional<ProcessToken> decode_process_token(std::string_view bytes) {
  if (bytes.size() != kProcessTokenSize) return std::nullopt;
  ProcessToken token;
  token.pid = static_cast<uint32_t>(get_le(bytes, 0, 4));
  token.uid = static_cast<uint32_t>(get_le(bytes, 4, 4));
  token.start_time = get_le(bytes, 8, 8);
  token.exe_device = get_le(bytes, 16, 8);
  token.exe_inode = get_le(bytes, 24, 8);
  return token;
}

std::optional<int32_t> token_pid(std::string_view bytes) {
  std::optional<ProcessToken> token = decode_process_token(bytes);
  if (!token) return std::nullopt;
  const auto pid = static_cast<int32_t>(token->pid);  // ids above INT32_MAX read as negative
  if (pid < 1) return std::nullopt;
  return pid;
}

std::optional<std::string> token_process_instance_id(std::string_view bytes) {
  std::optional<int32_t> pid = token_pid(bytes);
  if (!pid) return std::nullopt;
  // The second decode cannot fail: token_pid has just decoded the same bytes.
  return std::to_string(*pid) + ":" + std::to_string(decode_process_token(bytes)->start_time);
}

bool token_names(const ProcessToken& token, uint64_t start_time, const ExeKey& exe) {
  return token.start_time == start_time && token.exe_device == exe.dev &&
         token.exe_inode == exe.ino;
}

}  // namespace velk::platform
