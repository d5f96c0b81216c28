#include "core/api/restore.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/api/decision_state.h"
#include "core/api/detection_state.h"
#include "core/api/engine.h"
#include "core/api/host_inventory.h"
#include "core/api/snapshot.h"
#include "core/base/saturating.h"
#include "core/records/file_activity_record.h"
#include "core/records/flow_record.h"
#include "core/risk/app_registry.h"
#include "core/risk/correlation.h"
#include "core/risk/flow_table.h"
#include "core/store/maintenance.h"
#include "core/store/sqlite_store.h"

namespace velk::api {
namespace {

// The store takes its page size and offset as SQLite integers.
int64_t as_store_integer(uint64_t value) {
  return value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
             ? std::numeric_limits<int64_t>::max()
             : static_cast<int64_t>(value);
}

}  // namespace

template <class Record>
Status restore_pages(
    store::SqliteStore& store, int64_t since, uint64_t page_rows,
    const std::function<Result<std::vector<Record>>(int64_t, int64_t, int64_t)>& read_page,
    const std::function<void(Record&&)>& apply) {
  const uint64_t page = page_rows == 0 ? 1 : page_rows;
  uint64_t offset = 0;
  while (true) {
    const uint64_t unreadable_before = store.unreadable_records();
    auto records = read_page(since, as_store_integer(page), as_store_integer(offset));
    VELK_RETURN_IF_ERROR(records);
    const uint64_t unreadable_after = store.unreadable_records();
    const uint64_t skipped =
        unreadable_after > unreadable_before ? unreadable_after - unreadable_before : 0;
    const uint64_t rows = saturating_add(static_cast<uint64_t>(records->size()), skipped);
    for (Record& record : *records) apply(std::move(record));
    if (rows < page) return Status::Ok();
    offset = saturating_add(offset, rows);
  }
}

template Status restore_pages<core::NetworkFlow>(
    store::SqliteStore&, int64_t, uint64_t,
    const std::function<Result<std::vector<core::NetworkFlow>>(int64_t, int64_t, int64_t)>&,
    const std::function<void(core::NetworkFlow&&)>&);
template Status restore_pages<core::FileActivityRecord>(
    store::SqliteStore&, int64_t, uint64_t,
    const std::function<Result<std::vector<core::FileActivityRecord>>(int64_t, int64_t, int64_t)>&,
    const std::function<void(core::FileActivityRecord&&)>&);

namespace {

// Hands the first kScreenRows rows a restore read decodes to `keep`: read newest first, they
// are the rows the first snapshot shows.
template <class Record>
store::SqliteStore::DecodedRowSeen<Record> keep_newest_rows(store::SqliteStore& store,
                                                            void (*keep)(store::SqliteStore&,
                                                                         int64_t, std::string_view,
                                                                         const Record&)) {
  return [&store, keep, kept = uint64_t{0}](int64_t row_id, std::string_view text,
                                            const Record& record) mutable {
    if (kept == kScreenRows) return;
    ++kept;
    keep(store, row_id, text, record);
  };
}

// The restore's own reading: the same rows in the same order as restore_pages, read by key so
// each page costs only its own rows however deep into the table it lies.
template <class Record>
Status restore_pages_by_key(
    int64_t since, uint64_t page_rows,
    const std::function<Result<std::vector<Record>>(int64_t, int64_t, store::RecordPageCursor&)>&
        read_page,
    const std::function<void(Record&&)>& apply) {
  const int64_t page = as_store_integer(page_rows == 0 ? 1 : page_rows);
  store::RecordPageCursor cursor;
  while (true) {
    auto records = read_page(since, page, cursor);
    VELK_RETURN_IF_ERROR(records);
    for (Record& record : *records) apply(std::move(record));
    if (cursor.last_page_rows() < static_cast<uint64_t>(page)) return Status::Ok();
  }
}

}  // namespace

Status engine_restore(CoreState& state, int64_t since_unix_ms, size_t page_rows) {
  store::SqliteStore& store = *state.store;

  // A damaged decision record fails the start: starting from empty settings would silently
  // drop the user's decisions.
  auto rule_settings = store.load_rule_settings();
  VELK_RETURN_IF_ERROR(rule_settings);
  state.decisions->rule_settings = std::move(rule_settings).value();
  auto enforcement = store.load_enforcement_state();
  VELK_RETURN_IF_ERROR(enforcement);
  state.decisions->enforcement = std::move(enforcement).value();
  auto trust = store.load_trust_state();
  VELK_RETURN_IF_ERROR(trust);
  state.decisions->trust = std::move(trust).value();

  // A missing or undecodable host state leaves the empty one, which the write below then
  // stores over the damaged row.
  auto host_state = store.load_host_state();
  VELK_RETURN_IF_ERROR(host_state);
  if (*host_state) engine_restore_host_state(state, std::move(**host_state));
  // The rule settings apply to the restored host findings; the row is written in any case.
  VELK_RETURN_IF_ERROR(engine_persist_host_state(state));

  // Room for every stored flow up front, so the table never moves its records while it
  // fills. Only a size hint: should the count fail, the table grows as it goes.
  if (auto usage = store::usage(store); usage.ok()) {
    state.detection->flows.reserve(static_cast<size_t>(
        std::min(usage->flow_count, std::max<uint64_t>(state.bookkeeping.limits.max_flows, 1))));
  }
  // The newest rows read here are the first snapshot's rows; their encoded messages are kept
  // while the records are at hand, instead of the snapshot decoding them again.
  const auto keep_flow = keep_newest_rows(store, &keep_restored_flow);
  VELK_RETURN_IF_ERROR(restore_pages_by_key<core::NetworkFlow>(
      since_unix_ms, page_rows,
      [&](int64_t since, int64_t limit, store::RecordPageCursor& cursor) {
        return store.recent_flows_after(since, limit, cursor, &keep_flow);
      },
      [&](core::NetworkFlow&& flow) {
        // Only to fill the identity cache; the stored identity stays as it was.
        if (flow.application)
          risk::app_registry_resolve(state.detection->identities, *flow.application);
        // Restoring never clears a flag: every flag some restored flow carries is set.
        state.detection->capabilities.merge(flow.capabilities);
        // The per-application baseline learns established, confirmed flows here once it exists.
        // Stored flows never hold location data; a row written by something else is held to
        // the same rule, so location comes only from this handle's enrichments and databases.
        risk::flow_clear_destination_enrichment(flow);
        risk::flow_table_insert_restored(state.detection->flows, std::move(flow));
      }));

  const auto keep_activity = keep_newest_rows(store, &keep_restored_file_activity);
  std::vector<core::FileActivityRecord> activities;
  VELK_RETURN_IF_ERROR(restore_pages_by_key<core::FileActivityRecord>(
      since_unix_ms, page_rows,
      [&](int64_t since, int64_t limit, store::RecordPageCursor& cursor) {
        return store.recent_file_activities_after(since, limit, cursor, &keep_activity);
      },
      [&](core::FileActivityRecord&& activity) { activities.push_back(std::move(activity)); }));
  if (!activities.empty()) state.detection->capabilities.file_events = true;
  // Oldest first, as they arrived; equal times keep the store's order (ascending id).
  std::stable_sort(activities.begin(), activities.end(),
                   [](const core::FileActivityRecord& a, const core::FileActivityRecord& b) {
                     return a.timestamp_unix_ms < b.timestamp_unix_ms;
                   });
  for (core::FileActivityRecord& activity : activities)
    risk::file_activity_log_push(state.detection->correlator, std::move(activity));

  engine_recompute_capabilities(state);
  VELK_RETURN_IF_ERROR(engine_request_findings_now(state));
  // Only a head start: should a read fail here, the first snapshot reads the rows itself and
  // reports what it meets.
  (void)engine_prepare_snapshot(state, since_unix_ms);
  return Status::Ok();
}

}  // namespace velk::api
