// Feeds arbitrary bytes to the XML property-list reader.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/bundle/xml_plist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  (void)velk::platform::read_xml_plist(std::string_view(reinterpret_cast<const char*>(data), size),
                                       &error);
  return 0;
}
