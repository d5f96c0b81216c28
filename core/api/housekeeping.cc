#include "core/api/housekeeping.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/api/ai_operation.h"
#include "core/api/blockable.h"
#include "core/api/detection_state.h"
#include "core/api/engine.h"
#include "core/api/engine_findings.h"
#include "core/api/findings_evaluation.h"
#include "core/api/host_inventory.h"
#include "core/base/saturating.h"
#include "core/base/uuid.h"
#include "core/risk/app_registry.h"
#include "core/risk/correlation.h"
#include "core/risk/flow_table.h"
#include "core/store/ai_state.h"
#include "core/store/maintenance.h"
#include "core/store/sqlite_store.h"

namespace velk::api {
namespace {

// Every stored finding and correlation, whatever its time, however many.
constexpr int64_t kSinceTheBeginning = std::numeric_limits<int64_t>::min();
constexpr int64_t kNoLimit = -1;

// ⌊9 × max / 10⌋ without overflowing for any u64 maximum.
uint64_t ninety_percent(uint64_t max_rows) { return max_rows / 10 * 9 + max_rows % 10 * 9 / 10; }

// The ids that parse as UUIDs; an id that does not cannot be in memory either.
std::vector<Uuid> parsed_ids(const std::vector<std::string>& texts) {
  std::vector<Uuid> ids;
  ids.reserve(texts.size());
  for (const std::string& text : texts) {
    if (std::optional<Uuid> id = parse_uuid(text)) ids.push_back(*id);
  }
  return ids;
}

// The ids of the flows memory holds as still open, in the store's text form. Open flows are
// few beside the stored ones, so they are listed from the flow table rather than by looking
// up every stored row.
std::unordered_set<std::string> open_flow_ids(const CoreState& state) {
  // A set has no order: the flows are taken in the table's own, without sorting them.
  const std::vector<const core::NetworkFlow*> open =
      risk::flow_table_open_refs_unordered(state.detection->flows);
  std::unordered_set<std::string> ids;
  ids.reserve(open.size());
  for (const core::NetworkFlow* flow : open) ids.insert(format_uuid(flow->id));
  return ids;
}

// Adds to `protected_flows` the 50 newest of `flow_ids` that are still stored.
void protect_recent_flows(std::vector<std::string> flow_ids,
                          const std::unordered_map<std::string, int64_t>& stored,
                          std::unordered_set<std::string>& protected_flows) {
  for (std::string& id : most_recent_stored(std::move(flow_ids), stored))
    protected_flows.insert(std::move(id));
}

// After flows went, the application identity cache is refilled from the flows that remain,
// so it describes no program the engine no longer holds a flow of. The per-application
// baseline is rebuilt here too once the engine keeps one.
void rebuild_flow_caches(CoreState& state) {
  risk::app_registry_clear(state.detection->identities);
  for (const core::NetworkFlow* flow : risk::flow_table_sorted_refs(state.detection->flows)) {
    if (flow->application)
      (void)risk::app_registry_resolve(state.detection->identities, *flow->application);
  }
}

Status evaluate_findings_now(CoreState& state) {
  FindingsEngine engine = findings_engine_for(state);
  auto evaluated = engine_evaluate_findings(engine);
  VELK_RETURN_IF_ERROR(evaluated);
  return Status::Ok();
}

// After a chunk's transaction: the rows the next chunk takes, so that its pages in the log stay
// within what one transaction may put there (the log's own checkpoint then copies them out
// before the next). Rows deleted or moved make pages all over the table and its indexes, how
// many a row depends on where they lie, so the chunk follows what the last one made.
void fit_chunk_to_log(const store::SqliteStore& db, size_t rows_done, size_t& chunk) {
  constexpr size_t kMinChunk = 16;
  const std::optional<uint64_t> fits = db.writes_fitting_transaction(rows_done);
  if (!fits) return;
  chunk = std::max(kMinChunk, std::min(static_cast<size_t>(*fits), chunk + chunk / 2));
}

// Deletes `ids` with `remove` in chunks of about `chunk` rows, each a transaction of its own
// whose pages the log's checkpoint copies out before the next, so the log holds one chunk's
// pages at a time. Returns how many rows went.
template <class Remove>
Result<uint64_t> delete_in_chunks(store::SqliteStore& db, const std::vector<std::string>& ids,
                                  size_t& chunk, Remove remove) {
  uint64_t deleted = 0;
  for (size_t begin = 0; begin < ids.size();) {
    const size_t end = std::min(ids.size(), begin + chunk);
    const std::vector<std::string> part(ids.begin() + static_cast<std::ptrdiff_t>(begin),
                                        ids.begin() + static_cast<std::ptrdiff_t>(end));
    auto went = remove(part);
    VELK_RETURN_IF_ERROR(went);
    deleted = saturating_add(deleted, *went);
    fit_chunk_to_log(db, end - begin, chunk);
    begin = end;
  }
  return deleted;
}

// How many rows the first deletion chunk of a pass takes: what one transaction may put in the
// log (half its room), at the average stored size of a row; the chunks after it follow the
// pages the last one made (fit_chunk_to_log).
size_t eviction_chunk_rows(uint64_t live, uint64_t rows, uint64_t limit_bytes) {
  constexpr uint64_t kMinChunk = 16;
  if (live == 0 || rows == 0) return kMinChunk;
  const long double per_row = static_cast<long double>(live) / static_cast<long double>(rows);
  const auto chunk =
      static_cast<uint64_t>(static_cast<long double>(wal_room(limit_bytes) / 2) / per_row);
  return static_cast<size_t>(std::max(chunk, kMinChunk));
}

// How many rows, at the average stored size of a row, the live bytes must lose to come down to
// the low-water mark; 0 when they are there already.
uint64_t rows_down_to_low_water(uint64_t live, uint64_t rows, uint64_t limit_bytes) {
  const uint64_t low = eviction_low_water(limit_bytes);
  if (live <= low || rows == 0) return 0;
  const long double per_row = static_cast<long double>(live) / static_cast<long double>(rows);
  return static_cast<uint64_t>(static_cast<long double>(live - low) / per_row) + 1;
}

// `needed` shared between the two tables in proportion to their rows.
uint64_t share_of(uint64_t needed, uint64_t rows, uint64_t all_rows) {
  if (all_rows == 0) return 0;
  return static_cast<uint64_t>(static_cast<long double>(needed) * static_cast<long double>(rows) /
                               static_cast<long double>(all_rows));
}

// The live bytes as the size checks count them: with what the log takes on disk beyond its
// bound when a reader of another connection held its checkpoints back, so that the file stops
// growing while the log is long and the two together stay within the disk allowance.
uint64_t counted_bytes(const CoreState& state, uint64_t live) {
  const uint64_t log = state.store->wal_file_bytes();
  const uint64_t bound = wal_file_bound(state.bookkeeping.limits.database_limit_bytes);
  return log > bound ? saturating_add(live, log - bound) : live;
}

// Copies a log that outgrew its room into the file and truncates it. Upkeep only: it does not
// wait for readers of other connections, and a failure leaves the log as it is until the next
// check tries again, failing nothing.
void checkpoint_when_over_room(CoreState& state) {
  if (state.store->wal_file_bytes() <=
      wal_file_bound(state.bookkeeping.limits.database_limit_bytes))
    return;
  (void)state.store->checkpoint_truncate(/*wait_for_readers=*/false);
}

// The flows findings keep are spread over the table, one or two to a page, once eviction
// took their neighbours: the protected flows alone can then hold the file over the limit
// although their records would fit in half of it. While the database stays over the limit
// after a pass, the flows written first are moved to the end of the table a chunk at a time
// (a transaction each, so the log is checkpointed between them), at most every stored flow
// once per pass, and no further once a chunk freed nothing (the table is packed already and
// something else fills the file).
Status pack_flows_while_over(CoreState& state, size_t& chunk, uint64_t flow_count) {
  store::SqliteStore& db = *state.store;
  const uint64_t limit = state.bookkeeping.limits.database_limit_bytes;
  auto live = store::used_bytes(db);
  VELK_RETURN_IF_ERROR(live);
  for (uint64_t moved = 0; moved < flow_count && over_byte_limit(*live, limit);) {
    const size_t rows = chunk;
    VELK_RETURN_IF_ERROR(store::pack_oldest_flows(db, static_cast<int64_t>(rows)));
    moved += rows;
    fit_chunk_to_log(db, rows, chunk);
    auto after = store::used_bytes(db);
    VELK_RETURN_IF_ERROR(after);
    if (*after >= *live) break;
    live = after;
  }
  return Status::Ok();
}

}  // namespace

uint64_t wal_room(uint64_t limit_bytes) {
  // At least 1 MiB: every checkpoint syncs the log and the file and the log's restart syncs
  // its header, three waits on the disk; with the 640 KiB a sixteenth of the smallest limit
  // gave, a sustained stream of connections checkpointed some thirty times a second and the
  // syncs alone held ingest below the stream's pace.
  constexpr uint64_t kMinRoom = 1'048'576;
  constexpr uint64_t kMaxRoom = 8 * 1'048'576;
  return std::clamp<uint64_t>(limit_bytes / 16, kMinRoom, kMaxRoom);
}

uint64_t wal_file_bound(uint64_t limit_bytes) { return wal_room(limit_bytes) / 2 * 3; }

uint64_t eviction_low_water(uint64_t limit_bytes) {
  const uint64_t bound = wal_file_bound(limit_bytes);
  const uint64_t point = limit_bytes > bound ? limit_bytes - bound : 0;
  return point / 4 * 3;
}

bool over_byte_limit(uint64_t live, uint64_t limit_bytes) {
  return saturating_add(live, wal_file_bound(limit_bytes)) >= limit_bytes;
}

Status engine_bound_write_ahead_log(CoreState& state) {
  const uint64_t limit = state.bookkeeping.limits.database_limit_bytes;
  return state.store->bound_write_ahead_log(wal_room(limit), wal_file_bound(limit));
}

Status engine_check_size_between_refreshes(CoreState& state, int64_t t) {
  // Every few writes, or sooner when the records are large: the file must not grow far past
  // the point where eviction starts.
  const uint64_t limit = state.bookkeeping.limits.database_limit_bytes;
  const uint64_t written =
      state.store->upserted_bytes() - state.bookkeeping.upserted_bytes_at_size_check;
  if (++state.bookkeeping.writes_since_size_check < kSizeCheckWrites &&
      written < wal_room(limit) / 8)
    return Status::Ok();
  state.bookkeeping.writes_since_size_check = 0;
  state.bookkeeping.upserted_bytes_at_size_check = state.store->upserted_bytes();
  if (!state.bookkeeping.ready) return Status::Ok();
  // A log that a checkpoint could not reset (a reader of another connection held it back)
  // or one big transaction made long is copied into the file and truncated now.
  checkpoint_when_over_room(state);
  auto live = store::used_bytes(*state.store);
  VELK_RETURN_IF_ERROR(live);
  *live = counted_bytes(state, *live);
  if (!over_byte_limit(*live, limit)) {
    state.bookkeeping.size_check_left_over_at_bytes.reset();
    return Status::Ok();
  }
  // Nothing could go at the last pass, or the last pass could not bring the database under
  // the limit (findings keep the rest): between refreshes the scans run again only once the
  // database has grown by half the log's room since, not at every check (the refresh's own
  // check still looks again as soon as it has grown at all).
  const auto grew_since = [&](const std::optional<uint64_t>& mark) {
    return !mark || *live > saturating_add(*mark, wal_room(limit) / 2);
  };
  if (!grew_since(state.bookkeeping.eviction_stalled_at_bytes) ||
      !grew_since(state.bookkeeping.size_check_left_over_at_bytes))
    return Status::Ok();
  // What the findings throttle held back has not been looked at yet: the pass it owes runs
  // first, so that its findings protect their evidence. Otherwise a pass under a fast stream
  // could take the only flows of a program before its finding was ever made, and the finding
  // would never be made at all.
  {
    FindingsEngine engine = findings_engine_for(state);
    VELK_RETURN_IF_ERROR(engine_force_pending_findings(engine));
  }
  auto evicted = engine_check_storage(state, t);
  VELK_RETURN_IF_ERROR(evicted);
  if (evicted->flows > 0) rebuild_flow_caches(state);
  // The findings pass that drops what went is owed like any other: it runs within the findings
  // interval, or before the next eviction, so a fast stream pays one pass per eviction, not two.
  if (evicted->flows > 0 || evicted->file_activities > 0) state.bookkeeping.findings_pending = true;
  checkpoint_when_over_room(state);
  auto after = store::used_bytes(*state.store);
  VELK_RETURN_IF_ERROR(after);
  if (over_byte_limit(*after, limit)) {
    state.bookkeeping.size_check_left_over_at_bytes = *after;
  } else {
    state.bookkeeping.size_check_left_over_at_bytes.reset();
  }
  return Status::Ok();
}

std::vector<std::string> eviction_select(std::span<const store::AgeRow> scanned,
                                         const std::unordered_set<std::string>& protected_ids,
                                         uint64_t max_rows, bool over_bytes,
                                         uint64_t rows_to_low_water,
                                         const std::unordered_set<std::string>* last_resort) {
  uint64_t candidates = 0;
  for (const store::AgeRow& row : scanned) {
    if (!protected_ids.contains(row.id)) ++candidates;
  }
  const uint64_t half = over_bytes ? std::max(candidates - candidates / 2, rows_to_low_water) : 0;
  const uint64_t total = scanned.size();
  const uint64_t target =
      total > max_rows ? std::max(total - ninety_percent(max_rows), half) : half;
  const uint64_t take = std::min(candidates, target);

  std::vector<std::string> chosen;
  chosen.reserve(take);
  // Of the candidates in `last_resort`, only the newest few are held back: at most a quarter of
  // the rows the pass leaves (at least kMinHeldBackRows). The older ones go oldest first with
  // every other candidate, so what is held back can never crowd out the rest of the table.
  std::unordered_set<std::string_view> held;
  if (last_resort != nullptr && !last_resort->empty()) {
    const uint64_t room = std::max(kMinHeldBackRows, (total - std::min(total, take)) / 4);
    for (auto row = scanned.rbegin(); row != scanned.rend() && held.size() < room; ++row) {
      if (!protected_ids.contains(row->id) && last_resort->contains(row->id)) held.insert(row->id);
    }
  }
  // The rows not held back first, oldest first; the held-back ones only for what is left.
  const auto held_back = [&](const std::string& id) { return held.contains(id); };
  for (const bool taking_held_back : {false, true}) {
    for (const store::AgeRow& row : scanned) {
      if (chosen.size() == take) return chosen;
      if (protected_ids.contains(row.id) || held_back(row.id) != taking_held_back) continue;
      chosen.push_back(row.id);
    }
    if (held.empty()) break;
  }
  return chosen;
}

Result<EvictedInMemory> engine_check_storage(CoreState& state, int64_t t) {
  store::SqliteStore& db = *state.store;
  auto live = store::used_bytes(db);
  VELK_RETURN_IF_ERROR(live);
  const bool over_bytes =
      over_byte_limit(counted_bytes(state, *live), state.bookkeeping.limits.database_limit_bytes);
  auto usage = store::usage(db);
  VELK_RETURN_IF_ERROR(usage);
  if (!over_bytes && usage->flow_count <= state.bookkeeping.limits.max_flows &&
      usage->file_activity_count <= state.bookkeeping.limits.max_file_activities) {
    state.bookkeeping.eviction_stalled_at_bytes.reset();
    return EvictedInMemory{};
  }
  // The last pass found nothing it could delete and the database has not grown since: the
  // scans below would find the same.
  if (state.bookkeeping.eviction_stalled_at_bytes &&
      *live <= *state.bookkeeping.eviction_stalled_at_bytes)
    return EvictedInMemory{};

  auto flow_ages = db.flow_ages();
  VELK_RETURN_IF_ERROR(flow_ages);
  auto findings = db.recent_findings(kSinceTheBeginning, kNoLimit);
  VELK_RETURN_IF_ERROR(findings);
  std::unordered_set<std::string> protected_flows;
  // A finding keeps only its 50 newest stored flows: enough to show and explain it, and a
  // finding over thousands of flows cannot pin the whole table.
  if (!findings->empty() || !state.detection->suppressed_flow_ids.empty()) {
    std::unordered_map<std::string, int64_t> stored_flows;
    stored_flows.reserve(flow_ages->size());
    for (const store::AgeRow& row : *flow_ages) stored_flows.emplace(row.id, row.unix_ms);
    for (const core::SecurityFinding& finding : *findings) {
      std::vector<std::string> ids;
      ids.reserve(finding.related_flow_ids.size());
      for (const Uuid& id : finding.related_flow_ids) ids.push_back(format_uuid(id));
      protect_recent_flows(std::move(ids), stored_flows, protected_flows);
    }
    // Findings an approval hid are not stored, but the user may revoke the approval.
    for (const std::vector<std::string>& ids : state.detection->suppressed_flow_ids) {
      protect_recent_flows(ids, stored_flows, protected_flows);
    }
  }
  auto correlations = db.recent_correlations(kSinceTheBeginning, kNoLimit);
  VELK_RETURN_IF_ERROR(correlations);
  std::unordered_set<std::string> protected_files;
  for (const core::FileFlowCorrelation& correlation : *correlations) {
    protected_flows.insert(format_uuid(correlation.flow_id));
    for (const Uuid& event : correlation.file_event_ids) protected_files.insert(format_uuid(event));
  }
  auto file_ages = db.file_activity_ages();
  VELK_RETURN_IF_ERROR(file_ages);

  // Over the byte limit the pass goes down to the low-water mark at least, so that the size
  // checks after it find room for a while instead of running a pass that frees a little each.
  const uint64_t limit = state.bookkeeping.limits.database_limit_bytes;
  const uint64_t all_rows = saturating_add(usage->flow_count, usage->file_activity_count);
  const uint64_t needed = rows_down_to_low_water(*live, all_rows, limit);
  // A flow still open is taken only once no closed one is left to take: its connection goes
  // on, and the window would lose a connection it shows as open. That holds for the newest
  // open flows up to a quarter of what the pass leaves; older ones go like closed ones, or
  // thousands of quiet held connections would keep the closed history out of the store.
  const std::unordered_set<std::string> open_flows = open_flow_ids(state);
  const std::vector<std::string> flows =
      eviction_select(*flow_ages, protected_flows, state.bookkeeping.limits.max_flows, over_bytes,
                      share_of(needed, usage->flow_count, all_rows), &open_flows);
  const std::vector<std::string> files =
      eviction_select(*file_ages, protected_files, state.bookkeeping.limits.max_file_activities,
                      over_bytes, share_of(needed, usage->file_activity_count, all_rows));
  if (flows.empty() && files.empty()) {
    state.bookkeeping.eviction_stalled_at_bytes = *live;
    return EvictedInMemory{};
  }

  state.bookkeeping.eviction_stalled_at_bytes.reset();
  // Each chunk is a transaction of its own, after which the log can be checkpointed; inside
  // the open group of ingest writes they would all pile up in the log together.
  VELK_RETURN_IF_ERROR(db.commit_write_group());
  size_t chunk =
      eviction_chunk_rows(*live, saturating_add(usage->flow_count, usage->file_activity_count),
                          state.bookkeeping.limits.database_limit_bytes);
  auto deleted_flows = delete_in_chunks(
      db, flows, chunk, [&](const std::vector<std::string>& ids) { return db.delete_flows(ids); });
  VELK_RETURN_IF_ERROR(deleted_flows);
  auto deleted_files = delete_in_chunks(db, files, chunk, [&](const std::vector<std::string>& ids) {
    return db.delete_file_activities(ids);
  });
  VELK_RETURN_IF_ERROR(deleted_files);
  VELK_RETURN_IF_ERROR(pack_flows_while_over(state, chunk, usage->flow_count));
  VELK_RETURN_IF_ERROR(engine_compact_if_worthwhile(state, t));
  state.bookkeeping.evicted_flows = saturating_add(state.bookkeeping.evicted_flows, *deleted_flows);
  state.bookkeeping.evicted_file_activities =
      saturating_add(state.bookkeeping.evicted_file_activities, *deleted_files);
  state.bookkeeping.last_eviction_unix_ms = t;

  EvictedInMemory evicted;
  const std::vector<Uuid> evicted_flow_ids = parsed_ids(flows);
  engine_remember_evicted_open_flows(state, evicted_flow_ids);
  evicted.flows = risk::flow_table_remove(state.detection->flows, evicted_flow_ids);
  evicted.file_activities =
      risk::file_activity_log_remove(state.detection->correlator, parsed_ids(files));
  return evicted;
}

void engine_remember_evicted_open_flows(CoreState& state, const std::vector<Uuid>& flows) {
  auto& remembered = state.detection->evicted_open_first_seen;
  for (const Uuid& id : flows) {
    const core::NetworkFlow* flow = state.detection->flows.find(id);
    if (flow == nullptr || !risk::flow_is_open(*flow)) continue;
    if (remembered.size() >= kMaxRememberedOpenFlows && !remembered.contains(id)) break;
    auto [place, inserted] = remembered.try_emplace(id, flow->first_seen_unix_ms);
    if (!inserted) place->second = std::min(place->second, flow->first_seen_unix_ms);
  }
}

void engine_recall_evicted_open_flow(CoreState& state, core::NetworkObservation& network) {
  auto& remembered = state.detection->evicted_open_first_seen;
  if (remembered.empty()) return;
  const auto place = remembered.find(network.flow_id);
  if (place == remembered.end()) return;
  if (network.first_seen_unix_ms <= 0 || place->second < network.first_seen_unix_ms)
    network.first_seen_unix_ms = place->second;
  remembered.erase(place);
}

Status engine_compact_if_worthwhile(CoreState& state, int64_t t) {
  if (state.bookkeeping.last_compaction_unix_ms &&
      saturating_sub(t, *state.bookkeeping.last_compaction_unix_ms) < kCompactionSpacingMs) {
    return Status::Ok();
  }
  auto usage = store::usage(*state.store);
  VELK_RETURN_IF_ERROR(usage);
  auto live = store::used_bytes(*state.store);
  VELK_RETURN_IF_ERROR(live);
  const uint64_t file = usage->database_bytes;
  const uint64_t free = *live >= file ? 0 : file - *live;
  // Rewriting the whole file only pays when it gives back a real share of it.
  if (free == 0 || free < file / 4) return Status::Ok();
  // The rebuilt copy goes through the write-ahead log beside the old file; when the two would
  // not fit in the allowance on disk, the free pages stay for new rows to reuse instead.
  const uint64_t limit = state.bookkeeping.limits.database_limit_bytes;
  if (saturating_add(file, *live) > limit / 10 * kDiskAllowanceTenths) return Status::Ok();
  VELK_RETURN_IF_ERROR(store::compact(*state.store));
  state.bookkeeping.last_compaction_unix_ms = t;
  return Status::Ok();
}

Status engine_maintain_ai_state(CoreState& state, int64_t t) {
  return ai_refresh_session(state, t);
}

Status engine_refresh(CoreState& state, int64_t t) {
  // The refresh's own writes (the prune, the AI state, evictions) are transactions of their own.
  VELK_RETURN_IF_ERROR(state.store->commit_write_group());
  // The refresh belongs to the call that set the engine's time, when there is one.
  state.bookkeeping.last_refresh_unix_ms = state.bookkeeping.now_unix_ms.value_or(t);
  state.bookkeeping.clock_high_water_unix_ms =
      std::max(state.bookkeeping.clock_high_water_unix_ms, t);
  const int64_t cutoff =
      saturating_sub(state.bookkeeping.clock_high_water_unix_ms, state.bookkeeping.retention_ms);

  VELK_RETURN_IF_ERROR(store::prune_before(*state.store, cutoff));
  VELK_RETURN_IF_ERROR(engine_maintain_ai_state(state, t));
  const uint64_t pruned_flows = risk::flow_table_prune_before(state.detection->flows, cutoff);
  std::erase_if(state.detection->evicted_open_first_seen,
                [cutoff](const auto& entry) { return entry.second < cutoff; });
  const uint64_t pruned_files =
      risk::file_activity_log_prune_before(state.detection->correlator, cutoff);
  {
    FindingsEngine engine = findings_engine_for(state);
    VELK_RETURN_IF_ERROR(engine_force_pending_findings(engine));
  }
  // Before the first findings pass the engine cannot tell which rows findings still need, so
  // it never evicts.
  EvictedInMemory evicted;
  if (state.bookkeeping.ready) {
    auto checked = engine_check_storage(state, t);
    VELK_RETURN_IF_ERROR(checked);
    evicted = *checked;
  }
  const bool host_changed = risk::host_state_prune_before(state.detection->host_rules, cutoff);
  if (host_changed) VELK_RETURN_IF_ERROR(engine_save_host_state(state));

  const uint64_t removed_flows = saturating_add(evicted.flows, pruned_flows);
  const uint64_t removed_files = saturating_add(evicted.file_activities, pruned_files);
  if (removed_flows > 0) rebuild_flow_caches(state);
  if (removed_flows > 0 || removed_files > 0 || host_changed) {
    VELK_RETURN_IF_ERROR(evaluate_findings_now(state));
  }
  // The retention prune is one transaction and can leave a long log behind.
  checkpoint_when_over_room(state);
  return Status::Ok();
}

Status engine_shrink_to_database_limit(CoreState& state, int64_t t) {
  const uint64_t limit = state.bookkeeping.limits.database_limit_bytes;
  for (;;) {
    auto live = store::used_bytes(*state.store);
    VELK_RETURN_IF_ERROR(live);
    if (!over_byte_limit(*live, limit)) break;
    const uint64_t flows_before = state.bookkeeping.evicted_flows;
    const uint64_t files_before = state.bookkeeping.evicted_file_activities;
    VELK_RETURN_IF_ERROR(engine_refresh(state, t));
    // Everything left is protected: more passes would find the same.
    if (state.bookkeeping.evicted_flows == flows_before &&
        state.bookkeeping.evicted_file_activities == files_before)
      break;
  }
  // The user asked for a smaller file, so the free pages go back now, whatever the spacing of
  // routine compactions says.
  auto usage = store::usage(*state.store);
  VELK_RETURN_IF_ERROR(usage);
  auto live = store::used_bytes(*state.store);
  VELK_RETURN_IF_ERROR(live);
  if (usage->database_bytes > limit && usage->database_bytes > *live) {
    VELK_RETURN_IF_ERROR(store::compact(*state.store));
    state.bookkeeping.last_compaction_unix_ms = t;
  }
  return Status::Ok();
}

Status engine_clear_local_data(CoreState& state) {
  // Clearing starts from the AI state as every AI call reads it: when the AI tables cannot be
  // read the clear fails before anything is deleted, and damaged AI rows are counted.
  VELK_RETURN_IF_ERROR(store::load_ai_state(*state.store));
  store::ClearOutcome cleared = store::clear(*state.store);
  if (!cleared.committed) return cleared.status;

  // The store is empty from here on, even when its final checkpoint failed; memory follows it,
  // or the next findings pass would write findings and correlations of the cleared data back.
  risk::flow_table_clear(state.detection->flows);
  state.detection->evicted_open_first_seen.clear();
  risk::app_registry_clear(state.detection->identities);
  risk::file_activity_log_clear(state.detection->correlator);
  state.detection->destination_enrichment.clear();
  engine_clear_host_state(state);
  state.detection->capabilities = core::CollectorCapabilities{};
  engine_recompute_capabilities(state);
  {
    FindingsEngine engine = findings_engine_for(state);
    state.detection->skipped_rules = skipped_without_data(
        state.detection->risk, engine.host_rules ? engine.host_rules() : risk::RuleEvaluation{},
        state.detection->capabilities);
  }
  // Nothing is owed: the next pass starts from the empty picture. The user's decisions, the
  // diagnostics, the last pass's approval counts, the clocks, the limits and eviction totals,
  // ready and paused all stay.
  state.bookkeeping.findings_pending = false;
  return cleared.status;
}

}  // namespace velk::api
