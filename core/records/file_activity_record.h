#pragma once

// The two stored records about files: one file event a collector reported
// (`file_activities.record_json`) and the tie between one flow and the recent file events
// of the process that opened it (`file_flow_correlations.record_json`, one per flow).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/records/enums.h"
#include "core/records/uuid.h"

namespace velk::records {
class ValueReader;
class JsonWriter;
}  // namespace velk::records

namespace velk::core {

struct FileActivityRecord {
  Uuid id;                        // the event identifier the collector gave
  int64_t timestamp_unix_ms = 0;  // wall-clock time of the carrying observation
  std::string process_instance_id;
  std::optional<uint32_t> process_id;
  FileEventKind event_kind = FileEventKind::kOpenedForRead;
  std::string path;
  std::optional<std::string> destination_path;  // the new path of a rename
  std::optional<uint64_t> file_size;
  EvidenceQuality process_quality = EvidenceQuality::kUnavailable;
  std::string executable_path;
  std::optional<std::string> signing_identifier;
  std::optional<std::string> team_identifier;
  bool is_platform_binary = false;
  bool path_was_truncated = false;  // the collector shortened `path` before reporting it

  friend bool operator==(const FileActivityRecord&, const FileActivityRecord&) = default;

  // Appends the record's compact JSON text to `out`. Writing cannot fail.
  void serialize(std::string& out) const;
  // Reads one stored text; nothing but whitespace may follow the record.
  static Result<FileActivityRecord> from_json(std::string_view text);
};

// The three lists run in parallel, one entry per correlated file event (its id, kind and
// path); the reader keeps them as stored and does not require equal lengths.
struct FileFlowCorrelation {
  Uuid flow_id;
  std::vector<Uuid> file_event_ids;
  std::vector<FileEventKind> file_event_kinds;
  std::vector<std::string> paths;
  std::optional<std::string> process_instance_id;
  EvidenceQuality quality = EvidenceQuality::kInferred;
  float confidence = 0.0f;  // finite, 0 to 1
  std::string explanation_key;
  // The earliest timestamp among the correlated events opened for reading.
  std::optional<int64_t> earliest_read_unix_ms;

  friend bool operator==(const FileFlowCorrelation&, const FileFlowCorrelation&) = default;

  void serialize(std::string& out) const;
  static Result<FileFlowCorrelation> from_json(std::string_view text);
};

void write_json_value(records::JsonWriter& w, const FileActivityRecord& value);
void write_json_value(records::JsonWriter& w, const FileFlowCorrelation& value);

// Record readers at the reader's position, object or array form; found by the reader
// through argument-dependent lookup.
Status read_json_value(records::ValueReader& r, FileActivityRecord& out);
Status read_json_value(records::ValueReader& r, FileFlowCorrelation& out);

}  // namespace velk::core
