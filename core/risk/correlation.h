#pragma once

// Recent file activity of all processes, and its links to connections: each findings pass
// ties every eligible flow to the file activities of the same process that happened
// shortly before the flow was last seen. Correlations are not kept here; they are computed
// afresh from the current flows and the log every time. Single-threaded, like the engine.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

#include "core/records/file_activity_record.h"
#include "core/records/flow_record.h"
#include "core/risk/normalize.h"

namespace velk::risk {

inline constexpr int64_t kFileCorrelationWindowMs = 600'000;
inline constexpr float kInstanceMatchConfidence = 0.85f;
inline constexpr float kProcessIdMatchConfidence = 0.55f;
inline constexpr std::string_view kFileActivityExplanationKey =
    "correlation.file_activity_near_network_flow";

// The file activities in the order they were added (arrival order at ingest, the store's
// order at start-up), oldest first. No size limit of its own: the engine's retention
// pruning and its eviction of stored file activities bound it.
class FileActivityLog {
 public:
  explicit FileActivityLog(int64_t window_ms = kFileCorrelationWindowMs) : window_ms_(window_ms) {}

  int64_t window_ms() const { return window_ms_; }
  size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  const std::deque<core::FileActivityRecord>& records() const { return records_; }

 private:
  friend struct FileActivityLogAccess;
  int64_t window_ms_;
  std::deque<core::FileActivityRecord> records_;
};

// The stored form of a normalized file observation: its event id as `id`, the
// observation's wall-clock time as `timestamp_unix_ms`, the other fields as they are.
core::FileActivityRecord file_activity_record(const core::FileObservation& file,
                                              int64_t wall_time_unix_ms);

// Appends the record of a file observation to the log and returns it (for the engine to
// store); any other kind is ignored and gives nothing.
std::optional<core::FileActivityRecord> file_activity_record_from_observation(
    FileActivityLog& log, const NormalizedObservation& observation);

// Appends a stored record as it is.
void file_activity_log_push(FileActivityLog& log, core::FileActivityRecord record);

// Removes every record stamped before `cutoff`, wherever it stands; keeps the order of the
// rest and returns how many went.
uint64_t file_activity_log_prune_before(FileActivityLog& log, int64_t cutoff_unix_ms);

// Removes the records with the given ids (the engine's eviction of stored file activities);
// returns how many went.
uint64_t file_activity_log_remove(FileActivityLog& log, const std::vector<Uuid>& ids);

void file_activity_log_clear(FileActivityLog& log);

// The correlation of one flow, or nothing. A flow matches records of the log that are not
// stamped after its last sighting and at most the window before it: on its application's
// process instance id when it has one (the process id is then not tried), else on its
// process id. Scans the whole log; for many flows use correlation_evaluate_flows.
std::optional<core::FileFlowCorrelation> correlation_match_flow(const FileActivityLog& log,
                                                                const core::NetworkFlow& flow);

// One correlation per flow that matched, in the order of the flows; the same result as
// correlation_match_flow for each flow, built from one index over the log so the cost grows
// with the flows plus the records plus the matches. Attempted flows and flows whose
// establishment is unconfirmed are never correlated.
std::vector<core::FileFlowCorrelation> correlation_evaluate_flows(
    const FileActivityLog& log, const std::vector<core::NetworkFlow>& flows);

// The same over flows held elsewhere (flow_table_sorted_refs), so a findings pass need not
// copy the table first.
std::vector<core::FileFlowCorrelation> correlation_evaluate_flows(
    const FileActivityLog& log, const std::vector<const core::NetworkFlow*>& flows);

}  // namespace velk::risk
