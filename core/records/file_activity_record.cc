#include "core/records/file_activity_record.h"

#include "core/records/finding_record.h"
#include "core/records/json_reader.h"
#include "core/records/json_writer.h"

namespace velk::core {
namespace {

using records::MemberKind;
using records::MemberSpec;
using records::RecordShape;

constexpr MemberKind kOptional = MemberKind::kOptional;
constexpr MemberKind kDefaulted = MemberKind::kDefaulted;

constexpr MemberSpec kFileActivityMembers[] = {
    {"id"},
    {"timestamp_unix_ms"},
    {"process_instance_id"},
    {"process_id", kOptional},
    {"event_kind"},
    {"path"},
    {"destination_path", kOptional},
    {"file_size", kOptional},
    {"process_quality"},
    {"executable_path"},
    {"signing_identifier", kOptional},
    {"team_identifier", kOptional},
    {"is_platform_binary"},
    {"path_was_truncated"},
};
constexpr RecordShape kFileActivityShape{"struct FileActivityRecord", kFileActivityMembers};

constexpr MemberSpec kCorrelationMembers[] = {
    {"flow_id"},
    {"file_event_ids"},
    {"file_event_kinds", kDefaulted},
    {"paths"},
    {"process_instance_id", kOptional},
    {"quality"},
    {"confidence"},
    {"explanation_key"},
    {"earliest_read_unix_ms", kDefaulted},
};
constexpr RecordShape kCorrelationShape{"struct FileFlowCorrelation", kCorrelationMembers};

}  // namespace

void write_json_value(records::JsonWriter& w, const FileActivityRecord& value) {
  w.open_object()
      .member("id", value.id)
      .member("timestamp_unix_ms", value.timestamp_unix_ms)
      .member("process_instance_id", value.process_instance_id)
      .member("process_id", value.process_id)
      .member("event_kind", value.event_kind)
      .member("path", value.path)
      .member("destination_path", value.destination_path)
      .member("file_size", value.file_size)
      .member("process_quality", value.process_quality)
      .member("executable_path", value.executable_path)
      .member("signing_identifier", value.signing_identifier)
      .member("team_identifier", value.team_identifier)
      .member("is_platform_binary", value.is_platform_binary)
      .member("path_was_truncated", value.path_was_truncated)
      .close();
}

void write_json_value(records::JsonWriter& w, const FileFlowCorrelation& value) {
  w.open_object()
      .member("flow_id", value.flow_id)
      .member("file_event_ids", value.file_event_ids)
      .member("file_event_kinds", value.file_event_kinds)
      .member("paths", value.paths)
      .member("process_instance_id", value.process_instance_id)
      .member("quality", value.quality)
      .member("confidence", stored_confidence(value.confidence))
      .member("explanation_key", value.explanation_key)
      .member("earliest_read_unix_ms", value.earliest_read_unix_ms)
      .close();
}

Status read_json_value(records::ValueReader& r, FileActivityRecord& out) {
  out = FileActivityRecord{};
  return r.read_record(kFileActivityShape, [&](size_t i, records::ValueReader& v) {
    return records::read_nth(i, v, out.id, out.timestamp_unix_ms, out.process_instance_id,
                             out.process_id, out.event_kind, out.path, out.destination_path,
                             out.file_size, out.process_quality, out.executable_path,
                             out.signing_identifier, out.team_identifier, out.is_platform_binary,
                             out.path_was_truncated);
  });
}

Status read_json_value(records::ValueReader& r, FileFlowCorrelation& out) {
  out = FileFlowCorrelation{};
  return r.read_record(kCorrelationShape, [&](size_t i, records::ValueReader& v) {
    return records::read_nth(i, v, out.flow_id, out.file_event_ids, out.file_event_kinds, out.paths,
                             out.process_instance_id, out.quality, out.confidence,
                             out.explanation_key, out.earliest_read_unix_ms);
  });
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
