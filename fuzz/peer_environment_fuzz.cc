// The scan of a peer's environment (/proc/<pid>/environ) for loader variables, on arbitrary
// bytes: whatever it names must be one of the three and stand as a whole entry's name.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/identity/peer_trust.h"

namespace id = velk::platform::identity;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view environment(reinterpret_cast<const char*>(data), size);
  auto found = id::loader_variable_in_environment(environment);
  if (!found) return 0;
  if (*found != "LD_PRELOAD" && *found != "LD_LIBRARY_PATH" && *found != "LD_AUDIT") abort();
  const std::string entry = *found + "=";
  if (!environment.starts_with(entry) &&
      environment.find(std::string(1, '\0') + entry) == std::string_view::npos) {
    abort();
  }
  return 0;
}
