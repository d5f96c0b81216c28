// The record tables of the store: observations (flows, file activities), the derived tables
// (findings, correlations) and the single-row state tables. Each row's content is its
// record_json; the other columns are copies the store selects, orders and evicts by.

#include <algorithm>
#include <string>

#include "core/base/error_codes.h"
#include "core/base/ip_address.h"
#include "core/base/uuid.h"
#include "core/records/decision_records.h"
#include "core/records/file_activity_record.h"
#include "core/records/finding_record.h"
#include "core/records/flow_record.h"
#include "core/records/host_state_record.h"
#include "core/records/json_writer.h"
#include "core/store/record_io.h"
#include "core/store/sqlite_store.h"

namespace velk::store {
namespace {

constexpr char kUpsertFlowSql[] =
    "INSERT INTO network_flows( id, first_seen_unix_ms, last_seen_unix_ms, application_id, "
    "destination_ip, "
    "destination_port, record_json ) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(id) DO UPDATE "
    "SET "
    "first_seen_unix_ms=excluded.first_seen_unix_ms, last_seen_unix_ms=excluded.last_seen_unix_ms, "
    "application_id=excluded.application_id, destination_ip=excluded.destination_ip, "
    "destination_port=excluded.destination_port, record_json=excluded.record_json";

constexpr char kUpsertFileActivitySql[] =
    "INSERT INTO file_activities( id, timestamp_unix_ms, process_instance_id, process_id, "
    "record_json ) "
    "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(id) DO UPDATE SET "
    "timestamp_unix_ms=excluded.timestamp_unix_ms, "
    "process_instance_id=excluded.process_instance_id, process_id=excluded.process_id, "
    "record_json=excluded.record_json";

constexpr char kFlowAgesSql[] =
    "SELECT last_seen_unix_ms, id FROM network_flows ORDER BY last_seen_unix_ms, id";
constexpr char kFileActivityAgesSql[] =
    "SELECT timestamp_unix_ms, id FROM file_activities ORDER BY timestamp_unix_ms, id";

constexpr char kRecentFlowsSql[] =
    "SELECT record_json FROM network_flows WHERE last_seen_unix_ms >= ?1 "
    "ORDER BY last_seen_unix_ms DESC, id ASC LIMIT ?2 OFFSET ?3";
constexpr char kRecentFileActivitiesSql[] =
    "SELECT record_json FROM file_activities WHERE timestamp_unix_ms >= ?1 "
    "ORDER BY timestamp_unix_ms DESC, id ASC LIMIT ?2 OFFSET ?3";
// The keyset reads behind recent_*_after, with the order columns and the row id after the text. The
// first page starts from the newest row; a later page first takes the rows tied with the cursor's
// time whose id follows it, then the older times, each an index seek on the restore index
// (time DESC, id ASC). A NULL id sorts before every other, so after one only non-NULL ids
// follow.
struct KeysetSql {
  const char* first;  // ?1 since, ?2 limit
  const char* ties;   // ?1 time, ?2 id, ?3 limit
  const char* older;  // ?1 since, ?2 time, ?3 limit
};

constexpr KeysetSql kFlowsAfterSql = {
    "SELECT record_json, last_seen_unix_ms, id, rowid FROM network_flows "
    "WHERE last_seen_unix_ms >= ?1 ORDER BY last_seen_unix_ms DESC, id ASC LIMIT ?2",
    "SELECT record_json, last_seen_unix_ms, id, rowid FROM network_flows "
    "WHERE last_seen_unix_ms = ?1 AND (id > ?2 OR (?2 IS NULL AND id IS NOT NULL)) "
    "ORDER BY last_seen_unix_ms DESC, id ASC LIMIT ?3",
    "SELECT record_json, last_seen_unix_ms, id, rowid FROM network_flows "
    "WHERE last_seen_unix_ms >= ?1 AND last_seen_unix_ms < ?2 "
    "ORDER BY last_seen_unix_ms DESC, id ASC LIMIT ?3",
};
constexpr KeysetSql kFileActivitiesAfterSql = {
    "SELECT record_json, timestamp_unix_ms, id, rowid FROM file_activities "
    "WHERE timestamp_unix_ms >= ?1 ORDER BY timestamp_unix_ms DESC, id ASC LIMIT ?2",
    "SELECT record_json, timestamp_unix_ms, id, rowid FROM file_activities "
    "WHERE timestamp_unix_ms = ?1 AND (id > ?2 OR (?2 IS NULL AND id IS NOT NULL)) "
    "ORDER BY timestamp_unix_ms DESC, id ASC LIMIT ?3",
    "SELECT record_json, timestamp_unix_ms, id, rowid FROM file_activities "
    "WHERE timestamp_unix_ms >= ?1 AND timestamp_unix_ms < ?2 "
    "ORDER BY timestamp_unix_ms DESC, id ASC LIMIT ?3",
};

constexpr char kRecentFindingsSql[] =
    "SELECT record_json FROM security_findings WHERE detected_at_unix_ms >= ?1 "
    "ORDER BY severity DESC, detected_at_unix_ms DESC LIMIT ?2";
constexpr char kRecentCorrelationsSql[] =
    "SELECT correlation.record_json FROM file_flow_correlations correlation "
    "JOIN network_flows flow ON flow.id = correlation.flow_id WHERE flow.last_seen_unix_ms >= ?1 "
    "ORDER BY flow.last_seen_unix_ms DESC LIMIT ?2";

// The same lists with each row's SQLite row id in front, for readers that remember what
// they made of a row (visit_recent_*). Same conditions, order and limits as above.
constexpr char kRecentFlowTextsSql[] =
    "SELECT rowid, record_json FROM network_flows WHERE last_seen_unix_ms >= ?1 "
    "ORDER BY last_seen_unix_ms DESC, id ASC LIMIT ?2";
// The rows of a list of ids (?1, a JSON array of texts) in the list's order: the list is the
// outer loop (SQLite never reorders the tables of a CROSS JOIN) and walks the array in order,
// and each id is looked up by the primary key, so one statement reads them all whatever their
// number. An ORDER BY would copy every record text into a sort and back.
constexpr char kFlowTextsByIdSql[] =
    "SELECT flow.rowid, flow.record_json FROM json_each(?1) AS listed "
    "CROSS JOIN network_flows AS flow ON flow.id = listed.value";
// The related flow ids of the findings kRecentFindingsSql lists (same condition, order and
// limit), in that order. A record that is not JSON names none (json_each would fail the read).
constexpr char kRecentFindingFlowIdsSql[] =
    "SELECT related.value FROM (SELECT record_json FROM security_findings "
    "WHERE detected_at_unix_ms >= ?1 ORDER BY severity DESC, detected_at_unix_ms DESC LIMIT ?2) "
    "AS finding, json_each(CASE WHEN json_valid(finding.record_json) THEN finding.record_json "
    "ELSE '{}' END, '$.related_flow_ids') AS related WHERE related.type = 'text'";
constexpr char kRecentFileActivityTextsSql[] =
    "SELECT rowid, record_json FROM file_activities WHERE timestamp_unix_ms >= ?1 "
    "ORDER BY timestamp_unix_ms DESC, id ASC LIMIT ?2";
// Findings have no index in their list order, so SQLite sorts them, and sorting whole rows
// copies every record text into the sort and back. The list is therefore taken in two steps on
// one read: the row ids in list order (the same condition, order and limit, so ties come as in
// kRecentFindingsSql), then each row's text by its id while the first statement is still open.
constexpr char kRecentFindingRowsSql[] =
    "SELECT rowid FROM security_findings WHERE detected_at_unix_ms >= ?1 "
    "ORDER BY severity DESC, detected_at_unix_ms DESC LIMIT ?2";
constexpr char kFindingTextByRowSql[] =
    "SELECT record_json FROM security_findings WHERE rowid = ?1";
// Two plans for one list (ties by flow id, as the flow index orders them). Walking the flows
// newest first and looking each one's correlation up stops after `limit` correlations, but
// with fewer correlations than that it walks every stored flow at each snapshot (ten thousand
// lookups and more for a handful of rows). When the correlations all fit in the limit, the
// second plan reads just them, each with its flow, and sorts them.
constexpr char kRecentCorrelationTextsSql[] =
    "SELECT correlation.rowid, correlation.record_json FROM file_flow_correlations correlation "
    "JOIN network_flows flow ON flow.id = correlation.flow_id WHERE flow.last_seen_unix_ms >= ?1 "
    "ORDER BY flow.last_seen_unix_ms DESC, flow.id ASC LIMIT ?2";
constexpr char kFewRecentCorrelationTextsSql[] =
    "SELECT correlation.rowid, correlation.record_json FROM file_flow_correlations correlation "
    "CROSS JOIN network_flows flow ON flow.id = correlation.flow_id "
    "WHERE flow.last_seen_unix_ms >= ?1 ORDER BY flow.last_seen_unix_ms DESC, flow.id ASC LIMIT ?2";
// Whether the correlations number at most ?1 (counting no further than one past it).
constexpr char kCorrelationsWithinSql[] =
    "SELECT COUNT(*) <= ?1 FROM (SELECT 1 FROM file_flow_correlations LIMIT ?1 + 1)";

constexpr char kWriteFindingSql[] =
    "INSERT OR REPLACE INTO security_findings( id, rule_id, severity, detected_at_unix_ms, "
    "application_id, "
    "record_json ) VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
constexpr char kWriteCorrelationSql[] =
    "INSERT OR REPLACE INTO file_flow_correlations(flow_id, record_json) VALUES (?1, ?2)";

Status bind_optional_text(Statement& statement, int index, const std::optional<std::string>& text) {
  return text ? statement.bind_text(index, *text) : statement.bind_null(index);
}

// Runs a statement that returns no rows.
Status run(Statement& statement) {
  auto done = statement.step();
  VELK_RETURN_IF_ERROR(done);
  return Status::Ok();
}

// The deletes by id of flows and file activities: one transaction, each row delete prepared
// once and run per id, counting only rows that existed. Flows also lose their correlation
// row, which is not counted.
Result<uint64_t> delete_by_ids(sqlite3* db, std::string_view delete_sql,
                               const char* correlation_sql, const std::vector<std::string>& ids) {
  uint64_t deleted = 0;
  Status status = in_deferred_transaction(db, [&]() -> Status {
    auto remove = Statement::prepare(db, delete_sql);
    VELK_RETURN_IF_ERROR(remove);
    std::optional<Statement> remove_correlation;
    if (correlation_sql != nullptr) {
      auto prepared = Statement::prepare(db, correlation_sql);
      VELK_RETURN_IF_ERROR(prepared);
      remove_correlation.emplace(std::move(prepared).value());
    }
    for (const std::string& id : ids) {
      remove->reset();
      VELK_RETURN_IF_ERROR(remove->bind_text(1, id));
      VELK_RETURN_IF_ERROR(run(*remove));
      deleted += remove->changes();
      if (remove_correlation) {
        remove_correlation->reset();
        VELK_RETURN_IF_ERROR(remove_correlation->bind_text(1, id));
        VELK_RETURN_IF_ERROR(run(*remove_correlation));
      }
    }
    return Status::Ok();
  });
  VELK_RETURN_IF_ERROR(status);
  return deleted;
}

// A list read of a record table with its parameters bound in order as 64-bit integers. A
// row whose value is not valid text is skipped and counted like one that does not decode.
// The second parameter is always the LIMIT, which sizes the list.
template <class Record>
Result<std::vector<Record>> read_recent(SqliteStore& store, const char* sql,
                                        std::initializer_list<int64_t> params) {
  auto select = Statement::prepare(store.connection(), sql);
  VELK_RETURN_IF_ERROR(select);
  int index = 1;
  for (int64_t value : params) VELK_RETURN_IF_ERROR(select->bind_int64(index++, value));
  const int64_t limit = params.size() > 1 ? *(params.begin() + 1) : 0;
  return store_read_records<Record>(store, *select, &records::read_record_json_into<Record>,
                                    DamagedValue::kSkip, limit);
}

// A list read's text as the visitor asked for it: checked as UTF-8, or only as text.
std::optional<std::string_view> visited_text(const Statement& statement, int column,
                                             SqliteStore::TextCheck check) {
  if (check == SqliteStore::TextCheck::kUtf8) return stored_text(statement, column);
  if (statement.column_type(column) != SQLITE_TEXT) return std::nullopt;
  return statement.column_bytes(column);
}

// The undecoded list read behind visit_recent_*: column 0 the row id, column 1 the text.
Status visit_recent(SqliteStore& store, const char* sql, int64_t since, int64_t limit,
                    const SqliteStore::RecordTextVisitor& visit, SqliteStore::TextCheck check) {
  auto select = Statement::prepare(store.connection(), sql);
  VELK_RETURN_IF_ERROR(select);
  VELK_RETURN_IF_ERROR(select->bind_int64(1, since));
  VELK_RETURN_IF_ERROR(select->bind_int64(2, limit));
  uint64_t skipped = 0;
  while (true) {
    auto row = select->step();
    VELK_RETURN_IF_ERROR(row);
    if (!*row) break;
    const std::optional<std::string_view> text = visited_text(*select, 1, check);
    if (!text || !visit(select->column_int64(0), *text)) ++skipped;
  }
  store.count_unreadable_records(skipped);
  return Status::Ok();
}

// visit_recent for a list whose order SQLite must sort (see kRecentFindingRowsSql): `rows_sql`
// gives the row ids in order (?1 since, ?2 limit), `text_sql` one row's text by its id (?1). The
// open row-id statement keeps both on one read of the database, so every id still has its row.
Status visit_sorted_recent(SqliteStore& store, const char* rows_sql, const char* text_sql,
                           int64_t since, int64_t limit,
                           const SqliteStore::RecordTextVisitor& visit,
                           SqliteStore::TextCheck check) {
  auto rows = Statement::prepare(store.connection(), rows_sql);
  VELK_RETURN_IF_ERROR(rows);
  auto text_of = Statement::prepare(store.connection(), text_sql);
  VELK_RETURN_IF_ERROR(text_of);
  VELK_RETURN_IF_ERROR(rows->bind_int64(1, since));
  VELK_RETURN_IF_ERROR(rows->bind_int64(2, limit));
  uint64_t skipped = 0;
  while (true) {
    auto row = rows->step();
    VELK_RETURN_IF_ERROR(row);
    if (!*row) break;
    const int64_t row_id = rows->column_int64(0);
    text_of->reset();
    VELK_RETURN_IF_ERROR(text_of->bind_int64(1, row_id));
    auto found = text_of->step();
    VELK_RETURN_IF_ERROR(found);
    if (!*found) continue;  // cannot happen on one read; nothing to show or count
    const std::optional<std::string_view> text = visited_text(*text_of, 0, check);
    if (!text || !visit(row_id, *text)) ++skipped;
  }
  store.count_unreadable_records(skipped);
  return Status::Ok();
}

// Steps a keyset statement to its end: decodes column 0 into `records` (skipping and counting
// rows that are not valid text or do not decode), shows each decoded row to `seen` with its
// row id (column 3) and text, and moves `cursor` to each row's order columns (1 and 2).
// Returns the rows read, skipped ones included.
template <class Record>
Result<uint64_t> read_keyset_rows(Statement& select, RecordPageCursor& cursor,
                                  std::vector<Record>& records, uint64_t& skipped,
                                  const SqliteStore::DecodedRowSeen<Record>* seen) {
  uint64_t rows = 0;
  while (true) {
    auto row = select.step();
    VELK_RETURN_IF_ERROR(row);
    if (!*row) break;
    ++rows;
    if (!cursor.remember(select.column_value(1), select.column_value(2))) {
      return errors::store::sqlite("out of memory");
    }
    const std::optional<std::string_view> text = stored_text(select, 0);
    if (!text || !records::read_record_json_into<Record>(*text, records.emplace_back()).ok()) {
      if (text) records.pop_back();
      ++skipped;
    } else if (seen != nullptr && *seen) {
      (*seen)(select.column_int64(3), *text, records.back());
    }
  }
  return rows;
}

// Binds a value the cursor kept, as it was stored.
Status bind_kept(Statement& statement, int index, const KeptValue& value) {
  switch (value.type()) {
    case SQLITE_NULL:
      return statement.bind_null(index);
    case SQLITE_INTEGER:
      return statement.bind_int64(index, value.integer());
    case SQLITE_TEXT:
      return statement.bind_text(index, value.text());
    default:
      return statement.bind_value(index, value.other());
  }
}

template <class Record>
Result<std::vector<Record>> read_page_after(SqliteStore& store, const KeysetSql& sql, int64_t since,
                                            int64_t limit, RecordPageCursor& cursor,
                                            const SqliteStore::DecodedRowSeen<Record>* seen) {
  constexpr int64_t kMostReserved = 1 << 16;
  std::vector<Record> records;
  if (limit > 0) records.reserve(static_cast<size_t>(std::min(limit, kMostReserved)));
  uint64_t skipped = 0;
  uint64_t rows = 0;
  Status status = [&]() -> Status {
    if (!cursor.started()) {
      auto first = Statement::prepare(store.connection(), sql.first);
      VELK_RETURN_IF_ERROR(first);
      VELK_RETURN_IF_ERROR(first->bind_int64(1, since));
      VELK_RETURN_IF_ERROR(first->bind_int64(2, limit));
      auto read = read_keyset_rows(*first, cursor, records, skipped, seen);
      VELK_RETURN_IF_ERROR(read);
      rows = *read;
      return Status::Ok();
    }
    // The older rows are bounded by the time the page started from, which the tie rows
    // leave unchanged; the statement keeps its own copy of the bound value.
    auto older = Statement::prepare(store.connection(), sql.older);
    VELK_RETURN_IF_ERROR(older);
    VELK_RETURN_IF_ERROR(older->bind_int64(1, since));
    VELK_RETURN_IF_ERROR(bind_kept(*older, 2, cursor.time()));
    auto ties = Statement::prepare(store.connection(), sql.ties);
    VELK_RETURN_IF_ERROR(ties);
    VELK_RETURN_IF_ERROR(bind_kept(*ties, 1, cursor.time()));
    VELK_RETURN_IF_ERROR(bind_kept(*ties, 2, cursor.id()));
    VELK_RETURN_IF_ERROR(ties->bind_int64(3, limit));
    auto tied = read_keyset_rows(*ties, cursor, records, skipped, seen);
    VELK_RETURN_IF_ERROR(tied);
    rows = *tied;
    if (limit >= 0 && rows >= static_cast<uint64_t>(limit)) return Status::Ok();
    const int64_t rest = limit < 0 ? -1 : limit - static_cast<int64_t>(rows);
    VELK_RETURN_IF_ERROR(older->bind_int64(3, rest));
    auto read = read_keyset_rows(*older, cursor, records, skipped, seen);
    VELK_RETURN_IF_ERROR(read);
    rows += *read;
    return Status::Ok();
  }();
  store.count_unreadable_records(skipped);
  VELK_RETURN_IF_ERROR(status);
  cursor.set_last_page_rows(rows);
  return records;
}

Result<std::vector<AgeRow>> read_ages(sqlite3* db, const char* sql) {
  auto select = Statement::prepare(db, sql);
  VELK_RETURN_IF_ERROR(select);
  return store_read_ages(*select);
}

// The single-row decision records: no row gives the empty record; a text that does not
// decode fails the read, because starting from empty settings would silently drop the
// user's decisions.
template <class Record>
Result<Record> load_decision(sqlite3* db, const char* sql) {
  auto select = Statement::prepare(db, sql);
  VELK_RETURN_IF_ERROR(select);
  auto row = select->step();
  VELK_RETURN_IF_ERROR(row);
  if (!*row) return Record{};
  auto text = column_text(*select, 0);
  VELK_RETURN_IF_ERROR(text);
  Result<Record> record = Record::from_json(*text);
  if (!record.ok()) return errors::store::encoding(record.error().message);
  return std::move(record).value();
}

// The single-row writes: the whole record, every time, always as row 1.
template <class Record>
Status save_single_row(sqlite3* db, const char* sql, const Record& record) {
  std::string json;
  VELK_RETURN_IF_ERROR(detail::serialize_record(record, json));
  auto write = Statement::prepare(db, sql);
  VELK_RETURN_IF_ERROR(write);
  VELK_RETURN_IF_ERROR(write->bind_text(1, json));
  return run(*write);
}

// Runs a kept statement once and leaves it reset, whether or not the run succeeded.
Status run_kept(Statement& statement) {
  Status status = run(statement);
  statement.reset();
  return status;
}

}  // namespace

Result<Statement*> SqliteStore::cached_statement(std::optional<Statement>& slot, const char* sql) {
  if (!slot) {
    auto prepared = Statement::prepare(connection(), sql);
    VELK_RETURN_IF_ERROR(prepared);
    slot.emplace(std::move(prepared).value());
  }
  slot->reset();
  return &*slot;
}

// The two upserts bind their texts in place (the record and its id are written into buffers the
// store keeps, so that neither they nor SQLite's copies of them are allocated at each write);
// run_kept resets the statement, which lets go of them, before the call returns.
Status SqliteStore::upsert_flow(const core::NetworkFlow& flow) {
  std::string& json = write_buffers_.record_json;
  json.clear();
  VELK_RETURN_IF_ERROR(detail::serialize_record(flow, json));
  VELK_RETURN_IF_ERROR(join_write_group());
  auto kept = cached_statement(upsert_flow_statement_, kUpsertFlowSql);
  VELK_RETURN_IF_ERROR(kept);
  Statement& upsert = **kept;
  std::string& id = write_buffers_.id;
  id.clear();
  append_uuid(id, flow.id);
  const std::string address = format_ip(flow.destination.ip_address);
  VELK_RETURN_IF_ERROR(upsert.bind_text_in_place(1, id));
  VELK_RETURN_IF_ERROR(upsert.bind_int64(2, flow.first_seen_unix_ms));
  VELK_RETURN_IF_ERROR(upsert.bind_int64(3, flow.last_seen_unix_ms));
  if (flow.application) {
    VELK_RETURN_IF_ERROR(upsert.bind_text_in_place(4, flow.application->stable_id));
  } else {
    VELK_RETURN_IF_ERROR(upsert.bind_null(4));
  }
  VELK_RETURN_IF_ERROR(upsert.bind_text_in_place(5, address));
  VELK_RETURN_IF_ERROR(upsert.bind_int64(6, flow.destination.port));
  VELK_RETURN_IF_ERROR(upsert.bind_text_in_place(7, json));
  VELK_RETURN_IF_ERROR(run_kept(upsert));
  return after_grouped_write(json.size());
}

Status SqliteStore::upsert_file_activity(const core::FileActivityRecord& activity) {
  std::string& json = write_buffers_.record_json;
  json.clear();
  VELK_RETURN_IF_ERROR(detail::serialize_record(activity, json));
  VELK_RETURN_IF_ERROR(join_write_group());
  auto kept = cached_statement(upsert_file_activity_statement_, kUpsertFileActivitySql);
  VELK_RETURN_IF_ERROR(kept);
  Statement& upsert = **kept;
  std::string& id = write_buffers_.id;
  id.clear();
  append_uuid(id, activity.id);
  VELK_RETURN_IF_ERROR(upsert.bind_text_in_place(1, id));
  VELK_RETURN_IF_ERROR(upsert.bind_int64(2, activity.timestamp_unix_ms));
  VELK_RETURN_IF_ERROR(upsert.bind_text_in_place(3, activity.process_instance_id));
  if (activity.process_id) {
    VELK_RETURN_IF_ERROR(upsert.bind_int64(4, *activity.process_id));
  } else {
    VELK_RETURN_IF_ERROR(upsert.bind_null(4));
  }
  VELK_RETURN_IF_ERROR(upsert.bind_text_in_place(5, json));
  VELK_RETURN_IF_ERROR(run_kept(upsert));
  return after_grouped_write(json.size());
}

Result<uint64_t> SqliteStore::delete_flows(const std::vector<std::string>& ids) {
  return delete_by_ids(connection(), "DELETE FROM network_flows WHERE id = ?1",
                       "DELETE FROM file_flow_correlations WHERE flow_id = ?1", ids);
}

Result<uint64_t> SqliteStore::delete_file_activities(const std::vector<std::string>& ids) {
  return delete_by_ids(connection(), "DELETE FROM file_activities WHERE id = ?1", nullptr, ids);
}

Result<std::vector<AgeRow>> SqliteStore::flow_ages() {
  return read_ages(connection(), kFlowAgesSql);
}

Result<std::vector<AgeRow>> SqliteStore::file_activity_ages() {
  return read_ages(connection(), kFileActivityAgesSql);
}

Result<std::vector<core::NetworkFlow>> SqliteStore::recent_flows_page(int64_t since, int64_t limit,
                                                                      int64_t offset) {
  return read_recent<core::NetworkFlow>(*this, kRecentFlowsSql, {since, limit, offset});
}

Result<std::vector<core::FileActivityRecord>> SqliteStore::recent_file_activities_page(
    int64_t since, int64_t limit, int64_t offset) {
  return read_recent<core::FileActivityRecord>(*this, kRecentFileActivitiesSql,
                                               {since, limit, offset});
}

Result<std::vector<core::NetworkFlow>> SqliteStore::recent_flows_after(
    int64_t since, int64_t limit, RecordPageCursor& cursor,
    const DecodedRowSeen<core::NetworkFlow>* seen) {
  return read_page_after<core::NetworkFlow>(*this, kFlowsAfterSql, since, limit, cursor, seen);
}

Result<std::vector<core::FileActivityRecord>> SqliteStore::recent_file_activities_after(
    int64_t since, int64_t limit, RecordPageCursor& cursor,
    const DecodedRowSeen<core::FileActivityRecord>* seen) {
  return read_page_after<core::FileActivityRecord>(*this, kFileActivitiesAfterSql, since, limit,
                                                   cursor, seen);
}

Result<std::vector<core::SecurityFinding>> SqliteStore::recent_findings(int64_t since,
                                                                        int64_t limit) {
  return read_recent<core::SecurityFinding>(*this, kRecentFindingsSql, {since, limit});
}

Result<std::vector<core::FileFlowCorrelation>> SqliteStore::recent_correlations(int64_t since,
                                                                                int64_t limit) {
  return read_recent<core::FileFlowCorrelation>(*this, kRecentCorrelationsSql, {since, limit});
}

Status SqliteStore::visit_recent_flows(int64_t since, int64_t limit, const RecordTextVisitor& visit,
                                       TextCheck check) {
  return visit_recent(*this, kRecentFlowTextsSql, since, limit, visit, check);
}

Status SqliteStore::visit_flows_by_id(const std::vector<std::string>& ids,
                                      const RecordTextVisitor& visit, TextCheck check) {
  if (ids.empty()) return Status::Ok();
  records::JsonWriter list;
  list.reserve_more(ids.size() * 39 + 2);
  list.begin_array();
  for (const std::string& id : ids) {
    list.next_element();
    list.write_string(id);
  }
  list.end_array();
  auto select = Statement::prepare(connection(), kFlowTextsByIdSql);
  VELK_RETURN_IF_ERROR(select);
  VELK_RETURN_IF_ERROR(select->bind_text(1, list.text()));
  uint64_t skipped = 0;
  while (true) {
    auto row = select->step();
    VELK_RETURN_IF_ERROR(row);
    if (!*row) break;
    const std::optional<std::string_view> text = visited_text(*select, 1, check);
    if (!text || !visit(select->column_int64(0), *text)) ++skipped;
  }
  count_unreadable_records(skipped);
  return Status::Ok();
}

Status SqliteStore::visit_recent_finding_flow_ids(
    int64_t since, int64_t limit, const std::function<void(std::string_view id)>& visit) {
  auto select = Statement::prepare(connection(), kRecentFindingFlowIdsSql);
  VELK_RETURN_IF_ERROR(select);
  VELK_RETURN_IF_ERROR(select->bind_int64(1, since));
  VELK_RETURN_IF_ERROR(select->bind_int64(2, limit));
  while (true) {
    auto row = select->step();
    VELK_RETURN_IF_ERROR(row);
    if (!*row) break;
    visit(select->column_bytes(0));
  }
  return Status::Ok();
}

Status SqliteStore::visit_recent_file_activities(int64_t since, int64_t limit,
                                                 const RecordTextVisitor& visit, TextCheck check) {
  return visit_recent(*this, kRecentFileActivityTextsSql, since, limit, visit, check);
}

Status SqliteStore::visit_recent_correlations(int64_t since, int64_t limit,
                                              const RecordTextVisitor& visit, TextCheck check) {
  // A limit beyond any table size (or none) takes every correlation.
  bool few = limit < 0 || limit > (int64_t{1} << 40);
  if (!few) {
    auto within = Statement::prepare(connection(), kCorrelationsWithinSql);
    VELK_RETURN_IF_ERROR(within);
    VELK_RETURN_IF_ERROR(within->bind_int64(1, limit));
    auto row = within->step();
    VELK_RETURN_IF_ERROR(row);
    few = *row && within->column_int64(0) != 0;
  }
  return visit_recent(*this, few ? kFewRecentCorrelationTextsSql : kRecentCorrelationTextsSql,
                      since, limit, visit, check);
}

Status SqliteStore::visit_recent_findings(int64_t since, int64_t limit,
                                          const RecordTextVisitor& visit, TextCheck check) {
  return visit_sorted_recent(*this, kRecentFindingRowsSql, kFindingTextByRowSql, since, limit,
                             visit, check);
}

Status SqliteStore::replace_findings(const std::vector<core::SecurityFinding>& findings) {
  sqlite3* db = connection();
  return in_deferred_transaction(db, [&]() -> Status {
    return store_replace_records(
        db, "security_findings", "id", kWriteFindingSql, findings,
        [](const core::SecurityFinding& finding) { return finding.id; },
        [](Statement& write, const core::SecurityFinding& finding, const std::string& key,
           const std::string& json) -> Status {
          VELK_RETURN_IF_ERROR(write.bind_text(1, key));
          VELK_RETURN_IF_ERROR(write.bind_text(2, finding.rule_id));
          // Stored as 1 low .. 4 critical, so ORDER BY severity DESC puts critical first.
          VELK_RETURN_IF_ERROR(write.bind_int64(3, static_cast<int64_t>(finding.severity) + 1));
          VELK_RETURN_IF_ERROR(write.bind_int64(4, finding.detected_at_unix_ms));
          VELK_RETURN_IF_ERROR(bind_optional_text(write, 5, finding.application_id));
          return write.bind_text(6, json);
        });
  });
}

Status SqliteStore::replace_correlations(
    const std::vector<core::FileFlowCorrelation>& correlations) {
  sqlite3* db = connection();
  return in_deferred_transaction(db, [&]() -> Status {
    return store_replace_records(
        db, "file_flow_correlations", "flow_id", kWriteCorrelationSql, correlations,
        [](const core::FileFlowCorrelation& correlation) {
          return format_uuid(correlation.flow_id);
        },
        [](Statement& write, const core::FileFlowCorrelation&, const std::string& key,
           const std::string& json) -> Status {
          VELK_RETURN_IF_ERROR(write.bind_text(1, key));
          return write.bind_text(2, json);
        });
  });
}

Result<std::optional<core::HostState>> SqliteStore::load_host_state() {
  // A damaged host state is no reason to refuse start-up: it reads as none, is counted, and
  // the engine starts with an empty one.
  auto select = Statement::prepare(connection(), "SELECT record_json FROM host_state WHERE id = 1");
  VELK_RETURN_IF_ERROR(select);
  auto states = store_read_records<core::HostState>(
      *this, *select, &records::read_record_json_into<core::HostState>);
  VELK_RETURN_IF_ERROR(states);
  if (states->empty()) return std::optional<core::HostState>{};
  return std::optional<core::HostState>{std::move(states->front())};
}

Status SqliteStore::save_host_state(const core::HostState& state) {
  return save_single_row(
      connection(), "INSERT OR REPLACE INTO host_state(id, record_json) VALUES (1, ?1)", state);
}

Result<core::RuleSettings> SqliteStore::load_rule_settings() {
  return load_decision<core::RuleSettings>(connection(),
                                           "SELECT record_json FROM rule_settings WHERE id = 1");
}

Status SqliteStore::save_rule_settings(const core::RuleSettings& settings) {
  return save_single_row(connection(),
                         "INSERT OR REPLACE INTO rule_settings(id, record_json) VALUES (1, ?1)",
                         settings);
}

Result<core::EnforcementState> SqliteStore::load_enforcement_state() {
  return load_decision<core::EnforcementState>(
      connection(), "SELECT record_json FROM enforcement_state WHERE id = 1");
}

Status SqliteStore::save_enforcement_state(const core::EnforcementState& state) {
  return save_single_row(connection(),
                         "INSERT OR REPLACE INTO enforcement_state(id, record_json) VALUES (1, ?1)",
                         state);
}

Result<core::TrustState> SqliteStore::load_trust_state() {
  return load_decision<core::TrustState>(connection(),
                                         "SELECT record_json FROM trust_state WHERE id = 1");
}

Status SqliteStore::save_trust_state(const core::TrustState& state) {
  return save_single_row(
      connection(), "INSERT OR REPLACE INTO trust_state(id, record_json) VALUES (1, ?1)", state);
}

}  // namespace velk::store
