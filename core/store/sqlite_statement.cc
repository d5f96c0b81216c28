#include "core/store/sqlite_statement.h"

#include <climits>

#include "core/base/error_codes.h"

namespace velk::store {

Error sqlite_error(sqlite3* db) {
  // Without a connection (allocation of the handle failed) only the generic text exists.
  return errors::store::sqlite(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(SQLITE_NOMEM));
}

Status exec_batch(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return sqlite_error(db);
  return Status::Ok();
}

void rollback_if_in_transaction(sqlite3* db) {
  if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}

Result<Statement> Statement::prepare(sqlite3* db, std::string_view sql) {
  // Statement texts are the store's own constants, far below INT_MAX.
  if (sql.size() > INT_MAX) return errors::store::sqlite("statement text is too long");
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) !=
      SQLITE_OK) {
    sqlite3_finalize(stmt);
    return sqlite_error(db);
  }
  return Statement(db, stmt);
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    db_ = other.db_;
    stmt_ = other.stmt_;
    other.stmt_ = nullptr;
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Status Statement::check_bind(int rc) {
  if (rc != SQLITE_OK) return sqlite_error(db_);
  return Status::Ok();
}

Status Statement::bind_text(int index, std::string_view text) {
  return check_bind(
      sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Status Statement::bind_text_in_place(int index, std::string_view text) {
  return check_bind(
      sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8));
}

Status Statement::bind_int64(int index, int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

Status Statement::bind_null(int index) { return check_bind(sqlite3_bind_null(stmt_, index)); }

Status Statement::bind_value(int index, const sqlite3_value* value) {
  return check_bind(sqlite3_bind_value(stmt_, index, value));
}

Result<bool> Statement::step() {
  switch (sqlite3_step(stmt_)) {
    case SQLITE_ROW:
      return true;
    case SQLITE_DONE:
      return false;
    default:
      return sqlite_error(db_);
  }
}

void Statement::reset() {
  // The error a failed run left is already reported by step(); reset only repeats it.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

uint64_t Statement::changes() const {
  const sqlite3_int64 count = sqlite3_changes64(db_);
  return count > 0 ? static_cast<uint64_t>(count) : 0;
}

std::string_view Statement::column_bytes(int column) const {
  // sqlite3_column_blob first, then the length: that order keeps the pointer valid and
  // reads text with embedded NUL bytes whole.
  const void* data = sqlite3_column_blob(stmt_, column);
  const int size = sqlite3_column_bytes(stmt_, column);
  if (data == nullptr || size <= 0) return {};
  return {static_cast<const char*>(data), static_cast<size_t>(size)};
}

}  // namespace velk::store
