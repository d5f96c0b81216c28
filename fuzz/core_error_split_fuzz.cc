// The core client reads the core's error texts: any NUL-terminated text must split into a
// code and a detail that together give back the (repaired) text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/client/core_error.h"
#include "platform/command/utf8_repair.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, text.find('\0'));
  const velk::app::CoreFailure failure =
      velk::app::splitCoreError(text.c_str(), velk::app::CoreOperation::kSnapshot);
  const std::string repaired = velk::platform::decode_utf8_repairing(text);
  const bool structured = !failure.code.empty() && failure.code.find(' ') == std::string::npos &&
                          failure.code + ": " + failure.detail == repaired;
  const bool unstructured = failure.code == "core.unstructured" && failure.detail == repaired;
  if (!structured && !unstructured) std::abort();
  return 0;
}
