// Feeds arbitrary bytes to the readers of the stored record texts, as the store hands them
// over from a damaged or foreign database: the text check the store applies first, then the
// flow, file-activity, correlation and finding readers. None may crash; the word-at-a-time
// text check must agree with the strict validator; a record that reads must write, read and
// write again to identical bytes. (The first write may differ from what was read: the writer
// keeps confidences within 0 to 1.)

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/utf8.h"
#include "core/records/file_activity_record.h"
#include "core/records/finding_record.h"
#include "core/records/flow_record.h"
#include "core/records/json_reader.h"
#include "core/records/text_scan.h"

namespace {

template <class Record>
void read_back(std::string_view text) {
  Record record{};
  if (!velk::records::read_record_json_into(text, record).ok()) return;
  std::string written;
  record.serialize(written);
  Record again{};
  if (!velk::records::read_record_json_into(std::string_view(written), again).ok()) {
    __builtin_trap();
  }
  std::string rewritten;
  again.serialize(rewritten);
  if (rewritten != written) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool valid = velk::records::is_valid_utf8_text(text);
  if (valid != velk::api::is_valid_utf8(text)) __builtin_trap();
  if (!valid) return 0;  // the store skips such a row before any reader sees it
  read_back<velk::core::NetworkFlow>(text);
  read_back<velk::core::FileActivityRecord>(text);
  read_back<velk::core::FileFlowCorrelation>(text);
  read_back<velk::core::SecurityFinding>(text);
  return 0;
}
