// The code-signature manifest reader on arbitrary text: whatever it accepts must write back
// to a form it reads as the same manifest.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/identity/code_signature_manifest.h"

namespace id = velk::platform::identity;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  auto manifest = id::parse_manifest(text, &error);
  if (!manifest) {
    if (error.empty()) abort();
    return 0;
  }
  auto again = id::parse_manifest(id::serialize_manifest(*manifest), &error);
  if (!again || again->programs != manifest->programs) abort();
  return 0;
}
