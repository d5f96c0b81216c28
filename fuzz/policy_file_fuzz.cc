// The saved block list's header on arbitrary bytes: whatever it gives back is the file's tail
// after a whole header of the length it states, or the whole file when it has no header.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "network-filter/policy_file.h"

namespace nf = velk::network_filter;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view file(reinterpret_cast<const char*>(data), size);
  std::string problem;
  auto list = nf::UnframePolicy(file, &problem);
  if (!list) {
    if (problem.empty()) abort();
    return 0;
  }
  if (file.starts_with(std::string_view("\0", 1))) {
    if (nf::FramePolicy(*list) != file) abort();
  } else if (*list != file) {
    abort();
  }
  return 0;
}
