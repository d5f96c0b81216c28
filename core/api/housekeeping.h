#pragma once

// The engine's housekeeping. The engine has no timer of its own, so this runs inside the
// boundary calls: the refresh (engine_refresh, engine.h) at handle creation and whenever an
// ingest or a snapshot finds the last one at least the refresh interval old; the storage
// check inside it; the shrinking after a lowered database limit; and the clearing of local
// data (the storage figures of a snapshot are storage_status.h's). Everything runs on the
// caller's thread with the state to itself; times are Unix milliseconds and differences
// saturate.
//
// What the refresh does at time t, in order (every error ends it at once, and the steps
// already done stay done):
//   1. last_refresh_unix_ms := now_unix_ms, else t; the high-water mark rises to t, and
//      cutoff := high-water mark − retention_ms.
//   2. The store forgets what is older than the cutoff (flows, findings, file activities and
//      the correlations of flows that are gone).
//   3. The AI state's own maintenance and novelty feed (engine_maintain_ai_state).
//   4. Memory forgets the same: flows and file activities older than the cutoff.
//   5. A findings pass the throttle still owes runs now.
//   6. Once the engine is ready, the storage check (engine_check_storage).
//   7. Host findings last observed before the cutoff go, and the host state is stored again
//      when that changed anything.
//   8. When flows went (pruned or evicted) the application identity cache is rebuilt from the
//      flows that remain; when flows, file activities or host findings went, findings are
//      evaluated again, so nothing that went stays behind in the stored findings.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/api/core_state.h"
#include "core/base/result.h"
#include "core/schema/observation.h"
#include "core/store/core_store.h"

