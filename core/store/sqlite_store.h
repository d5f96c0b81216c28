#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/store/core_store.h"
#include "core/store/sqlite_statement.h"

namespace velk::store {

// The one SQLite database file behind a core handle. Owns its connection exclusively and
// closes it when destroyed. The connection runs in SQLite's multi-thread mode: it must
// never be used by two threads at once, which the core's single serial caller guarantees.
class SqliteStore final : public CoreStore {
 public:
  // The only schema version this build reads and writes.
  static constexpr std::string_view kSchemaVersion = "1";

  // Opens or creates the database at `database_path` (UTF-8; SQLite's file URI form is
  // honoured), applies the connection settings, checks the schema version and creates what
  // is missing, and creates the installation identity once per file. On failure nothing
  // stays open. Errors: "store.sqlite" (with SQLite's text), "store.unsupported_version"
  // (with the stored version, and the file left unchanged).
  static Result<SqliteStore> open(std::string_view database_path);

  SqliteStore(SqliteStore&&) noexcept = default;
  SqliteStore& operator=(SqliteStore&&) noexcept = default;
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;
  ~SqliteStore() override = default;

  Result<std::string> installation_id() override;

  // Stored records skipped as unusable since the store was opened.
  uint64_t unreadable_records() const { return unreadable_records_; }
  // Counts one more skipped record, saturating at the largest u64.
  void count_unreadable_record();

  // The connection, for the store's own operations.
  sqlite3* connection() const { return connection_.get(); }

 private:
  explicit SqliteStore(Connection connection) : connection_(std::move(connection)) {}

  Status configure();
  Status migrate();
  Status initialize_installation_id();

  uint64_t unreadable_records_ = 0;
  Connection connection_;
};

}  // namespace velk::store
