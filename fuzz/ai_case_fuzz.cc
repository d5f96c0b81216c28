// The case-document reader: any bytes either fail with a read error or give a case that
// writes back to a text the reader accepts again, giving the same case. The validation
// then runs over whatever was read and must not crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/ai/case_document.h"
#include "core/ai/placeholder.h"
#include "core/ai/testing_catalog.h"
#include "core/ai/validate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  velk::Result<velk::ai::Payload> read = velk::ai::ai_wire_payload_parse(text);
  if (!read.ok()) return 0;
  std::string written;
  velk::ai::ai_json_payload_serialize(read.value(), written);
  velk::Result<velk::ai::Payload> again = velk::ai::ai_wire_payload_parse(written);
  if (!again.ok() || !(again.value() == read.value())) std::abort();

  static const velk::ai::testing::TestCatalog catalog;
  (void)velk::ai::ai_wire_payload_to_validated_json(read.value(), catalog);
  (void)velk::ai::ai_wire_collect_placeholders(read.value());
  (void)velk::ai::ai_wire_payload_to_value(read.value());
  return 0;
}