namespace velk::api {

// Compaction rewrites the whole file, so it runs at most once per this interval.
inline constexpr int64_t kCompactionSpacingMs = 600'000;

// The limit holds in bytes on disk: the database file plus its write-ahead log stay within
// the limit and a tenth (kDiskAllowanceTenths). The log is bounded to wal_room(limit)
// (SqliteStore::bound_write_ahead_log), and the live bytes count as over the limit once they
// and the log's bound on disk (wal_file_bound) together reach it, so the file never has to grow
// past the limit less the room the log may take. The size is checked every kSizeCheckWrites store
// writes of ingest, or sooner once their records add up to an eighth of the log's room, between the
// throttled refreshes (engine_check_size_between_refreshes).
inline constexpr uint64_t kDiskAllowanceTenths = 11;
inline constexpr uint64_t kSizeCheckWrites = 32;
// The log's room: a sixteenth of the limit, from 256 KiB to 8 MiB.
uint64_t wal_room(uint64_t limit_bytes);
// The largest the log file is left on disk: half as much again as its room, so that the log a
// group of writes pushes past the room at its checkpoint is reused in place, not cut back to
// the room and grown again at every checkpoint (on ext4 each regrowth makes the checkpoint's
// sync also commit the file system's journal).
uint64_t wal_file_bound(uint64_t limit_bytes);
// Where a pass over the byte limit brings the live bytes at least: a quarter below the point
// where eviction starts (the limit less the log's bound on disk), so that ingest has room
// for a while before the next pass.
uint64_t eviction_low_water(uint64_t limit_bytes);
// Whether `live` bytes count as over `limit_bytes`.
bool over_byte_limit(uint64_t live, uint64_t limit_bytes);
// Applies the log bound of the state's current limit to its store.
Status engine_bound_write_ahead_log(CoreState& state);
// Counts one store write of ingest and, every kSizeCheckWrites of them (or an eighth of the
// log's room of records), checks the size: a
// log that outgrew its room is checkpointed and truncated, and live bytes over the limit
// run the storage check at t (engine_check_storage) with the identity cache rebuilt when flows
// went; the findings pass that drops what went is then owed (findings_pending), as the
// throttle owes one, and runs within the findings interval or before the next eviction. Before
// the engine is ready it does nothing. A pass first runs the findings pass the throttle still
// owes (ingest asks for its findings before this check), so the flows they rest on are
// protected before anything is evicted. After a pass that left the database over the limit
// (size_check_left_over_at_bytes), or one that found nothing to delete, it runs no pass again
// until the database has grown by half the log's room.
Status engine_check_size_between_refreshes(CoreState& state, int64_t t);

// Which stored rows one eviction pass deletes, for one table. `scanned` is every stored row,
// oldest first (equal times by ascending id); `protected_ids` are rows a finding or
// correlation still needs. Of the unprotected rows (the candidates), in scan order, the pass
// takes the first min(candidates, target):
//   half   = max(⌈candidates / 2⌉, rows_to_low_water) when the database is over its byte
//            limit, else 0;
//   target = max(total − ⌊9 × max_rows / 10⌋, half) when the table holds more than max_rows
//            (total counts protected rows too), else half.
// So a table over its row maximum shrinks to 90 % of it in one go, and a database over its
// byte limit loses half of what it may lose at once, or as many rows as its share of the way
// down to the low-water mark (eviction_low_water) needs when that is more, rather than row by
// row. The newest candidates in `last_resort` (flows still open), up to a quarter of the rows
// the pass leaves (total − what it takes) and at least kMinHeldBackRows, are held back: taken
// only after every other candidate, oldest first among themselves. Older ones are candidates
// like any other, so open flows never keep more than about a quarter of a full table from the
// closed history (a quiet connection held open for hours is otherwise never evicted while
// thousands of them hold the room the history needs).
inline constexpr uint64_t kMinHeldBackRows = 64;
std::vector<std::string> eviction_select(
    std::span<const store::AgeRow> scanned, const std::unordered_set<std::string>& protected_ids,
    uint64_t max_rows, bool over_bytes, uint64_t rows_to_low_water = 0,
    const std::unordered_set<std::string>* last_resort = nullptr);

// How many in-memory entries one storage check removed.
struct EvictedInMemory {
  uint64_t flows = 0;
  uint64_t file_activities = 0;
};

// The storage check of a refresh at time t. Within every limit it only clears the stalled
// mark. Over a limit (live bytes over the byte limit as over_byte_limit counts them, or more
// rows than a row maximum) it evicts the oldest unprotected rows (eviction_select) from the
// store, compacts when worthwhile, counts the deletions (evicted_*, last_eviction_unix_ms :=
// t) and removes the same flows and file activities from memory. The deletions run in chunks
// of about half the log's room, each a transaction of its own that the automatic checkpoint can
// copy out of the log before the next, so the log never holds the whole pass. Protected are:
// for every stored finding and every approval-hidden finding, the 50 newest of its flows that
// are still stored; every stored correlation's flow and file events. A flow memory holds as
// still open goes only once no closed one is left to take, for the newest open flows up to a
// quarter of what the pass leaves (eviction_select); older open flows go like closed ones.
// A pass that finds
// nothing to delete records the live bytes in eviction_stalled_at_bytes, and later passes
// skip the scans while the live bytes stay at or below that mark (a findings pass clears
// it). A failing deletion or compaction returns its error after the deletions already made,
// without counting them or touching memory.
Result<EvictedInMemory> engine_check_storage(CoreState& state, int64_t t);

// Compacts the store at time t when the last compaction is at least kCompactionSpacingMs old
// (or there was none), at least a quarter of the file is free pages, and the copy the rebuild
// writes through the log (the live bytes) fits beside the file within the disk allowance:
// otherwise the free pages are left for new rows to reuse, which keeps the file from growing.
// Success sets last_compaction_unix_ms := t; a skipped or failed compaction leaves it.
Status engine_compact_if_worthwhile(CoreState& state, int64_t t);

// The AI state's maintenance at refresh time: the stored session is loaded, brought up to
// date with t (budget day, requests that can no longer be sent or answered, what is a day
// old, the bounds), the in-memory flows' destinations are fed into its novelty memory while
// AI is on, and it is saved again. A load or save failure ends the refresh before memory
// retention.
Status engine_maintain_ai_state(CoreState& state, int64_t t);

// How many evicted open flows the engine remembers the beginning of (about 3 MiB at most).
inline constexpr size_t kMaxRememberedOpenFlows = 65'536;
// Remembers when each of `flows` began that is still open (no close or failure seen), before
// the storage limit removes them from memory. Beyond kMaxRememberedOpenFlows the rest are
// not remembered.
void engine_remember_evicted_open_flows(CoreState& state, const std::vector<Uuid>& flows);
// When `network` belongs to a flow the storage limit removed while it was open, gives the
// observation that flow's first sight (the earlier of the two) and forgets it.
void engine_recall_evicted_open_flow(CoreState& state, core::NetworkObservation& network);

// Deletes what the engine observed and concluded, keeping the user's decisions.
Status engine_clear_local_data(CoreState& state);

}  // namespace velk::api
