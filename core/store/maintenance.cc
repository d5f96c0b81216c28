#include "core/store/maintenance.h"

#include <array>
#include <limits>

#include "core/base/saturating.h"
#include "core/records/json_reader.h"
#include "core/store/sqlite_statement.h"

namespace velk::store {
namespace {

// The seen-pairs bound of the AI metadata; a row beyond it reads as the default metadata.
constexpr size_t kMaxSeenPairs = 4'096;

uint64_t non_negative(int64_t value) { return value > 0 ? static_cast<uint64_t>(value) : 0; }

// The integer in the first column of a one-row query; NULL (and no row) reads as none.
Result<std::optional<int64_t>> query_optional_integer(sqlite3* db, const char* sql) {
  auto statement = Statement::prepare(db, sql);
  VELK_RETURN_IF_ERROR(statement);
  auto row = statement->step();
  VELK_RETURN_IF_ERROR(row);
  if (!*row || statement->column_type(0) == SQLITE_NULL) return std::optional<int64_t>{};
  return std::optional<int64_t>{statement->column_int64(0)};
}

Result<int64_t> query_integer(sqlite3* db, const char* sql) {
  auto value = query_optional_integer(db, sql);
  VELK_RETURN_IF_ERROR(value);
  return value->value_or(0);
}

const char* count_sql(CountedTable table) {
  switch (table) {
    case CountedTable::kNetworkFlows:
      return "SELECT COUNT(*) FROM network_flows";
    case CountedTable::kFileActivities:
      return "SELECT COUNT(*) FROM file_activities";
    case CountedTable::kSecurityFindings:
      return "SELECT COUNT(*) FROM security_findings";
  }
  return "SELECT COUNT(*) FROM network_flows";
}

// Statements of prune_before, each with ?1 = the cutoff; the correlation delete comes last so
// it also catches the correlations of the flows just deleted.
constexpr std::array<const char*, 3> kPruneSql = {
    "DELETE FROM network_flows WHERE last_seen_unix_ms < ?1",
    "DELETE FROM security_findings WHERE detected_at_unix_ms < ?1",
    "DELETE FROM file_activities WHERE timestamp_unix_ms < ?1",
};
constexpr char kPruneOrphanCorrelationsSql[] =
    "DELETE FROM file_flow_correlations WHERE flow_id NOT IN (SELECT id FROM network_flows)";

constexpr char kClearSql[] =
    "DELETE FROM network_flows;"
    "DELETE FROM security_findings;"
    "DELETE FROM file_activities;"
    "DELETE FROM file_flow_correlations;"
    "DELETE FROM host_state;"
    "DELETE FROM ai_pending;"
    "DELETE FROM ai_audits;"
    "DELETE FROM ai_assessments;"
    "DELETE FROM ai_candidates;"
    "DELETE FROM ai_profiles;";

Status run_to_end(Statement& statement) {
  for (;;) {
    auto row = statement.step();
    VELK_RETURN_IF_ERROR(row);
    if (!*row) return Status::Ok();
  }
}

// The AI metadata row as clearing keeps it; none when there is no row or it is unusable (the
// latter counted as an unreadable record, as any reading of the AI state would count it).
Result<std::optional<std::string>> metadata_kept_by_clear(SqliteStore& store) {
  auto select =
      Statement::prepare(store.connection(), "SELECT record_json FROM ai_metadata WHERE id=1");
  VELK_RETURN_IF_ERROR(select);
  auto row = select->step();
  VELK_RETURN_IF_ERROR(row);
  if (!*row) return std::optional<std::string>{};
  std::optional<std::string> kept;
  if (select->column_type(0) == SQLITE_TEXT)
    kept = ai_metadata_without_history(select->column_bytes(0));
  if (!kept) store.count_unreadable_record();
  return kept;
}

// Members of the stored AI metadata, in the order its writer puts them.
enum MetadataMember : size_t {
  kConfiguration,
  kBudgetDay,
  kUsedCases,
  kLastLeadsDay,
  kLeadBatch,
  kSeenPairs,
  kNovelty,
  kNetworkObservationsAfter,
  kMetadataMemberCount,
};
constexpr std::array<std::string_view, kMetadataMemberCount> kMetadataNames = {
    "configuration", "budget_day", "used_cases", "last_leads_day",
    "lead_batch",    "seen_pairs", "novelty",    "network_observations_after",
};

// Fails with a read error; its text is never shown (an unusable row is only counted).
Error unusable(std::string_view why) { return records::unplaced_error(std::string(why)); }

Status require_object(records::ValueReader& value) {
  records::ValueStart start;
  VELK_RETURN_IF_ERROR(value.peek_value_start(start));
  if (start != records::ValueStart::kObject) return unusable("expected an object");
  return value.skip_value();
}

Status read_member(size_t member, records::ValueReader& value) {
  bool is_null = false;
  switch (member) {
    case kConfiguration:
    case kNovelty:
      return require_object(value);
    case kBudgetDay: {
      int64_t day = 0;
      return value.read_i64(day);
    }
    case kUsedCases: {
      uint32_t cases = 0;
      return value.read_u32(cases);
    }
    case kLastLeadsDay: {
      VELK_RETURN_IF_ERROR(value.read_null(is_null));
      int64_t day = 0;
      return is_null ? Status::Ok() : value.read_i64(day);
    }
    case kLeadBatch:
      VELK_RETURN_IF_ERROR(value.read_null(is_null));
      return is_null ? Status::Ok() : require_object(value);
    case kSeenPairs: {
      size_t entries = 0;
      VELK_RETURN_IF_ERROR(
          value.read_object("a map", [&](std::string_view, records::ValueReader& time) {
            int64_t first_recorded = 0;
            return ++entries > kMaxSeenPairs ? unusable("too many seen pairs")
                                             : time.read_i64(first_recorded);
          }));
      return Status::Ok();
    }
    case kNetworkObservationsAfter: {
      VELK_RETURN_IF_ERROR(value.read_null(is_null));
      if (is_null) return Status::Ok();
      int64_t after = 0;
      VELK_RETURN_IF_ERROR(value.read_i64(after));
      return after < 0 ? unusable("negative watermark") : Status::Ok();
    }
    default:
      return unusable("unknown member");
  }
}

}  // namespace

Result<uint64_t> store_count_rows(SqliteStore& store, CountedTable table) {
  auto count = query_integer(store.connection(), count_sql(table));
  VELK_RETURN_IF_ERROR(count);
  return non_negative(*count);
}

Result<StoreUsage> usage(SqliteStore& store) {
  sqlite3* db = store.connection();
  StoreUsage out;
  auto page_count = query_integer(db, "PRAGMA page_count");
  VELK_RETURN_IF_ERROR(page_count);
  auto page_size = query_integer(db, "PRAGMA page_size");
  VELK_RETURN_IF_ERROR(page_size);
  out.database_bytes = non_negative(saturating_mul(*page_count, *page_size));

  auto oldest = query_optional_integer(db, "SELECT MIN(last_seen_unix_ms) FROM network_flows");
  VELK_RETURN_IF_ERROR(oldest);
  out.oldest_flow_unix_ms = *oldest;

  auto flows = store_count_rows(store, CountedTable::kNetworkFlows);
  VELK_RETURN_IF_ERROR(flows);
  auto file_activities = store_count_rows(store, CountedTable::kFileActivities);
  VELK_RETURN_IF_ERROR(file_activities);
  auto findings = store_count_rows(store, CountedTable::kSecurityFindings);
  VELK_RETURN_IF_ERROR(findings);
  out.flow_count = *flows;
  out.file_activity_count = *file_activities;
  out.finding_count = *findings;
  return out;
}

Result<uint64_t> used_bytes(SqliteStore& store) {
  sqlite3* db = store.connection();
  auto page_count = query_integer(db, "PRAGMA page_count");
  VELK_RETURN_IF_ERROR(page_count);
  auto freelist_count = query_integer(db, "PRAGMA freelist_count");
  VELK_RETURN_IF_ERROR(freelist_count);
  auto page_size = query_integer(db, "PRAGMA page_size");
  VELK_RETURN_IF_ERROR(page_size);
  return non_negative(saturating_mul(saturating_sub(*page_count, *freelist_count), *page_size));
}

Status compact(SqliteStore& store) {
  // The checkpoint's result row (busy flag, page counts) is not looked at: a reader on another
  // connection may keep it from finishing, and the next checkpoint catches up. Both run outside
  // any transaction, so the open group of ingest writes is committed first.
  VELK_RETURN_IF_ERROR(store.commit_write_group());
  VELK_RETURN_IF_ERROR(exec_batch(store.connection(), "VACUUM;"));
  return store.checkpoint_truncate();
}

Status pack_oldest_flows(SqliteStore& store, int64_t rows) {
  sqlite3* db = store.connection();
  return in_deferred_transaction(db, [&]() -> Status {
    auto lowest = query_optional_integer(db, "SELECT MIN(rowid) FROM network_flows");
    VELK_RETURN_IF_ERROR(lowest);
    auto highest = query_optional_integer(db, "SELECT MAX(rowid) FROM network_flows");
    VELK_RETURN_IF_ERROR(highest);
    if (!lowest->has_value() || !highest->has_value()) return Status::Ok();
    // The moved rows go right after the last one, keeping their order: shifted by the table's
    // span, not by its highest rowid, which would double the highest rowid at every pack and
    // run past the largest integer after some sixty packs (SQLite then makes the sum a real
    // number, which a rowid refuses, and the whole write fails). Where even the span would
    // run past it (rowids left that high by an earlier run), nothing is moved.
    int64_t shift = 0;
    int64_t top = 0;
    if (__builtin_sub_overflow(**highest, **lowest, &shift) ||
        __builtin_add_overflow(shift, int64_t{1}, &shift) ||
        __builtin_add_overflow(**highest, shift, &top)) {
      return Status::Ok();
    }
    auto statement = Statement::prepare(
        db,
        "UPDATE network_flows SET rowid = rowid + ?2 "
        "WHERE rowid IN (SELECT rowid FROM network_flows ORDER BY rowid LIMIT ?1)");
    VELK_RETURN_IF_ERROR(statement);
    VELK_RETURN_IF_ERROR(statement->bind_int64(1, rows));
    VELK_RETURN_IF_ERROR(statement->bind_int64(2, shift));
    return run_to_end(*statement);
  });
}

Status prune_before(SqliteStore& store, int64_t cutoff_unix_ms) {
  sqlite3* db = store.connection();
  return in_deferred_transaction(db, [&]() -> Status {
    for (const char* sql : kPruneSql) {
      auto statement = Statement::prepare(db, sql);
      VELK_RETURN_IF_ERROR(statement);
      VELK_RETURN_IF_ERROR(statement->bind_int64(1, cutoff_unix_ms));
      VELK_RETURN_IF_ERROR(run_to_end(*statement));
    }
    return exec_batch(db, kPruneOrphanCorrelationsSql);
  });
}

ClearOutcome clear(SqliteStore& store) {
  sqlite3* db = store.connection();
  // Its final checkpoint runs outside any transaction: the open group of ingest writes is
  // committed first (and a failure there deletes nothing).
  if (Status committed = store.commit_write_group(); !committed.ok()) return {false, committed};
  // Read first: if the AI state cannot be read, nothing is deleted.
  auto kept = metadata_kept_by_clear(store);
  if (!kept.ok()) return {false, kept.error()};

  Status deleted = in_deferred_transaction(db, [&]() -> Status {
    VELK_RETURN_IF_ERROR(exec_batch(db, kClearSql));
    if (!kept->has_value()) {
      // No usable metadata: without the row the next reading starts from the defaults, which
      // is what an unusable row reads as.
      return exec_batch(db, "DELETE FROM ai_metadata;");
    }
    auto write = Statement::prepare(
        db, "INSERT OR REPLACE INTO ai_metadata(id, record_json) VALUES (1, ?1)");
    VELK_RETURN_IF_ERROR(write);
    VELK_RETURN_IF_ERROR(write->bind_text(1, **kept));
    return run_to_end(*write);
  });
  if (!deleted.ok()) return {false, deleted};

  // The deleted pages still sit in the write-ahead log until a checkpoint copies the log into
  // the file (where secure delete has zeroed them) and truncates it. The deletion is committed
  // whatever happens here, so a failure is reported with `committed` set.
  return {true, store.checkpoint_truncate()};
}

std::optional<std::string> ai_metadata_without_history(std::string_view text) {
  if (text.size() > kMaxAiMetadataBytes) return std::nullopt;
  struct Slice {
    bool seen = false;
    size_t begin = 0;
    size_t end = 0;
  };
  std::array<Slice, kMetadataMemberCount> slices{};
  records::JsonReader reader(text);
  Status read = reader.read_object(
      "Metadata", [&](std::string_view key, records::ValueReader& value) -> Status {
        size_t member = 0;
        while (member < kMetadataMemberCount && kMetadataNames[member] != key) ++member;
        if (member == kMetadataMemberCount) return unusable("unknown member");
        if (slices[member].seen) return unusable("repeated member");
        records::ValueStart start;
        VELK_RETURN_IF_ERROR(value.peek_value_start(start));
        slices[member].seen = true;
        slices[member].begin = reader.position();
        VELK_RETURN_IF_ERROR(read_member(member, value));
        slices[member].end = reader.position();
        return Status::Ok();
      });
  if (!read.ok() || !reader.finish().ok()) return std::nullopt;
  for (size_t required : {kConfiguration, kBudgetDay, kUsedCases, kSeenPairs}) {
    if (!slices[required].seen) return std::nullopt;
  }

  // Written the way the metadata writer writes it: members in their order, absent optional
  // values as null, the novelty memory and the watermark left out because they are empty.
  auto raw = [&](size_t member) {
    return text.substr(slices[member].begin, slices[member].end - slices[member].begin);
  };
  auto raw_or_null = [&](size_t member) {
    return slices[member].seen ? raw(member) : std::string_view("null");
  };
  std::string out;
  out.reserve(text.size());
  out.append("{\"configuration\":").append(raw(kConfiguration));
  out.append(",\"budget_day\":").append(raw(kBudgetDay));
  out.append(",\"used_cases\":").append(raw(kUsedCases));
  out.append(",\"last_leads_day\":").append(raw_or_null(kLastLeadsDay));
  out.append(",\"lead_batch\":").append(raw_or_null(kLeadBatch));
  out.append(",\"seen_pairs\":{}}");
  return out;
}

}  // namespace velk::store
