/*
 * Scans, compares and trims keyed record tables through prepared SQLite statements. Table and
 * column names are checked before they are joined into the SQL, because SQLite cannot bind a name
 * as a parameter. Each scan steps its statement until no row is left and looks at a value's
 * storage type before its bytes: an unusable key ends the scan with an error, while an unusable
 * record value is tolerated. The comparison gathers the stored keys that the new list lacks, in
 * the form the delete takes. No function keeps state between calls.
 */
#include "core/store/record_io.h"

#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "core/records/text_scan.h"

namespace velk::store {

bool is_plain_identifier(std::string_view name) {
  // The empty name needs its own test, since the loop below would find no character to refuse and
  // name[0] would not exist. A digit is refused only in front: "2t" stops here, "t2" passes.
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

Result<std::string_view> column_text(const Statement& statement, int column) {
  // The type is asked before the bytes, because SQLite can convert a value when it is read as
  // text, after which its reported type means nothing.
  if (statement.column_type(column) != SQLITE_TEXT) {
    return errors::store::sqlite("a stored value is not text");
  }
  const std::string_view text = statement.column_bytes(column);
  if (!records::is_valid_utf8_text(text)) {
    return errors::store::sqlite("a stored text is not valid UTF-8");
  }
  return text;
}

std::optional<std::string_view> stored_text(const Statement& statement, int column) {
  if (statement.column_type(column) != SQLITE_TEXT) return std::nullopt;
  const std::string_view text = statement.column_bytes(column);
  if (!records::is_valid_utf8_text(text)) return std::nullopt;
  return text;
}

Result<std::vector<AgeRow>> store_read_ages(Statement& statement) {
  std::vector<AgeRow> ages;
  while (true) {
    auto row = statement.step();
    VELK_RETURN_IF_ERROR(row);
    if (!*row) break;
    if (statement.column_type(0) != SQLITE_INTEGER) {
      return errors::store::sqlite("a stored time is not an integer");
    }
    auto id = column_text(statement, 1);
    VELK_RETURN_IF_ERROR(id);
    // The id is a view into the current row, so it is copied before the next step ends it.
    ages.push_back(AgeRow{statement.column_int64(0), std::string(*id)});
  }
  return ages;
}

Result<KeyedRecords> store_load_keyed_records(sqlite3* db, std::string_view table,
                                              std::string_view key_column) {
  if (!is_plain_identifier(table) || !is_plain_identifier(key_column)) {
    return errors::store::sqlite("invalid table or column name");
  }
  const std::string sql =
      "SELECT " + std::string(key_column) + ", record_json FROM " + std::string(table);
  auto select = Statement::prepare(db, sql);
  VELK_RETURN_IF_ERROR(select);
  KeyedRecords records;
  while (true) {
    auto row = select->step();
    VELK_RETURN_IF_ERROR(row);
    if (!*row) break;
    auto key = column_text(*select, 0);
    VELK_RETURN_IF_ERROR(key);
    const std::optional<std::string_view> text = stored_text(*select, 1);
    records.insert_or_assign(std::string(*key), std::string(text.value_or(std::string_view())));
  }
  return records;
}

Result<StoredDifference> store_compare_records(sqlite3* db, std::string_view table,
                                               std::string_view key_column,
                                               const std::vector<std::string>& keys,
                                               const std::vector<std::string>& texts) {
  if (!is_plain_identifier(table) || !is_plain_identifier(key_column)) {
    return errors::store::sqlite("invalid table or column name");
  }
  // The first record of each key; later ones are written whatever the table holds.
  std::unordered_map<std::string_view, size_t> first_of_key;
  first_of_key.reserve(keys.size());
  // emplace leaves an existing entry alone, so keys a, b, a map a to 0 and b to 1. The map's views
  // point into `keys`, which outlives it.
  for (size_t i = 0; i < keys.size(); ++i) first_of_key.emplace(keys[i], i);

  const std::string sql =
      "SELECT " + std::string(key_column) + ", record_json FROM " + std::string(table);
  auto select = Statement::prepare(db, sql);
  VELK_RETURN_IF_ERROR(select);
  StoredDifference difference;
  // Starting from false makes a record count as changed unless the scan proves otherwise: one
  // whose key is not stored, and the second a of a, b, a.
  difference.unchanged.assign(keys.size(), false);
  while (true) {
    auto row = select->step();
    VELK_RETURN_IF_ERROR(row);
    if (!*row) break;
    auto key = column_text(*select, 0);
    VELK_RETURN_IF_ERROR(key);
    const auto found = first_of_key.find(*key);
    if (found == first_of_key.end()) {
      difference.gone.emplace_back(*key);
      continue;
    }
    // A damaged stored value is never equal, so its row is rewritten. Text byte-equal to the
    // record's own is valid UTF-8 like it, so the stored bytes need no check of their own.
    difference.unchanged[found->second] =
        select->column_type(1) == SQLITE_TEXT && select->column_bytes(1) == texts[found->second];
  }
  return difference;
}

Status store_delete_by_key(sqlite3* db, std::string_view table, std::string_view key_column,
                           const std::vector<std::string>& keys) {
  if (!is_plain_identifier(table) || !is_plain_identifier(key_column)) {
    return errors::store::sqlite("invalid table or column name");
  }
  const std::string sql =
      "DELETE FROM " + std::string(table) + " WHERE " + std::string(key_column) + " = ?1";
  auto remove = Statement::prepare(db, sql);
  VELK_RETURN_IF_ERROR(remove);
  for (const std::string& key : keys) {
    // SQLite refuses new bindings on a statement that was stepped and not reset, so the reset
    // comes before the bind.
    remove->reset();
    VELK_RETURN_IF_ERROR(remove->bind_text(1, key));
    VELK_RETURN_IF_ERROR(remove->step());
  }
  return Status::Ok();
}

}  // namespace velk::store
