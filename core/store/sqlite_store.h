#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/store/core_store.h"
#include "core/store/derived_record_cache.h"
#include "core/store/record_page_cursor.h"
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
  // Commits the open group of writes (a failure there has nobody left to tell).
  ~SqliteStore() override;

  Result<std::string> installation_id() override;

  // The record tables (record_tables.cc); contracts on CoreStore.
  Status upsert_flow(const core::NetworkFlow& flow) override;
  Status upsert_file_activity(const core::FileActivityRecord& activity) override;
  Result<uint64_t> delete_flows(const std::vector<std::string>& ids) override;
  Result<uint64_t> delete_file_activities(const std::vector<std::string>& ids) override;
  Result<std::vector<AgeRow>> flow_ages() override;
  Result<std::vector<AgeRow>> file_activity_ages() override;
  Result<std::vector<core::NetworkFlow>> recent_flows_page(int64_t since, int64_t limit,
                                                           int64_t offset) override;
  Result<std::vector<core::FileActivityRecord>> recent_file_activities_page(
      int64_t since, int64_t limit, int64_t offset) override;
  // Shown each row a keyset read decodes, in order: its SQLite row id, its stored text (valid
  // only during the call) and the record read from it.
  template <class Record>
  using DecodedRowSeen =
      std::function<void(int64_t row_id, std::string_view text, const Record& record)>;
  // The same rows in the same order, read by key: each call reads the `limit` rows (negative:
  // all) that follow `cursor` (from the newest when it has not started) and moves it past
  // them, undecodable rows included, so paging costs the same whatever the depth. `seen`,
  // when given, is shown every row that decoded.
  Result<std::vector<core::NetworkFlow>> recent_flows_after(
      int64_t since, int64_t limit, RecordPageCursor& cursor,
      const DecodedRowSeen<core::NetworkFlow>* seen = nullptr);
  Result<std::vector<core::FileActivityRecord>> recent_file_activities_after(
      int64_t since, int64_t limit, RecordPageCursor& cursor,
      const DecodedRowSeen<core::FileActivityRecord>* seen = nullptr);
  Result<std::vector<core::SecurityFinding>> recent_findings(int64_t since, int64_t limit) override;
  Result<std::vector<core::FileFlowCorrelation>> recent_correlations(int64_t since,
                                                                     int64_t limit) override;
  Status replace_findings(const std::vector<core::SecurityFinding>& findings) override;
  Status replace_correlations(const std::vector<core::FileFlowCorrelation>& correlations) override;
  Result<std::optional<core::HostState>> load_host_state() override;
  Status save_host_state(const core::HostState& state) override;
  Result<core::RuleSettings> load_rule_settings() override;
  Status save_rule_settings(const core::RuleSettings& settings) override;
  Result<core::EnforcementState> load_enforcement_state() override;
  Status save_enforcement_state(const core::EnforcementState& state) override;
  Result<core::TrustState> load_trust_state() override;
  Status save_trust_state(const core::TrustState& state) override;

  // The same four list reads without decoding: each row's SQLite row id and its stored
  // record text (valid UTF-8) go to `visit`, in the same order and under the same
  // conditions and limits; `visit` returns whether it could use the text. A row whose value
  // is not valid text, or that `visit` refuses, is counted in unreadable_records once the
  // read has succeeded, as the decoding reads count theirs. The text is valid only during
  // the call.
  //
  // With TextCheck::kByVisitor only the value's type is checked: `visit` gets the stored bytes
  // of every text value and must refuse those that are not valid UTF-8 itself. For a reader
  // that finds most texts byte-equal to ones it checked before, and so need check only the
  // others.
  using RecordTextVisitor = std::function<bool(int64_t row_id, std::string_view text)>;
  enum class TextCheck { kUtf8, kByVisitor };
  Status visit_recent_flows(int64_t since, int64_t limit, const RecordTextVisitor& visit,
                            TextCheck check = TextCheck::kUtf8);
  Status visit_recent_file_activities(int64_t since, int64_t limit, const RecordTextVisitor& visit,
                                      TextCheck check = TextCheck::kUtf8);
  Status visit_recent_correlations(int64_t since, int64_t limit, const RecordTextVisitor& visit,
                                   TextCheck check = TextCheck::kUtf8);
  Status visit_recent_findings(int64_t since, int64_t limit, const RecordTextVisitor& visit,
                               TextCheck check = TextCheck::kUtf8);
  // The stored flows with the given ids (hyphenated lower-case texts), in the order given, as
  // the list reads above hand them over; an id with no stored row is passed over.
  // One statement, whatever the number of ids.
  Status visit_flows_by_id(const std::vector<std::string>& ids, const RecordTextVisitor& visit,
                           TextCheck check = TextCheck::kUtf8);
  // The related flow ids (as stored texts) of the findings recent_findings(since, limit) lists,
  // finding by finding in its order; a finding whose record is not JSON names none. One
  // statement; nothing is decoded or counted.
  Status visit_recent_finding_flow_ids(int64_t since, int64_t limit,
                                       const std::function<void(std::string_view id)>& visit);

  // What snapshots derived from the rows of each list last time (see DerivedRecordCache).
  DerivedRecordCache& flow_cache() { return flow_cache_; }
  DerivedRecordCache& file_activity_cache() { return file_activity_cache_; }
  DerivedRecordCache& correlation_cache() { return correlation_cache_; }
  DerivedRecordCache& finding_cache() { return finding_cache_; }

  // Stored records skipped as unusable since the store was opened.
  uint64_t unreadable_records() const { return unreadable_records_; }
  // Counts one more skipped record (or `count` more), saturating at the largest u64.
  void count_unreadable_record();
  void count_unreadable_records(uint64_t count);
  // Runs `read` and leaves that count as it was: for reads made ahead of time, whose skipped
  // rows are counted by the reads that would have shown them.
  template <class Read>
  auto without_counting_unreadable(Read&& read) {
    const uint64_t kept = unreadable_records_;
    auto result = read();
    unreadable_records_ = kept;
    return result;
  }

  // The connection, for the store's own operations.
  sqlite3* connection() const { return connection_.get(); }

  // Grouped ingest writes. Committing every observation on its own writes each touched page
  // (the row and four index pages) to the write-ahead log once per observation, which bounded
  // ingest to a few thousand observations a second. While grouping is on, the two upserts
  // join one open transaction, which is committed after group_write_limit() writes or once it
  // is kMaxGroupAge old (checked at each write), by commit_write_group, and before every
  // operation that must run outside a transaction (compaction, clearing, checkpoints) and when
  // the store closes. Other writers run inside the group under a savepoint
  // (in_deferred_transaction). What a crash can lose is the open group: at most that many
  // writes, at most kMaxGroupAge old.
  static constexpr std::chrono::milliseconds kMaxGroupAge{200};
  // A group's pages reach the log together at its commit, so its size follows the log's room
  // (bound_write_ahead_log): about one write per 2.5 KiB of room, from 32 to 1,024, and records
  // of at most half the room together. Every group rewrites the id index's pages its rows
  // fall on (ids are random, so nearly all of them), which a larger group pays for once over
  // more writes.
  static constexpr uint64_t kMinGroupWrites = 32;
  static constexpr uint64_t kMaxGroupWrites = 1'024;
  uint64_t group_write_limit() const { return group_write_limit_; }
  // How many writes the next group takes at most: the limit above, or fewer when the writes
  // of the last groups made more log pages each than a group may (half the log's room). An
  // update of an older flow rewrites pages all over the table and its indexes where a new flow
  // appends to a few, so what a group of a given size puts in the log varies many times over.
  uint64_t group_write_target() const { return group_write_target_; }
  // Fewer writes than this a group never takes, however many pages each makes.
  static constexpr uint64_t kMinFittedGroupWrites = 8;
  // Record bytes the two upserts have written since the store was opened (saturating).
  uint64_t upserted_bytes() const { return upserted_bytes_; }
  void set_write_grouping(bool on) { grouping_ = on; }
  // Commits the open group, if any. Its failure is "store.sqlite"; the group's writes are then
  // rolled back (SQLite cannot keep a transaction whose commit failed).
  Status commit_write_group();
  bool write_group_open() const { return group_writes_ > 0 || group_started_.has_value(); }

  // The write-ahead log's bound: the log is checkpointed automatically once it holds about
  // `bytes`, and truncated back to the larger of `bytes` and `file_bytes` when it is reused
  // after a checkpoint. Sets the group size to match `bytes`.
  Status bound_write_ahead_log(uint64_t bytes, uint64_t file_bytes = 0);
  // Copies the log into the database file and truncates it to zero length; commits the open
  // group first, and waits for a copy of the log under way on the store's other connection. The row
  // the checkpoint returns is not inspected (see compact). Without `wait_for_readers` a reader or
  // writer of another connection that still needs the log is waited for at most
  // kOutsideReaderWaitMs: a tool that polls the database holds it for a few milliseconds at a time;
  // one that holds it longer leaves the log for a later checkpoint.
  Status checkpoint_truncate(bool wait_for_readers = true);
  // How long upkeep checkpoints wait for another connection's readers (see on_wal_commit).
  static constexpr int kOutsideReaderWaitMs = 50;
  // Shown each time such a bounded wait waits again: a test's seam to act as the outside reader.
  void set_busy_wait_observer(std::function<void(int attempt)> observer) {
    wal_watch_->on_busy_wait = std::move(observer);
  }
  // The size of the write-ahead log file on disk (0 when there is none).
  uint64_t wal_file_bytes() const;
  // How many pages the last commit put in the log, and how many one transaction may: half
  // the log's room, so that the log a checkpoint is due at plus one transaction stay within
  // the room and a half (what the bound's `file_bytes` leaves it on disk).
  uint64_t last_commit_log_pages() const { return wal_watch_->last_commit_pages; }
  uint64_t transaction_log_pages() const { return wal_watch_->checkpoint_pages / 2; }
  // How many writes like the `writes` of the last commit fit in one transaction's pages, from
  // the pages that commit put in the log; nothing when it tells nothing (no writes, no pages).
  std::optional<uint64_t> writes_fitting_transaction(uint64_t writes) const;

 private:
  explicit SqliteStore(Connection connection)
      : wal_watch_(std::make_unique<WalWatch>()), connection_(std::move(connection)) {}

  // Copies the log into the database file on a thread and connection of its own (sqlite_store.cc).
  class LogCopier;
  // What the log's commits tell: the pages in the log after the last commit, how many that
  // commit added, and how long the log may grow before a checkpoint copies it out. On the heap,
  // so the connection's hook keeps its address when the store moves.
  struct WalWatch {
    WalWatch();
    ~WalWatch();
    uint64_t pages = 0;
    uint64_t last_commit_pages = 0;
    uint64_t checkpoint_pages = 1'000;
    // The log's length at which the next truncating checkpoint is tried, once the passive ones
    // could not bring the log back (0: none is owed).
    uint64_t truncate_at_pages = 0;
    // Shown each time a bounded wait for another connection's readers or writer waits again
    // (a test's seam).
    std::function<void(int attempt)> on_busy_wait;
    // The log's length when the copier was last asked for a pass ahead of the checkpoint.
    uint64_t copy_asked_at_pages = 0;
    // Started at the first pass asked for; none when it could not start (the hook then copies
    // the log itself, as it would without one).
    std::unique_ptr<LogCopier> copier;
    bool copier_failed = false;
  };
  // The copier of `watch`, started on first use for the database `name` of `db`; null when it
  // cannot run.
  static LogCopier* log_copier(WalWatch& watch, sqlite3* db, const char* name);
  // A checkpoint that copies the whole log and truncates it, waiting up to
  // kOutsideReaderWaitMs for other connections to finish what holds it back.
  static int truncate_with_bounded_wait(WalWatch& watch, sqlite3* db, const char* name);
  // Waits for the copier's pass, if one runs or is owed: two checkpoints cannot run at once, and
  // the second would silently copy nothing.
  static void settle_log_copier(WalWatch& watch);
  static int bounded_busy_wait(void* watch, int attempt);
  // The connection's write-ahead-log hook, after every commit: counts the pages and, once the
  // log holds its room, checkpoints it as the automatic checkpoint would (passively, copying
  // what no reader still needs), which this hook replaces. The copying runs on the copier's
  // thread: from a quarter of the room on, each further eighth of it is copied while the writer
  // goes on, so at the room the writer waits only for the pages of the last commits to be
  // copied (after which its next transaction starts the log over, as after its own checkpoint). A
  // passive checkpoint never resets a log that another connection is reading (a user's tool polling
  // the file, say), so the log can grow past its room while each commit appends to it; once it
  // holds twice its room, the hook truncates it (truncate_with_bounded_wait), and when that finds
  // the reader still there, tries again after each further room of growth.
  static int on_wal_commit(void* watch, sqlite3* db, const char* name, int pages);
  // Fits the next group's size to how many log pages a write of the group just committed made.
  void fit_group_to_log(uint64_t writes);

  Status check_schema_version();
  Status configure();
  Status migrate();
  Status initialize_installation_id();

  // The statement of `sql`, prepared on first use and kept for the connection's life.
  Result<Statement*> cached_statement(std::optional<Statement>& slot, const char* sql);
  // Opens the group for an upsert when grouping is on and no transaction is open.
  Status join_write_group();
  // Counts one grouped write of a `record_bytes` record and commits the group when it is full
  // or old enough.
  Status after_grouped_write(uint64_t record_bytes);

  bool grouping_ = false;
  uint64_t group_write_limit_ = 128;
  uint64_t group_write_target_ = 128;
  uint64_t group_byte_limit_ = 1'048'576;
  uint64_t group_writes_ = 0;
  uint64_t group_bytes_ = 0;
  uint64_t upserted_bytes_ = 0;
  std::optional<std::chrono::steady_clock::time_point> group_started_;

  // What the upserts write through, kept so that their capacity is reused (see upsert_flow).
  // A buffer keeps the largest record written so far, which the record's own bounds limit.
  struct WriteBuffers {
    std::string record_json;
    std::string id;
  };
  WriteBuffers write_buffers_;
  std::unique_ptr<WalWatch> wal_watch_;
  uint64_t unreadable_records_ = 0;
  DerivedRecordCache flow_cache_;
  DerivedRecordCache file_activity_cache_;
  DerivedRecordCache correlation_cache_;
  DerivedRecordCache finding_cache_;
  Connection connection_;
  // The two upserts run once per accepted observation, and compiling either costs about as
  // much as the SQLite write itself; they alone are kept prepared, and always left reset, so
  // no kept statement holds a lock or a read snapshot between operations. Declared after the
  // connection so that they are finalized before it closes.
  std::optional<Statement> upsert_flow_statement_;
  std::optional<Statement> upsert_file_activity_statement_;
};

}  // namespace velk::store
