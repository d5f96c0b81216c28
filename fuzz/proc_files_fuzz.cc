// Feeds arbitrary bytes to the /proc file parsers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/process/proc_files.h"

// Gives the same bytes to four parsers and drops their results, so an input fails only by crashing
// or tripping a sanitizer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)velk::platform::parse_proc_stat(text);
  (void)velk::platform::parse_proc_status_ids(text);
  (void)velk::platform::parse_boot_time(text);
  (void)velk::platform::parse_socket_link(text);
  return 0;
}
