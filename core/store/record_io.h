#pragma once

// The three ways every table of the store reads and writes its records, shared by the
// observation, finding, host and AI tables:
//
// - a list read: column 0 of every row read whole as text, then each text decoded; a text
//   that does not decode is skipped and counted in the store's unreadable_records, so a
//   damaged row never makes a read fail (only SQLite failures and non-text values do);
// - a keyed read: every row of a table as a map from key text to record text;
// - a replacement: make a table hold exactly a list of records, writing only rows whose text
//   changed and deleting rows whose key is gone.
//
// None of these opens or ends a transaction; callers that need atomicity run them inside
// their own and roll back on failure. Table and column names are the store's own constants
// and are checked to be plain identifiers before they go into a statement text; values are
// always bound as parameters.

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/error_codes.h"
#include "core/base/result.h"
#include "core/store/sqlite_statement.h"
#include "core/store/sqlite_store.h"

namespace velk::store {

// Key text to record text, for every row of one keyed table. Iteration order carries no
// meaning.
using KeyedRecords = std::unordered_map<std::string, std::string>;

// The column as text, valid until the statement moves on. NULL, integer, real and blob
// values, and text that is not valid UTF-8, fail with "store.sqlite": a record table holds
// nothing else, so such a value means a foreign or damaged database, not a damaged record.
Result<std::string_view> column_text(const Statement& statement, int column);

// Runs the statement (parameters already bound) and returns column 0 of every row as text,
// in row order. Any failure fails the whole read; nothing partial is returned.
Result<std::vector<std::string>> read_text_rows(Statement& statement);

// Runs a statement whose column 0 is an integer time and column 1 a text id and returns the
// pairs in row order. Nothing is decoded, so rows with damaged records appear too. A value of
// another type fails the whole read with "store.sqlite".
Result<std::vector<AgeRow>> store_read_ages(Statement& statement);

// "SELECT <key_column>, record_json FROM <table>": every row as key text to record text. A
// later row with the same key replaces an earlier one.
Result<KeyedRecords> store_load_keyed_records(sqlite3* db, std::string_view table,
                                              std::string_view key_column);

// "DELETE FROM <table> WHERE <key_column> = ?1", prepared once and run for each key. The
// first failure stops it; rows deleted before it stay deleted in the caller's transaction.
Status store_delete_by_key(sqlite3* db, std::string_view table, std::string_view key_column,
                           const std::vector<std::string>& keys);

// True for a name made only of lower-case ASCII letters, digits and '_' (not starting with a
// digit): the only names the store builds into statement texts.
bool is_plain_identifier(std::string_view name);

// Decodes every text of a list read, in order. A text that does not decode is left out and
// counted in `store`'s unreadable_records; the rest keep their order.
template <class Record>
std::vector<Record> decode_records(SqliteStore& store, const std::vector<std::string>& texts,
                                   Result<Record> (*decode)(std::string_view)) {
  std::vector<Record> records;
  records.reserve(texts.size());
  for (const std::string& text : texts) {
    Result<Record> record = decode(text);
    if (record.ok()) {
      records.push_back(std::move(record).value());
    } else {
      store.count_unreadable_record();
    }
  }
  return records;
}

// The list read: runs the statement, reads every row's column 0 as text, then decodes.
template <class Record>
Result<std::vector<Record>> store_read_records(SqliteStore& store, Statement& statement,
                                               Result<Record> (*decode)(std::string_view)) {
  auto texts = read_text_rows(statement);
  VELK_RETURN_IF_ERROR(texts);
  return decode_records(store, *texts, decode);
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

// Makes `table` hold exactly `records` (for duplicate keys, the last one), by difference:
//   1. load the table's keyed map;
//   2. for each record in order: serialize it, take its key (`key_of(record)`) out of the map;
//      when the removed text equals the new one byte for byte write nothing, otherwise run
//      `write_sql` with the row bound by `bind_row(statement, record, key, json)`;
//   3. delete every key left in the map.
// The first failure stops it ("store.encoding" for a record that cannot be written,
// "store.sqlite" otherwise); the caller's transaction rollback undoes what was done.
template <class Record, class KeyOf, class BindRow>
Status store_replace_records(sqlite3* db, std::string_view table, std::string_view key_column,
                             std::string_view write_sql, const std::vector<Record>& records,
                             KeyOf key_of, BindRow bind_row) {
  auto stored = store_load_keyed_records(db, table, key_column);
  VELK_RETURN_IF_ERROR(stored);
  KeyedRecords& remaining = *stored;

  auto write = Statement::prepare(db, write_sql);
  VELK_RETURN_IF_ERROR(write);
  std::string json;
  for (const Record& record : records) {
    json.clear();
    VELK_RETURN_IF_ERROR(detail::serialize_record(record, json));
    const std::string key = key_of(record);
    auto entry = remaining.find(key);
    bool unchanged = false;
    if (entry != remaining.end()) {
      unchanged = entry->second == json;
      remaining.erase(entry);
    }
    if (unchanged) continue;
    write->reset();
    VELK_RETURN_IF_ERROR(bind_row(*write, record, key, json));
    VELK_RETURN_IF_ERROR(write->step());
  }

  std::vector<std::string> gone;
  gone.reserve(remaining.size());
  for (auto& [key, text] : remaining) gone.push_back(key);
  return store_delete_by_key(db, table, key_column, gone);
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
