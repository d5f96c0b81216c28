#pragma once

// The store operations that keep the database within its bounds and report on it: size and
// row counts, retention, the rebuild that hands free pages back to the file system, and the
// clearing of local data. They use the store's conventions: deferred transactions rolled back
// on failure, "store.sqlite" for every SQLite failure. Single-threaded, like the store.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/store/sqlite_store.h"

namespace velk::store {

// Size and row counts of the database, for the storage status and the storage limits.
struct StoreUsage {
  // page_count × page_size of the main database file; the write-ahead log is not included.
  uint64_t database_bytes = 0;
  uint64_t flow_count = 0;
  uint64_t file_activity_count = 0;
  uint64_t finding_count = 0;
  // The smallest stored last_seen_unix_ms; none when no flow is stored.
  std::optional<int64_t> oldest_flow_unix_ms;

  friend bool operator==(const StoreUsage&, const StoreUsage&) = default;
};

// The tables whose rows are counted. A closed set, so a table name in a statement never comes
// from outside.
enum class CountedTable : uint8_t { kNetworkFlows, kFileActivities, kSecurityFindings };

// Rows in one table; 0 if SQLite were to report a negative count.
Result<uint64_t> store_count_rows(SqliteStore& store, CountedTable table);

// Page counters and row counts, each one query, no transaction. The first failure ends it.
Result<StoreUsage> usage(SqliteStore& store);

// Bytes in pages that hold data: (page_count − freelist_count) × page_size, saturating, and
// never negative. database_bytes minus this is what a compaction would give back.
Result<uint64_t> used_bytes(SqliteStore& store);

// Rebuilds the file without free pages, then checkpoints the write-ahead log into it and
// truncates the log. Runs outside any transaction. When the rebuild fails the checkpoint does
// not run; a checkpoint that another connection kept from finishing is not an error.
Status compact(SqliteStore& store);
// Moves the `rows` stored flows that were written first to the end of the flow table, in one
// transaction: rows that eviction left behind one or two to a page are packed together there
// and the pages they leave go free for new rows, without the rewrite of the whole file a
// compaction needs. Nothing a reader sees changes.
Status pack_oldest_flows(SqliteStore& store, int64_t rows);

// Deletes, in one transaction, every flow last seen before `cutoff_unix_ms`, every finding
// detected before it, every file activity stamped before it, and every correlation whose flow
// is no longer stored (whatever removed it). A row exactly at the cutoff stays. On failure
// nothing is deleted.
Status prune_before(SqliteStore& store, int64_t cutoff_unix_ms);

// What a clear did. `committed` tells whether the deletion took effect: a clear can fail
// after its transaction committed (the final checkpoint), and the data is then gone although
// `status` carries an error.
struct ClearOutcome {
  bool committed = false;
  Status status;
};

// Deletes everything observed and concluded: flows, findings, file activities, correlations,
// the host state and the keyed AI records, and rewrites the AI metadata without its history
// (see ai_metadata_without_history), all in one transaction; then checkpoints the
// write-ahead log and truncates it, so the deleted pages do not linger in the log. Keeps the
// schema, the installation identity, the rule settings, the block list and the trust list.
// A failure before the commit leaves everything as it was.
ClearOutcome clear(SqliteStore& store);

// The longest AI metadata text the store reads or writes.
inline constexpr size_t kMaxAiMetadataBytes = 4'194'304;

// The AI metadata that clearing keeps, as the stored JSON text with its history removed: the
// configuration, budget day, case count, last leads day and lead batch stay as they were
// (their JSON kept byte for byte); the seen pairs become empty and the novelty memory and the
// network-observation watermark go. None when `text` is no AI metadata object (not an object,
// an unknown or repeated member, a required member missing, a member of the wrong kind, or
// longer than kMaxAiMetadataBytes); such a row reads as the default metadata anyway.
std::optional<std::string> ai_metadata_without_history(std::string_view text);

}  // namespace velk::store
