// Feeds arbitrary bytes to the public address test.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/parsers/public_address.h"

// Tests the input as address text and as raw IPv4 bytes, whose span may have any length, not just
// four.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)velk::platform::is_public_ip_address(
      std::string_view(reinterpret_cast<const char*>(data), size));
  (void)velk::platform::is_public_ipv4(std::span<const uint8_t>(data, size));
  return 0;
}
