// Feeds arbitrary bytes to the record JSON reader: as a record holding every value form,
// as a value read whole and converted afterwards, as an internally tagged value, and as a
// value that is only read over. The reader must never crash, and a record it accepts must
// write, read and write again to identical bytes. The same record read through its field
// table must give the generic reader's answer exactly: the same bytes written back, or the
// same error text and position.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/records/json_reader.h"
#include "core/records/json_test_records.h"
#include "core/records/json_writer.h"

namespace {

using velk::records::BufferedReader;
using velk::records::BufferedValue;
using velk::records::JsonReader;
using velk::records::kReadErrorCode;
using velk::records::read_record_json;
using velk::records::ValueReader;
using velk::records::write_record_json;
using velk::records::testing::Inner;
using velk::records::testing::Sample;
using velk::records::testing::TableSample;

void check_error(const velk::Error& error) {
  if (error.code != kReadErrorCode) __builtin_trap();
  if (error.message.find(" at line ") == std::string::npos) __builtin_trap();
}

void check_record(std::string_view text) {
  auto read = read_record_json<Sample>(text);
  if (!read.ok()) {
    check_error(read.error());
    return;
  }
  // A float beyond single precision reads as an infinity, which is written null and then
  // refused: the one value that does not come back.
  if (!std::isfinite(read.value().f32)) return;
  const std::string first = write_record_json(read.value());
  auto again = read_record_json<Sample>(first);
  if (!again.ok()) __builtin_trap();
  if (write_record_json(again.value()) != first) __builtin_trap();
}

void check_table(std::string_view text) {
  auto generic = read_record_json<Sample>(text);
  auto table = read_record_json<TableSample>(text);
  if (generic.ok() != table.ok()) __builtin_trap();
  if (!generic.ok()) {
    if (generic.error().message != table.error().message) __builtin_trap();
    return;
  }
  if (write_record_json(generic.value()) != write_record_json(table.value())) __builtin_trap();
}

void check_buffered(std::string_view text) {
  JsonReader reader(text);
  BufferedValue value;
  if (!reader.read_buffered(value).ok()) return;
  BufferedReader converted(value);
  Sample sample;
  (void)read_json_value(static_cast<ValueReader&>(converted), sample);
  BufferedReader as_inner(value);
  Inner inner;
  (void)read_json_value(static_cast<ValueReader&>(as_inner), inner);
  (void)velk::records::describe(value);
}

void check_tagged(std::string_view text) {
  static constexpr std::string_view kCases[] = {"launch_item", "parent_child"};
  JsonReader reader(text);
  size_t index = 0;
  BufferedValue content;
  velk::Status status =
      reader.read_internally_tagged("kind", kCases, "internally tagged enum X", index, content);
  if (!status.ok()) {
    check_error(status.error());
    return;
  }
  if (index >= 2) __builtin_trap();
}

void check_skip(std::string_view text) {
  JsonReader reader(text);
  velk::Status status = reader.skip_value();
  if (status.ok()) status = reader.finish();
  if (!status.ok()) check_error(status.error());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_record(text);
  check_table(text);
  check_buffered(text);
  check_tagged(text);
  check_skip(text);
  return 0;
}
