// The verbose socket listing reader on arbitrary text: never reads past its input, and every
// row it gives has a port in range and an address that is a numeric literal.

#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/inventory/netstat_listing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto rows = velk::inventory::NetstatListeningSocket::parse(text);
  if (rows) {
    for (const auto& row : *rows) {
      if (row.local_port < 1 || row.local_port > 65535) std::abort();
      unsigned char buffer[16];
      if (inet_pton(AF_INET, row.local_address.c_str(), buffer) != 1 &&
          inet_pton(AF_INET6, row.local_address.c_str(), buffer) != 1) {
        std::abort();
      }
    }
  }
  const size_t cut = size / 2;
  velk::inventory::NetstatListeningSocket::local_endpoint(text.substr(0, cut), text.substr(cut));
  return 0;
}
