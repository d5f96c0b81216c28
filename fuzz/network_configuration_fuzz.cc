// The routing-table and resolv.conf readers on arbitrary text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/inventory/network_configuration.h"

// Runs both route readers for faults alone; only the server list has its result checked.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velk::inventory;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ipv4_default_route(text);
  ipv6_default_route(text);
  // An empty list passes, but no entry in it may be blank.
  for (const auto& server : resolv_conf_servers(text)) {
    if (server.empty()) std::abort();
  }
  return 0;
}
