// Feeds arbitrary bytes to every tool-output parser and the launch job reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/bundle/xml_plist.h"
#include "platform/parsers/launch_item.h"
#include "platform/parsers/text_lines.h"
#include "platform/parsers/tool_output.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The first byte doubles as the exit status and stays part of the text: a leading '1' (49) gives
  // 49 % 3 = 1. Empty input has no byte to read, so its status is 0.
  int32_t status = size > 0 ? data[0] % 3 : 0;
  (void)velk::platform::non_empty_lines(text);
  (void)velk::platform::value_after_prefix("MDM enrollment:", text);
  (void)velk::platform::gatekeeper_state(text, status);
  (void)velk::platform::file_vault_state(text, status);
  (void)velk::platform::mdm_enrollment(text, status);
  (void)velk::platform::nettop_counters(text);
  (void)velk::platform::normalized_ip_address(text);
  // Only a plist whose root is a dictionary reaches the launch job reader; other roots exercise
  // the XML reader alone.
  if (auto plist = velk::platform::read_xml_plist(text); plist && plist->as_dict()) {
    (void)velk::platform::LaunchItemDefinition::from_plist(*plist->as_dict());
  }
  return 0;
}
