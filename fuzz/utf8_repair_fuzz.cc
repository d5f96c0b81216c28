// Feeds arbitrary bytes to the repairing UTF-8 decoder and checks its result is valid UTF-8
// that decodes to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/command/utf8_repair.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text = velk::platform::decode_utf8_repairing(
      std::string_view(reinterpret_cast<const char*>(data), size));
  if (velk::platform::decode_utf8_repairing(text) != text) std::abort();
  return 0;
}
