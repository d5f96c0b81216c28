/*
 * Holds one SQLite handle for the object's lifetime and funnels every read through rows(), which
 * scalar() and names() narrow to one value or a set. Failures to open, execute or prepare are
 * recorded as non-fatal test failures, so the calling test keeps running.
 */
#pragma once

// Test support: a second, independent SQLite connection for preparing fixture files and
// inspecting what the store wrote.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>
#include <string>
#include <vector>

namespace velk::testing {

class RawDb {
 public:
  explicit RawDb(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) ADD_FAILURE() << sqlite3_errmsg(db_);
  }
  // A failed sqlite3_open normally still yields a handle, which must be closed too; closing null
  // does nothing.
  ~RawDb() { sqlite3_close(db_); }

  void exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << (message ? message : "?");
    }
    sqlite3_free(message);
  }

  // Every row of a query, each column as text ("NULL" for NULL).
  std::vector<std::vector<std::string>> rows(const std::string& sql) {
    std::vector<std::vector<std::string>> out;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return out;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const unsigned char* text = sqlite3_column_text(stmt, i);
        // Copied at once, because the next step invalidates SQLite's pointer.
        row.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
      }
      out.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    return out;
  }

  std::string scalar(const std::string& sql) {
    auto result = rows(sql);
    return result.empty() || result[0].empty() ? "<none>" : result[0][0];
  }

  std::set<std::string> names(const std::string& sql) {
    std::set<std::string> out;
    // Duplicates collapse and row order is lost.
    for (auto& row : rows(sql)) out.insert(row.at(0));
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace velk::testing
