#pragma once

// The AI layer's whole persistent state in the six AI tables: loaded whole before every AI
// operation and written back after it, by difference and in one transaction. The store treats
// every AI record as the JSON text of the AI record codec; what it adds is the choice of
// tables and keys, fixed bounds on how much it reads and writes, tolerance of damaged rows
// on reading (skipped and counted, never a failed load), and all-or-nothing saves.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/ai/stored_session_records.h"
#include "core/base/result.h"
#include "core/store/sqlite_store.h"

namespace velk::store {

// The AI state as one value: what a load returns and a save writes.
struct LocalState {
  ai::Metadata metadata;
  std::vector<ai::PendingRequest> pending;
  std::vector<ai::AuditRecord> audits;
  std::vector<ai::StoredAssessment> assessments;
  std::vector<ai::HostCandidate> candidates;
  std::vector<ai::CachedProfile> profiles;

  friend bool operator==(const LocalState&, const LocalState&) = default;
};

// Records kept on load and allowed on save, per list; a load reads one row more than this
// (so an over-full table shows as one counted row) and no further.
inline constexpr size_t kMaxPendingRequests = 16;
inline constexpr size_t kMaxAuditRecords = 256;
inline constexpr size_t kMaxStoredAssessments = 256;
inline constexpr size_t kMaxHostCandidates = 200;
inline constexpr size_t kMaxCachedProfiles = 2048;
inline constexpr size_t kMaxSeenPairs = 4096;
// Longest record texts accepted on load (and, for the metadata, written on save).
inline constexpr size_t kMaxAiMetadataText = 4'194'304;
inline constexpr size_t kMaxAiRecordText = 1'048'576;
inline constexpr size_t kMaxAiProfileText = 4096;

// The configuration check a load applies to the stored configuration: the normalised
// configuration, or nothing when it fails (the metadata then loads as the default). The AI
// session owns the rule; the store only applies it.
using ConfigurationCheck =
    std::function<std::optional<ai::Configuration>(const ai::Configuration&)>;

// The AI session's configuration check (ai_configuration_validate) in the form a load takes.
std::optional<ai::Configuration> ai_stored_configuration_check(
    const ai::Configuration& configuration);

// The metadata's content bounds, checked on load and save: at most 4,096 seen pairs, a valid
// novelty baseline, and a network-observation watermark that is absent or not negative.
bool ai_metadata_within_bounds(const ai::Metadata& metadata);

// Reads the six tables. A missing metadata row gives the default metadata, uncounted; a
// metadata text that is too long, does not decode, breaks a content bound or whose
// configuration fails `check` gives the default metadata and counts one. Keyed rows are read
// in pending, audits, assessments, candidates, profiles order, each table in the order its
// list was saved (rowid order, which the save keeps), at most bound + 1 per table; a
// row beyond the bound, over its text bound (4,096 bytes in `ai_profiles`, 1 MiB elsewhere)
// or that does not decode is skipped and counted. Never writes. Fails only with
// "store.sqlite" (an SQLite failure, a stored value that is not UTF-8 text), and then
// counts nothing.
Result<LocalState> load_ai_state(SqliteStore& store,
                                 const ConfigurationCheck& check = ai_stored_configuration_check);

// Writes the state in one transaction: refuses an over-bound state with "store.ai_state"
// before anything is begun (pending, audits, assessments, seen pairs, novelty, watermark,
// candidates, profiles, in that order) and a metadata text over 4 MiB the same way inside
// the transaction; writes the metadata row only when its text changed, each keyed record
// only when its text changed or its place in the list moved, and deletes rows whose key is
// gone, so the next load returns every list in the order it was saved. On any failure the
// tables are as they were.
Status save_ai_state(SqliteStore& store, const LocalState& state);

}  // namespace velk::store
