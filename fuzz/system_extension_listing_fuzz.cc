// The system-extension listing reader on arbitrary text: identifiers it gives are never
// empty and never carry blanks at their ends.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/inventory/system_extension_listing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto rows = velk::inventory::SystemExtensionRow::parse(text, 0);
  if (rows) {
    for (const auto& row : *rows) {
      if (row.identifier.empty() || row.identifier.front() == ' ' || row.identifier.back() == ' ') {
        std::abort();
      }
      if (row.team_identifier && (row.team_identifier->empty() || *row.team_identifier == "-")) {
        std::abort();
      }
    }
  }
  velk::inventory::system_extension_activation(text);
  return 0;
}
