#pragma once

// Where a keyset read of a record table stands: the order columns (time, id) of the last row
// read, kept exactly as stored, and how many rows the last page held. Reading the next page
// from this key instead of skipping an ever-growing OFFSET keeps every page's cost
// proportional to its own size.

#include <sqlite3.h>

#include <cstdint>
#include <memory>

namespace velk::store {

class RecordPageCursor {
 public:
  // True once a page has read at least one row.
  bool started() const { return time_ != nullptr; }
  // Rows the last page read, those skipped as undecodable included.
  uint64_t last_page_rows() const { return last_page_rows_; }

  const sqlite3_value* time() const { return time_.get(); }
  const sqlite3_value* id() const { return id_.get(); }

  // Remembers a row's order columns; false when SQLite could not copy them (out of memory).
  bool remember(const sqlite3_value* time, const sqlite3_value* id) {
    Value time_copy(sqlite3_value_dup(time));
    Value id_copy(sqlite3_value_dup(id));
    if (time_copy == nullptr || id_copy == nullptr) return false;
    time_ = std::move(time_copy);
    id_ = std::move(id_copy);
    return true;
  }
  void set_last_page_rows(uint64_t rows) { last_page_rows_ = rows; }

 private:
  struct FreeValue {
    void operator()(sqlite3_value* value) const { sqlite3_value_free(value); }
  };
  using Value = std::unique_ptr<sqlite3_value, FreeValue>;

  Value time_;
  Value id_;
  uint64_t last_page_rows_ = 0;
};

}  // namespace velk::store
