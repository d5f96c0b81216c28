#pragma once

// The snapshot: everything the application's screens show, taken in one call. Records that
// can be many (flows, file activities, correlations, findings) are read back from the store,
// so the snapshot shows exactly what is persisted; the small things (capabilities, pause,
// rule statuses, block and trust lists, diagnostics, storage figures) come from the engine.
// The snapshot is then converted to velk.v1.SnapshotResponse and encoded; each flow gets its
// destination context at that moment, which is never stored.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/bytes.h"
#include "core/api/core_state.h"
#include "core/api/findings_evaluation.h"
#include "core/api/storage_status.h"
#include "core/base/result.h"
#include "core/records/decision_records.h"
#include "core/records/file_activity_record.h"
#include "core/records/finding_record.h"
#include "core/records/flow_record.h"
#include "core/schema/api_messages.h"
#include "core/schema/wire_format.h"

namespace velk::api {

// The ingest diagnostics as a snapshot reports them.
struct IngestDiagnostics {
  std::optional<int64_t> last_rejected_unix_ms;
  uint64_t rejected_observations = 0;
  uint64_t rejected_inventory_items = 0;
  // Per full error code, in byte order of the codes.
  std::map<std::string, uint64_t> rejections;
  // Stored rows skipped since the store was opened because their record did not decode,
  // read after the snapshot's own reads, so it includes the rows this snapshot skipped.
  uint64_t unreadable_stored_records = 0;
};

struct SnapshotTrustedBehavior {
  std::string rule_id;
  core::TrustSubject subject;
  int64_t trusted_at_unix_ms = 0;
  // Findings this approval hid in the last findings pass.
  uint32_t suppressed_findings = 0;
};

struct CoreSnapshot {
  IngestDiagnostics ingest_diagnostics;
  StorageStatusValue storage;
  std::vector<core::NetworkFlow> flows;
  std::vector<core::FileActivityRecord> file_activities;
  std::vector<core::FileFlowCorrelation> correlations;
  std::vector<core::SecurityFinding> findings;
  std::vector<RuleStatus> rules;
  std::vector<core::BlockedProgram> blocked_programs;
  std::vector<SnapshotTrustedBehavior> trusted_behaviors;
  core::CollectorCapabilities effective_capabilities;
  bool monitoring_paused = false;
};

// Takes the snapshot. Flows (the open ones first, newest last sighting first, then the others
// by last sighting, so that a quiet connection held open stays listed however many newer ones
// come and go), file activities (newest first) and correlations (newest flow first) are those
// at or after `since_unix_ms`, each list at most `flow_limit` long; findings are those
// detected at or after it, at most `finding_limit`, highest severity first. A limit of 0
// returns none of its kind; a limit of 2^63 or more returns all. Changes nothing in the engine
// except the store's count of unreadable rows, which its reads raise. The first store error
// ends it and drops what was read.
Result<CoreSnapshot> engine_snapshot(CoreState& state, int64_t since_unix_ms, uint64_t flow_limit,
                                     uint64_t finding_limit);

// A flow as the snapshot sends it: the record's message with the destination context of its
// address, port, transport and direction.
wire::NetworkFlow api_flow_to_proto(const core::NetworkFlow& flow);

// The whole response. Observations, collector health and collection status are never set;
// capabilities, diagnostics and storage are always present.
wire::SnapshotResponse snapshot_response(const CoreSnapshot& snapshot);

// Converts and encodes the snapshot, which is dropped afterwards. Cannot fail.
wire::Bytes encode_snapshot(CoreSnapshot snapshot);

// engine_snapshot followed by encode_snapshot, in one pass and with the same bytes, the same
// store reads and the same count of unreadable rows. The encoded message of each stored
// flow, file activity, correlation and finding is kept in the store's caches and used again
// while the row's stored text is byte for byte the same, so an unchanged row is neither
// decoded nor converted again. The bytes are written straight into the block the boundary
// hands out.
Result<MallocBytes> engine_snapshot_encoded(CoreState& state, int64_t since_unix_ms,
                                            uint64_t flow_limit, uint64_t finding_limit);

// The window the application's screens take: the retention window, at most kScreenRows flows,
// file activities and correlations and at most kScreenFindings findings.
inline constexpr uint64_t kScreenRows = 10'000;
inline constexpr uint64_t kScreenFindings = 2'000;

// Start-up prepares the encoded rows of the screens' window, so the first snapshot after
// start-up costs what every later one does. The restore hands over the newest kScreenRows
// flows and file activities it decodes anyway (keep_restored_*: row id, stored text and the
// record read from it); engine_prepare_snapshot then reads the window's correlations and
// findings as a snapshot would, and closes the round of all four caches. Nothing is shown or
// counted differently: the caches are checked against the stored text on every read.
void keep_restored_flow(store::SqliteStore& store, int64_t row_id, std::string_view text,
                        const core::NetworkFlow& flow);
void keep_restored_file_activity(store::SqliteStore& store, int64_t row_id, std::string_view text,
                                 const core::FileActivityRecord& activity);
Status engine_prepare_snapshot(CoreState& state, int64_t since_unix_ms);

// The snapshot call at time `now`: refresh when due, flush pending findings, take the
// snapshot (limits passed through untouched) and encode it as velk.v1.SnapshotResponse.
Result<MallocBytes> snapshot_protobuf(CoreState& state, int64_t now, int64_t since_unix_ms,
                                      size_t flow_limit, size_t finding_limit);

}  // namespace velk::api
