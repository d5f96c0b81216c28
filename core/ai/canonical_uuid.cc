#include "core/ai/canonical_uuid.h"

#include <openssl/rand.h>

#include <cstdlib>

#include "core/base/uuid.h"

namespace velk::ai {

bool is_canonical_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  // Version nibble and variant: the digit after the second hyphen, and the first digit after
  // the third (the high nibble of byte 8, which must be 8, 9, a or b).
  if (text[14] != '4') return false;
  const char variant = text[19];
  return variant == '8' || variant == '9' || variant == 'a' || variant == 'b';
}

std::array<uint8_t, 16> new_uuid_v4_bytes() {
  std::array<uint8_t, 16> bytes{};
  // Without entropy no identifier may be made at all: a predictable one could collide with
  // or be guessed from another installation's, so failing loudly is the only safe answer.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) std::abort();
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);
  return bytes;
}

std::string new_canonical_uuid() { return format_uuid(Uuid{new_uuid_v4_bytes()}); }

}  // namespace velk::ai
