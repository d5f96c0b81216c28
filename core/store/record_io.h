#pragma once

// The three ways every table of the store reads and writes its records, shared by the
// observation, finding, host and AI tables:
//
// - a list read: column 0 of every row read as text and decoded; a text that does not decode
//   is skipped and counted in the store's unreadable_records, so a damaged row never makes a
//   read fail (only SQLite failures do, and, where the caller asks for it, a stored value
//   that is not valid text);
// - a keyed read: every row of a table as a map from key text to record text;
// - a replacement: make a table hold exactly a list of records, writing only rows whose text
//   changed and deleting rows whose key is gone.
//
// None of these opens or ends a transaction; callers that need atomicity run them inside
// their own and roll back on failure. Table and column names are the store's own constants
// and are checked to be plain identifiers before they go into a statement text; values are
// always bound as parameters.

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/error_codes.h"
#include "core/base/result.h"
#include "core/records/json_reader.h"
#include "core/store/sqlite_statement.h"
#include "core/store/sqlite_store.h"

namespace velk::store {

// Key text to record text, for every row of one keyed table. Iteration order carries no
// meaning. A stored record value that is not valid text is held as the empty text, which no
// record's JSON equals, so a replacement rewrites or deletes that row.
using KeyedRecords = std::unordered_map<std::string, std::string>;

// The column as text, valid until the statement moves on. NULL, integer, real and blob
// values, and text that is not valid UTF-8, fail with "store.sqlite": a record table holds
// nothing else, so such a value means a foreign or damaged database, not a damaged record.
Result<std::string_view> column_text(const Statement& statement, int column);

// The column's bytes when it holds text that is valid UTF-8, or nothing (NULL, integer,
// real, blob, or text that is not UTF-8). The view is valid until the statement moves on.
std::optional<std::string_view> stored_text(const Statement& statement, int column);

// What a list read does with a stored value that is not valid text.
enum class DamagedValue : uint8_t {
  // The read fails with "store.sqlite" (the single-row state tables: their value must be
  // there as text or the database is foreign).
  kFail,
  // The row is skipped and counted like a text that does not decode (the record tables: one
  // damaged row must not lock the user out of every other one).
  kSkip,
};

// Runs a statement whose column 0 is an integer time and column 1 a text id and returns the
// pairs in row order. Nothing is decoded, so rows with damaged records appear too. A value of
// another type fails the whole read with "store.sqlite".
Result<std::vector<AgeRow>> store_read_ages(Statement& statement);

// "SELECT <key_column>, record_json FROM <table>": every row as key text to record text. A
// later row with the same key replaces an earlier one. A key that is not valid text fails the
// read with "store.sqlite"; a damaged record value reads as the empty text (see KeyedRecords).
Result<KeyedRecords> store_load_keyed_records(sqlite3* db, std::string_view table,
                                              std::string_view key_column);

// "DELETE FROM <table> WHERE <key_column> = ?1", prepared once and run for each key. The
// first failure stops it; rows deleted before it stay deleted in the caller's transaction.
Status store_delete_by_key(sqlite3* db, std::string_view table, std::string_view key_column,
                           const std::vector<std::string>& keys);

// True for a name made only of lower-case ASCII letters, digits and '_' (not starting with a
// digit): the only names the store builds into statement texts.
bool is_plain_identifier(std::string_view name);

// The list read: runs the statement and decodes every row's column 0 in row order. Each text
// is decoded straight from SQLite's row buffer, so no text is copied; the skipped rows are
// counted only once every row was read, so a read that fails counts nothing and returns
// nothing, exactly as if all texts had been read before the first was decoded.
//
// `decode` reads one text into a default record (records::read_record_json_into), so each
// record is built where it stays. `expected_rows` (the statement's LIMIT, when it has one)
// sizes the list up front, up to a bound, so a page of large records is not moved again as
// the list grows.
template <class Record>
Result<std::vector<Record>> store_read_records(SqliteStore& store, Statement& statement,
                                               Status (*decode)(std::string_view, Record&),
                                               DamagedValue damaged = DamagedValue::kFail,
                                               int64_t expected_rows = 0) {
  constexpr int64_t kMostReserved = 1 << 16;
  std::vector<Record> records;
  if (expected_rows > 0) {
    records.reserve(static_cast<size_t>(std::min(expected_rows, kMostReserved)));
  }
  uint64_t skipped = 0;
  while (true) {
    auto row = statement.step();
    VELK_RETURN_IF_ERROR(row);
    if (!*row) break;
    const std::optional<std::string_view> text = stored_text(statement, 0);
    if (!text) {
      if (damaged == DamagedValue::kFail) {
        VELK_RETURN_IF_ERROR(column_text(statement, 0));  // the error that names the fault
      }
      ++skipped;
      continue;
    }
    if (!decode(*text, records.emplace_back()).ok()) {
      records.pop_back();
      ++skipped;
    }
  }
  store.count_unreadable_records(skipped);
  return records;
}

namespace detail {

// The record's JSON text. Records whose writer cannot fail return nothing from serialize();
// a writer that can fail returns a Status, whose failure becomes "store.encoding".
template <class Record>
Status serialize_record(const Record& record, std::string& out) {
  if constexpr (std::is_void_v<decltype(record.serialize(out))>) {
    record.serialize(out);
    return Status::Ok();
  } else {
    Status written = record.serialize(out);
    if (!written.ok()) return errors::store::encoding(written.error().message);
    return Status::Ok();
  }
}

}  // namespace detail

// Which records of a replacement already stand in the table byte for byte, and which stored
// keys no record carries. Built by one scan of "SELECT <key_column>, record_json FROM <table>"
// that compares each stored text with the new one in place, so no stored text is copied.
// `keys` and `texts` are the records' keys and JSON in list order; for a key given twice only
// its first record is compared (a later one is always written, as the map-based form of the
// replacement does). A key that is not valid text fails with "store.sqlite"; a damaged record
// value equals no text.
struct StoredDifference {
  std::vector<bool> unchanged;  // per record
  std::vector<std::string> gone;
};
Result<StoredDifference> store_compare_records(sqlite3* db, std::string_view table,
                                               std::string_view key_column,
                                               const std::vector<std::string>& keys,
                                               const std::vector<std::string>& texts);

// Makes `table` hold exactly `records` (for duplicate keys, the last one), by difference:
//   1. serialize every record and take its key (`key_of(record)`);
//   2. compare with the table (store_compare_records): a record whose key is stored with a
//      byte-equal text is unchanged;
//   3. for each record in order that is not unchanged, run `write_sql` with the row bound by
//      `bind_row(statement, record, key, json)`;
//   4. delete every stored key that no record carries.
// The result is the one of the map-based replacement (load the keyed map, write what differs,
// delete what is left) without holding a copy of every stored text. The first failure stops
// it ("store.encoding" for a record that cannot be written, "store.sqlite" otherwise); the
// caller's transaction rollback undoes what was done.
template <class Record, class KeyOf, class BindRow>
Status store_replace_records(sqlite3* db, std::string_view table, std::string_view key_column,
                             std::string_view write_sql, const std::vector<Record>& records,
                             KeyOf key_of, BindRow bind_row) {
  std::vector<std::string> keys;
  std::vector<std::string> texts;
  keys.reserve(records.size());
  texts.reserve(records.size());
  for (const Record& record : records) {
    std::string json;
    VELK_RETURN_IF_ERROR(detail::serialize_record(record, json));
    texts.push_back(std::move(json));
    keys.push_back(key_of(record));
  }
  auto difference = store_compare_records(db, table, key_column, keys, texts);
  VELK_RETURN_IF_ERROR(difference);

  auto write = Statement::prepare(db, write_sql);
  VELK_RETURN_IF_ERROR(write);
  for (size_t i = 0; i < records.size(); ++i) {
    if (difference->unchanged[i]) continue;
    write->reset();
    VELK_RETURN_IF_ERROR(bind_row(*write, records[i], keys[i], texts[i]));
    VELK_RETURN_IF_ERROR(write->step());
  }
  return store_delete_by_key(db, table, key_column, difference->gone);
}

// The replacement with the plain write of the keyed tables whose key column is `id`:
// "INSERT OR REPLACE INTO <table>(id, record_json) VALUES (?1, ?2)".
template <class Record, class KeyOf>
Status store_replace_records(sqlite3* db, std::string_view table,
                             const std::vector<Record>& records, KeyOf key_of) {
  if (!is_plain_identifier(table)) return errors::store::sqlite("invalid table name");
  const std::string write_sql =
      "INSERT OR REPLACE INTO " + std::string(table) + "(id, record_json) VALUES (?1, ?2)";
  return store_replace_records(db, table, "id", write_sql, records, key_of,
                               [](Statement& statement, const Record&, const std::string& key,
                                  const std::string& json) -> Status {
                                 VELK_RETURN_IF_ERROR(statement.bind_text(1, key));
                                 return statement.bind_text(2, json);
                               });
}

}  // namespace velk::store
