#pragma once

// Streaming digests of an open file, for the manifest check (SHA-256) and the package
// records check (MD5, the digest dpkg records). Reads are bounded so a huge or endless
// file (a FIFO, /dev/zero behind a link) cannot stall a peer check.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velk::platform::identity {

using Sha256Digest = std::array<uint8_t, 32>;
using Md5Digest = std::array<uint8_t, 16>;

// Executables larger than this are not hashed (and so never match a record).
inline constexpr uint64_t kMaxDigestFileBytes = uint64_t{1} << 30;

// Digest of everything readable from `fd` from offset 0 (pread, so the fd's own offset is
// left alone). Nothing on a read error or when the file exceeds `max_bytes`.
std::optional<Sha256Digest> sha256_of_fd(int fd, uint64_t max_bytes = kMaxDigestFileBytes);
std::optional<Md5Digest> md5_of_fd(int fd, uint64_t max_bytes = kMaxDigestFileBytes);

// Opens `path` read-only (following links) and digests it.
std::optional<Sha256Digest> sha256_of_file(const std::string& path);

// Lower-case hexadecimal form and its strict inverse (exactly 2*N hex digits, either case).
std::string to_hex(const uint8_t* bytes, size_t size);
template <size_t N>
std::string to_hex(const std::array<uint8_t, N>& digest) {
  return to_hex(digest.data(), N);
}
bool from_hex(std::string_view text, uint8_t* out, size_t size);

}  // namespace velk::platform::identity
