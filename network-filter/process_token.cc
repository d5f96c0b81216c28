/*
 * Packs a process token into a fixed 32-byte string and unpacks it again by shifting single bytes,
 * so the result does not depend on the host's byte order. Encoding appends the fields in turn and
 * decoding reads them at fixed offsets, so order and widths must change on both sides together.
 */
#include "network-filter/process_token.h"

#include <limits>

namespace velk::network_filter {
namespace {

// Lowest byte first: 0x1234 written in 4 bytes gives 34 12 00 00.
void Put(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Does no bounds check: the caller must have made sure that offset + bytes fits.
std::uint64_t Get(std::string_view in, std::size_t offset, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    // Without the unsigned char cast a byte of 0x80 or above could be sign-extended over the
    // higher bytes.
    value |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[offset + i])) << (8 * i);
  }
  return value;
}

}  // namespace

std::string EncodeProcessToken(const ProcessToken& token) {
  std::string out;
  out.reserve(kProcessTokenBytes);
  Put(out, token.pid, 4);
  Put(out, token.uid, 4);
  Put(out, token.start_time, 8);
  Put(out, token.exe.dev, 8);
  Put(out, token.exe.ino, 8);
  return out;
}

std::optional<ProcessToken> DecodeProcessToken(std::string_view bytes) {
  if (bytes.size() != kProcessTokenBytes) return std::nullopt;
  ProcessToken token;
  token.pid = static_cast<std::uint32_t>(Get(bytes, 0, 4));
  token.uid = static_cast<std::uint32_t>(Get(bytes, 4, 4));
  token.start_time = Get(bytes, 8, 8);
  token.exe.dev = Get(bytes, 16, 8);
  token.exe.ino = Get(bytes, 24, 8);
  return token;
}

std::optional<std::int32_t> ProcessIdFromToken(std::string_view bytes) {
  auto token = DecodeProcessToken(bytes);
  // An id above 2147483647 would turn negative in the signed result.
  if (!token || token->pid == 0 ||
      token->pid > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(token->pid);
}

}  // namespace velk::network_filter
