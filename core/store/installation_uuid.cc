/*
 * Makes installation identities from kernel random bytes and checks existing texts; both go
 * through format_uuid, so the check compares against the same spelling that creation writes.
 */
#include "core/store/installation_uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "core/base/error_codes.h"
#include "core/base/uuid.h"

namespace velk::store {

std::string format_uuid_v4(std::array<uint8_t, 16> random) {
  Uuid uuid{random};
  // Keeps the low four bits: 0xff becomes 0x4f, 0x00 becomes 0x40.
  uuid.bytes[6] = static_cast<uint8_t>((uuid.bytes[6] & 0x0f) | 0x40);
  uuid.bytes[8] = static_cast<uint8_t>((uuid.bytes[8] & 0x3f) | 0x80);
  return format_uuid(uuid);
}

Result<std::string> new_installation_uuid() {
  std::array<uint8_t, 16> random{};
  size_t filled = 0;
  // getrandom may return fewer bytes than asked: after 10 of 16, the next call writes at offset 10
  // and asks for 6.
  while (filled < random.size()) {
    const ssize_t got = getrandom(random.data() + filled, random.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Reported like every other failure of the identity creation, which rolls back.
      return errors::store::sqlite(
          std::string("cannot read random bytes for the installation identity: ") +
          std::strerror(errno));
    }
    filled += static_cast<size_t>(got);
  }
  return format_uuid_v4(random);
}

bool is_canonical_uuid_v4(std::string_view text) {
  const std::optional<Uuid> uuid = parse_uuid(text);
  if (!uuid) return false;
  const bool version_4 = (uuid->bytes[6] >> 4) == 4;
  // Only the top two bits count, so byte 8 may be 0x80 to 0xbf.
  const bool rfc_variant = (uuid->bytes[8] & 0xc0) == 0x80;
  // Comparing with the written form refuses every other accepted spelling.
  return version_4 && rfc_variant && format_uuid(*uuid) == text;
}

}  // namespace velk::store
