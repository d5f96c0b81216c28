// One line of dpkg's .md5sums records on arbitrary bytes: an accepted line gives an absolute
// path without NUL bytes and a digest that prints back to the line's first 32 characters.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/identity/dpkg_records.h"

namespace id = velk::platform::identity;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto parsed = id::parse_md5sums_line(line);
  if (!parsed) return 0;
  if (parsed->path.size() < 2 || parsed->path[0] != '/' ||
      parsed->path.find('\0') != std::string::npos) {
    abort();
  }
  std::string hex = id::to_hex(parsed->md5);
  for (size_t i = 0; i < 32; ++i) {
    char c = line[i];
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (c != hex[i]) abort();
  }
  return 0;
}
