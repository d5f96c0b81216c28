#pragma once

// Small owners for SQLite handles, shared by every store operation. Statements are prepared
// from their text when an operation runs and finalized when it ends; nothing is cached.

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string_view>

#include "core/base/result.h"

namespace velk::store {

// Closes a connection. sqlite3_close_v2 still releases everything later if a statement were
// left unfinalized, and a failing close is ignored: there is nobody left to tell.
struct ConnectionCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

// The store error for the connection's most recent failure ("store.sqlite").
Error sqlite_error(sqlite3* db);

// Runs a text of statements separated by semicolons. Stops at the first failing statement;
// the statements before it stay applied.
Status exec_batch(sqlite3* db, const char* sql);

// Sends ROLLBACK when, and only when, a transaction is open on the connection. A failing
// rollback is ignored: the caller reports the error that made it roll back.
void rollback_if_in_transaction(sqlite3* db);

// Runs `body` (returning Status) between "BEGIN DEFERRED" and "COMMIT". When any step fails
// the transaction is rolled back (only if one is open) and the failing step's error returned,
// so the body's writes take effect together or not at all. Statements the body prepares must
// be finalized before it returns, which their scope takes care of.
//
// Inside a transaction that is already open (the store's group of ingest writes, see
// SqliteStore::join_write_group) the body runs under a savepoint instead: its writes still
// take effect together or not at all, and a failure undoes only them, never the writes of the
// group around it.
template <class Body>
Status in_deferred_transaction(sqlite3* db, Body&& body) {
  if (sqlite3_get_autocommit(db) == 0) {
    VELK_RETURN_IF_ERROR(exec_batch(db, "SAVEPOINT velk_nested"));
    Status status = body();
    if (status.ok()) status = exec_batch(db, "RELEASE velk_nested");
    if (!status.ok() && sqlite3_get_autocommit(db) == 0) {
      sqlite3_exec(db, "ROLLBACK TO velk_nested; RELEASE velk_nested", nullptr, nullptr, nullptr);
    }
    return status;
  }
  Status status = [&]() -> Status {
    VELK_RETURN_IF_ERROR(exec_batch(db, "BEGIN DEFERRED"));
    VELK_RETURN_IF_ERROR(body());
    return exec_batch(db, "COMMIT");
  }();
  if (!status.ok()) rollback_if_in_transaction(db);
  return status;
}

// One prepared statement, finalized when it goes out of scope.
class Statement {
 public:
  static Result<Statement> prepare(sqlite3* db, std::string_view sql);

  Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) {
    other.stmt_ = nullptr;
  }
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1, as in "?1". Text is copied by SQLite.
  Status bind_text(int index, std::string_view text);
  // The same without the copy: SQLite reads `text` where it is, so it must stay unchanged until
  // the statement is next reset (which clears every binding).
  Status bind_text_in_place(int index, std::string_view text);
  Status bind_int64(int index, int64_t value);
  Status bind_null(int index);
  // Binds a copy of a value read from a column, whatever its type, so a keyset read compares
  // against exactly what was stored.
  Status bind_value(int index, const sqlite3_value* value);

  // Advances to the next row: true when a row is available, false when the statement is done.
  Result<bool> step();
  // Makes the statement ready to run again and clears its parameters, so one prepared
  // statement serves every item of a list.
  void reset();
  // Rows changed by the statement's last completed run (SQLite's count for the connection).
  uint64_t changes() const;

  // Column accessors for the current row; columns are numbered from 0.
  int column_type(int column) const { return sqlite3_column_type(stmt_, column); }
  int64_t column_int64(int column) const { return sqlite3_column_int64(stmt_, column); }
  // The column's bytes (text or blob), valid until the next step. Empty for NULL.
  std::string_view column_bytes(int column) const;
  // The column's value as SQLite holds it, valid until the next step (copy with
  // sqlite3_value_dup to keep it).
  sqlite3_value* column_value(int column) const { return sqlite3_column_value(stmt_, column); }

 private:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Status check_bind(int rc);

  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

}  // namespace velk::store
