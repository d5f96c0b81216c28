// Feeds arbitrary format strings (and a few arguments) to the log message renderer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/log/log_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view format(reinterpret_cast<const char*>(data), size);
  std::vector<velk::platform::LogArg> args = {std::string(format), int64_t{-1},
                                              uint64_t{UINT64_MAX}, 1e308};
  (void)velk::platform::render_log_message(format, args);
  return 0;
}
