// The readers of a peer's /proc files on arbitrary bytes: its memory map, its loader vector
// and its stat line. Every mapping found is an executable one of a file.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/identity/peer_trust.h"

namespace id = velk::platform::identity;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto mappings = id::executable_mappings_in_maps(bytes)) {
    for (const auto& mapping : *mappings) {
      if (mapping.inode == 0 || mapping.range.find('-') == std::string::npos) abort();
    }
  }
  (void)id::auxv_value(bytes, 23);
  (void)id::start_time_in_stat(bytes);
  return 0;
}
