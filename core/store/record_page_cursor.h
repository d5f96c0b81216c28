#pragma once

// Where a keyset read of a record table stands: the order columns (time, id) of the last row
// read, kept exactly as stored, and how many rows the last page held. Reading the next page
// from this key instead of skipping an ever-growing OFFSET keeps every page's cost
// proportional to its own size.

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace velk::store {

// One stored value kept past its row. Integers and text, the values the order columns hold,
// are kept in place (the text's buffer is reused from row to row, so remembering every row
// of a page allocates nothing once it has grown); any other value is copied by SQLite.
class KeptValue {
 public:
  int type() const { return type_; }
  int64_t integer() const { return integer_; }
  std::string_view text() const { return text_; }
  // The copy of a value that is neither integer, text nor NULL.
  const sqlite3_value* other() const { return other_.get(); }

  // False when SQLite could not copy the value (out of memory).
  bool keep(const sqlite3_value* value) {
    auto* v = const_cast<sqlite3_value*>(value);
    const int type = sqlite3_value_type(v);
    switch (type) {
      case SQLITE_NULL:
        break;
      case SQLITE_INTEGER:
        integer_ = sqlite3_value_int64(v);
        break;
      case SQLITE_TEXT: {
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(v));
        const int size = sqlite3_value_bytes(v);
        if (bytes == nullptr && size > 0) return false;
        text_.assign(bytes == nullptr ? "" : bytes, static_cast<size_t>(size));
        break;
      }
      default: {
        Value copy(sqlite3_value_dup(value));
        if (copy == nullptr) return false;
        other_ = std::move(copy);
      }
    }
    type_ = type;
    return true;
  }

 private:
  struct FreeValue {
    void operator()(sqlite3_value* value) const { sqlite3_value_free(value); }
  };
  using Value = std::unique_ptr<sqlite3_value, FreeValue>;

  int type_ = SQLITE_NULL;
  int64_t integer_ = 0;
  std::string text_;
  Value other_;
};

class RecordPageCursor {
 public:
  // True once a page has read at least one row.
  bool started() const { return started_; }
  // Rows the last page read, those skipped as undecodable included.
  uint64_t last_page_rows() const { return last_page_rows_; }

  const KeptValue& time() const { return time_; }
  const KeptValue& id() const { return id_; }

  // Remembers a row's order columns; false when SQLite could not copy them (out of memory).
  bool remember(const sqlite3_value* time, const sqlite3_value* id) {
    if (!time_.keep(time) || !id_.keep(id)) return false;
    started_ = true;
    return true;
  }
  void set_last_page_rows(uint64_t rows) { last_page_rows_ = rows; }

 private:
  KeptValue time_;
  KeptValue id_;
  bool started_ = false;
  uint64_t last_page_rows_ = 0;
};

}  // namespace velk::store
