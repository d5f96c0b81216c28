/*
 * Turns the two file records into JSON text and back. One constexpr field table per record drives
 * both directions, so a member's name, type and place are set once and the writer and reader can't
 * drift apart. serialize and from_json handle a whole text, while the write_json_value and
 * read_json_value overloads handle one record at the current position of a writer or reader.
 */
#include "core/records/file_activity_record.h"

#include "core/records/finding_record.h"
#include "core/records/json_reader.h"
#include "core/records/json_writer.h"
#include "core/records/record_fields.h"
#include "core/records/record_fields_reader.h"

namespace velk::core {
namespace {

using records::defaulted_field;
using records::field;
using records::stored_field;

// The order counts: the array form assigns values by position, so moving an entry changes what
// such texts mean. It also decides which absent member is named first, for example `id` when both
// `id` and `path` are missing. The std::optional members may be absent or null; the others must be
// present.
constexpr auto kFileActivityFields = records::field_table<FileActivityRecord>(
    "struct FileActivityRecord", field("id", &FileActivityRecord::id),
    field("timestamp_unix_ms", &FileActivityRecord::timestamp_unix_ms),
    field("process_instance_id", &FileActivityRecord::process_instance_id),
    field("process_id", &FileActivityRecord::process_id),
    field("event_kind", &FileActivityRecord::event_kind), field("path", &FileActivityRecord::path),
    field("destination_path", &FileActivityRecord::destination_path),
    field("file_size", &FileActivityRecord::file_size),
    field("process_quality", &FileActivityRecord::process_quality),
    field("executable_path", &FileActivityRecord::executable_path),
    field("signing_identifier", &FileActivityRecord::signing_identifier),
    field("team_identifier", &FileActivityRecord::team_identifier),
    field("is_platform_binary", &FileActivityRecord::is_platform_binary),
    field("path_was_truncated", &FileActivityRecord::path_was_truncated));

// A defaulted_field may be absent, and an array may end before it, so eight elements are enough
// here. An explicit null is still an error for `file_event_kinds`, which is not optional.
// stored_confidence acts on writing only: a stored 1.5 reads as 1.5 and is written as 1.0.
constexpr auto kCorrelationFields = records::field_table<FileFlowCorrelation>(
    "struct FileFlowCorrelation", field("flow_id", &FileFlowCorrelation::flow_id),
    field("file_event_ids", &FileFlowCorrelation::file_event_ids),
    defaulted_field("file_event_kinds", &FileFlowCorrelation::file_event_kinds),
    field("paths", &FileFlowCorrelation::paths),
    field("process_instance_id", &FileFlowCorrelation::process_instance_id),
    field("quality", &FileFlowCorrelation::quality),
    stored_field<&stored_confidence>("confidence", &FileFlowCorrelation::confidence),
    field("explanation_key", &FileFlowCorrelation::explanation_key),
    defaulted_field("earliest_read_unix_ms", &FileFlowCorrelation::earliest_read_unix_ms));

}  // namespace

void write_json_value(records::JsonWriter& w, const FileActivityRecord& value) {
  records::write_fields<kFileActivityFields>(w, value);
}

void write_json_value(records::JsonWriter& w, const FileFlowCorrelation& value) {
  records::write_fields<kCorrelationFields>(w, value);
}

Status read_json_value(records::ValueReader& r, FileActivityRecord& out) {
  return records::read_fields<kFileActivityFields>(r, out);
}

Status read_json_value(records::ValueReader& r, FileFlowCorrelation& out) {
  return records::read_fields<kCorrelationFields>(r, out);
}

void FileActivityRecord::serialize(std::string& out) const {
  records::append_record_json(out, *this, 512);
}

Result<FileActivityRecord> FileActivityRecord::from_json(std::string_view text) {
  return records::read_record_json<FileActivityRecord>(text);
}

void FileFlowCorrelation::serialize(std::string& out) const {
  records::append_record_json(out, *this, 512);
}

Result<FileFlowCorrelation> FileFlowCorrelation::from_json(std::string_view text) {
  return records::read_record_json<FileFlowCorrelation>(text);
}

}  // namespace velk::core
