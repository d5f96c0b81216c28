#include "core/store/record_io.h"

#include <cstddef>
#include <cstdint>

namespace velk::store {
namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no sequence cut
// short at the end.
bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const uint8_t b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t length = 0;
    uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      if (b == 0xE0) low = 0xA0;   // overlong
      if (b == 0xED) high = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      if (b == 0xF0) low = 0x90;   // overlong
      if (b == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    if (n - i < length) return false;
    if (p[i + 1] < low || p[i + 1] > high) return false;
    for (size_t k = 2; k < length; ++k) {
      if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

bool is_plain_identifier(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

Result<std::string_view> column_text(const Statement& statement, int column) {
  if (statement.column_type(column) != SQLITE_TEXT) {
    return errors::store::sqlite("a stored value is not text");
  }
  const std::string_view text = statement.column_bytes(column);
  if (!is_valid_utf8(text)) return errors::store::sqlite("a stored text is not valid UTF-8");
  return text;
}

Result<std::vector<std::string>> read_text_rows(Statement& statement) {
  std::vector<std::string> texts;
  while (true) {
    auto row = statement.step();
    VELK_RETURN_IF_ERROR(row);
    if (!*row) break;
    auto text = column_text(statement, 0);
    VELK_RETURN_IF_ERROR(text);
    texts.emplace_back(*text);
  }
  return texts;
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
    auto text = column_text(*select, 1);
    VELK_RETURN_IF_ERROR(text);
    records.insert_or_assign(std::string(*key), std::string(*text));
  }
  return records;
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
    remove->reset();
    VELK_RETURN_IF_ERROR(remove->bind_text(1, key));
    VELK_RETURN_IF_ERROR(remove->step());
  }
  return Status::Ok();
}

}  // namespace velk::store
