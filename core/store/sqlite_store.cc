#include "core/store/sqlite_store.h"

#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <thread>

#include "core/base/error_codes.h"
#include "core/base/stage_timer.h"
#include "core/base/utf8.h"
#include "core/store/installation_uuid.h"

namespace velk::store {
namespace {

// READWRITE | CREATE | URI | NOMUTEX (0x8046): read-write, created when missing, a file URI
// is interpreted as one, and no per-connection mutex because one caller thread owns it.
// How long a statement waits for a lock another connection holds before it fails as busy.
constexpr int kBusyTimeoutMs = 5'000;

constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

// Write-ahead log with syncs only at checkpoints; deleted content is overwritten so removed
// records do not stay readable in the file; another connection's lock is waited for up to
// five seconds. The values the PRAGMAs return are not needed.
constexpr char kConfigureSql[] =
    "PRAGMA journal_mode=WAL;"
    "PRAGMA synchronous=NORMAL;"
    "PRAGMA foreign_keys=ON;"
    "PRAGMA secure_delete=ON;"
    "PRAGMA busy_timeout=5000;";

// The connection's own page cache, at most 64 MiB (the default is about 2 MiB). A snapshot
// reads the newest 10,000 flows and file activities with their findings and correlations
// (about 40 MB of pages), and with the default cache every one of those pages was read from the
// operating system again, copy and system call each, on every snapshot. The cache is heap memory
// that grows only as pages are read and is bounded; it also keeps the pages ingest has just
// written to the write-ahead log. Memory-mapped reads were weighed and not chosen: they are as
// fast here, but a read error on a mapped file ends the process with a signal instead of
// failing the one operation, and mapped pages count in the process's resident size.
constexpr char kCacheSql[] = "PRAGMA cache_size=-65536;";

// Schema version 1. Only creates what is missing, so running it on an existing file changes
// no row; it rewrites schema_version with the same "1". No defaults, foreign keys, triggers
// or views: related rows are removed explicitly by the operations that delete.
constexpr char kSchemaSql[] =
    "CREATE TABLE IF NOT EXISTS schema_metadata ("
    "key TEXT PRIMARY KEY, "
    "value TEXT NOT NULL);"
    "INSERT OR REPLACE INTO schema_metadata(key, value) VALUES ('schema_version', '1');"
    "CREATE TABLE IF NOT EXISTS installation_identity ("
    "id INTEGER PRIMARY KEY CHECK (id = 1), "
    "installation_uuid TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS network_flows ("
    "id TEXT PRIMARY KEY, "
    "first_seen_unix_ms INTEGER NOT NULL, "
    "last_seen_unix_ms INTEGER NOT NULL, "
    "application_id TEXT, "
    "destination_ip TEXT NOT NULL, "
    "destination_port INTEGER NOT NULL, "
    "record_json TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS idx_network_flows_last_seen "
    "ON network_flows(last_seen_unix_ms DESC);"
    "CREATE INDEX IF NOT EXISTS idx_network_flows_restore "
    "ON network_flows(last_seen_unix_ms DESC, id ASC);"
    "CREATE INDEX IF NOT EXISTS idx_network_flows_application "
    "ON network_flows(application_id, last_seen_unix_ms DESC);"
    "CREATE TABLE IF NOT EXISTS file_activities ("
    "id TEXT PRIMARY KEY, "
    "timestamp_unix_ms INTEGER NOT NULL, "
    "process_instance_id TEXT NOT NULL, "
    "process_id INTEGER, "
    "record_json TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS idx_file_activities_timestamp "
    "ON file_activities(timestamp_unix_ms DESC);"
    "CREATE INDEX IF NOT EXISTS idx_file_activities_restore "
    "ON file_activities(timestamp_unix_ms DESC, id ASC);"
    "CREATE INDEX IF NOT EXISTS idx_file_activities_process "
    "ON file_activities(process_instance_id, timestamp_unix_ms DESC);"
    "CREATE TABLE IF NOT EXISTS file_flow_correlations ("
    "flow_id TEXT PRIMARY KEY, "
    "record_json TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS security_findings ("
    "id TEXT PRIMARY KEY, "
    "rule_id TEXT NOT NULL, "
    "severity INTEGER NOT NULL, "
    "detected_at_unix_ms INTEGER NOT NULL, "
    "application_id TEXT, "
    "record_json TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS idx_security_findings_detected "
    "ON security_findings(detected_at_unix_ms DESC);"
    "CREATE TABLE IF NOT EXISTS host_state ("
    "id INTEGER PRIMARY KEY CHECK (id = 1), record_json TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS rule_settings ("
    "id INTEGER PRIMARY KEY CHECK (id = 1), record_json TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS enforcement_state ("
    "id INTEGER PRIMARY KEY CHECK (id = 1), record_json TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS ai_metadata ("
    "id INTEGER PRIMARY KEY CHECK (id = 1), record_json TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS ai_pending (id TEXT PRIMARY KEY, record_json TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS ai_audits (id TEXT PRIMARY KEY, record_json TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS ai_assessments (id TEXT PRIMARY KEY, record_json TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS ai_candidates (id TEXT PRIMARY KEY, record_json TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS ai_profiles ("
    "id TEXT PRIMARY KEY NOT NULL, record_json TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS trust_state ("
    "id INTEGER PRIMARY KEY CHECK (id = 1), record_json TEXT NOT NULL);";

}  // namespace

// Passive checkpoints of the store's database on a connection of their own, on a thread of their
// own: copying the log's pages into the file and syncing both costs tens of milliseconds for a
// log of a few megabytes, which the writer's thread (the core's, that carries every connection)
// no longer spends. The writer asks for a pass and goes on; the mutex is held only to hand the
// flags over, never during a pass. What one pass copies is what the log held when it began; a
// pass asked for while one runs follows it. A passive checkpoint takes no lock a writer or reader
// waits for, so both connections go on as before while it runs.
class SqliteStore::LogCopier {
 public:
  // Opens a second connection to the file of the writer's database `name`, through the same
  // file system layer, and starts the thread; null when either fails (the writer then
  // checkpoints on its own connection). A file opened without locking (as a URI can ask) is
  // left to the writer alone: without locks two connections cannot share it.
  static std::unique_ptr<LogCopier> start(sqlite3* writer, const char* name) {
    const char* path = sqlite3_db_filename(writer, name);
    if (path == nullptr || *path == '\0') return nullptr;
    if (sqlite3_uri_boolean(path, "nolock", 0) != 0 ||
        sqlite3_uri_boolean(path, "immutable", 0) != 0) {
      return nullptr;
    }
    sqlite3_vfs* vfs = nullptr;
    if (sqlite3_file_control(writer, name, SQLITE_FCNTL_VFS_POINTER, &vfs) != SQLITE_OK ||
        vfs == nullptr) {
      return nullptr;
    }
    sqlite3* raw = nullptr;
    const int rc =
        sqlite3_open_v2(path, &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, vfs->zName);
    Connection connection(raw);
    // Syncs at checkpoints as the writer's connection has them; reading the schema opens the
    // log, which a checkpoint needs.
    if (rc != SQLITE_OK ||
        sqlite3_exec(raw, "PRAGMA synchronous=NORMAL; SELECT COUNT(*) FROM sqlite_master;", nullptr,
                     nullptr, nullptr) != SQLITE_OK) {
      return nullptr;
    }
    auto copier = std::unique_ptr<LogCopier>(new LogCopier(std::move(connection)));
    try {
      copier->thread_ = std::thread([raw = copier.get()] { raw->run(); });
    } catch (const std::system_error&) {
      return nullptr;
    }
    return copier;
  }

  LogCopier(const LogCopier&) = delete;
  LogCopier& operator=(const LogCopier&) = delete;

  // Ends the thread. A pass under way is interrupted (what it copied stays valid and is copied
  // again by the next checkpoint), so closing the store waits for no copy.
  ~LogCopier() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    sqlite3_interrupt(connection_.get());
    thread_.join();
  }

  // Asks for a pass; returns at once.
  void ask() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      asked_ = true;
    }
    wake_.notify_one();
  }

  // Asks for a pass and waits until one that began after the call has ended.
  void copy_and_wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Passes are counted as they begin: the next to begin is the one waited for.
    const uint64_t wanted = started_ + 1;
    asked_ = true;
    wake_.notify_one();
    done_.wait(lock, [&] { return finished_ >= wanted || stop_; });
  }

  // Waits until no pass runs or is owed. Passes are asked for only by the writer's thread, the
  // one that calls this, so none begins until it asks again: a checkpoint of its own then finds
  // the log free (one running beside it would find it locked and do nothing).
  void wait_idle() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return (!running_ && !asked_) || stop_; });
  }

 private:
  explicit LogCopier(Connection connection) : connection_(std::move(connection)) {}

  void run() {
    // Named apart from the core's thread it was started from, so the two can be told apart in
    // the process's list of threads and in a profile.
    pthread_setname_np(pthread_self(), "velk.store.log");
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      wake_.wait(lock, [&] { return asked_ || stop_; });
      if (stop_) break;
      asked_ = false;
      running_ = true;
      ++started_;
      lock.unlock();
      (void)sqlite3_wal_checkpoint_v2(connection_.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE,
                                      nullptr, nullptr);
      lock.lock();
      running_ = false;
      ++finished_;
      done_.notify_all();
    }
    running_ = false;
    done_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  bool asked_ = false;
  bool running_ = false;
  bool stop_ = false;
  uint64_t started_ = 0;
  uint64_t finished_ = 0;
  Connection connection_;
  std::thread thread_;
};

SqliteStore::WalWatch::WalWatch() = default;
SqliteStore::WalWatch::~WalWatch() = default;

SqliteStore::LogCopier* SqliteStore::log_copier(WalWatch& watch, sqlite3* db, const char* name) {
  if (!watch.copier && !watch.copier_failed) {
    watch.copier = LogCopier::start(db, name);
    watch.copier_failed = !watch.copier;
  }
  return watch.copier.get();
}

Result<SqliteStore> SqliteStore::open(std::string_view database_path) {
  // SQLite takes a NUL-terminated name, which would silently cut such a path short.
  if (database_path.find('\0') != std::string_view::npos) {
    return errors::store::sqlite("the database path contains a NUL byte");
  }
  const std::string path(database_path);
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, kOpenFlags, nullptr);
  Connection connection(raw);  // closed on every early return below
  if (rc != SQLITE_OK) return sqlite_error(raw);

  // The lock wait comes first: another process may be creating or converting this very file,
  // and every statement below, the version check included, can meet its lock.
  if (sqlite3_busy_timeout(raw, kBusyTimeoutMs) != SQLITE_OK) return sqlite_error(raw);

  SqliteStore store(std::move(connection));
  // Replaces the automatic checkpoint (a PRAGMA wal_autocheckpoint would replace it again).
  sqlite3_wal_hook(raw, &SqliteStore::on_wal_commit, store.wal_watch_.get());
  // The version is checked before the connection settings: switching a file to the
  // write-ahead log rewrites its header, and a store this build refuses must stay exactly as
  // it was.
  VELK_RETURN_IF_ERROR(store.check_schema_version());
  VELK_RETURN_IF_ERROR(store.configure());
  VELK_RETURN_IF_ERROR(store.migrate());
  VELK_RETURN_IF_ERROR(store.initialize_installation_id());
  return store;
}

SqliteStore::~SqliteStore() {
  if (connection_) (void)commit_write_group();
  // The copier's connection closes first, so the writer's close is the last one and cleans up
  // the log as it always did.
  if (wal_watch_) wal_watch_->copier.reset();
}

Status SqliteStore::join_write_group() {
  if (!grouping_ || sqlite3_get_autocommit(connection()) == 0) return Status::Ok();
  VELK_RETURN_IF_ERROR(exec_batch(connection(), "BEGIN DEFERRED"));
  group_started_ = std::chrono::steady_clock::now();
  group_writes_ = 0;
  group_bytes_ = 0;
  return Status::Ok();
}

Status SqliteStore::after_grouped_write(uint64_t record_bytes) {
  upserted_bytes_ =
      record_bytes > UINT64_MAX - upserted_bytes_ ? UINT64_MAX : upserted_bytes_ + record_bytes;
  if (!group_started_) return Status::Ok();
  ++group_writes_;
  group_bytes_ += record_bytes;
  if (group_writes_ < group_write_target_ && group_bytes_ < group_byte_limit_ &&
      std::chrono::steady_clock::now() - *group_started_ < kMaxGroupAge) {
    return Status::Ok();
  }
  return commit_write_group();
}

Status SqliteStore::commit_write_group() {
  if (!group_started_) return Status::Ok();
  const stage::StageScope scope(stage::Stage::kCommit);
  const uint64_t writes = group_writes_;
  group_started_.reset();
  group_writes_ = 0;
  group_bytes_ = 0;
  sqlite3* db = connection();
  // A failed write (a full disk, an I/O error) can have ended the transaction already.
  if (sqlite3_get_autocommit(db) != 0) return Status::Ok();
  wal_watch_->last_commit_pages = 0;
  Status status = exec_batch(db, "COMMIT");
  if (!status.ok()) {
    rollback_if_in_transaction(db);
    return status;
  }
  fit_group_to_log(writes);
  return status;
}

std::optional<uint64_t> SqliteStore::writes_fitting_transaction(uint64_t writes) const {
  const uint64_t pages = wal_watch_->last_commit_pages;
  if (writes == 0 || pages == 0) return std::nullopt;
  const long double per_write = static_cast<long double>(pages) / static_cast<long double>(writes);
  return static_cast<uint64_t>(static_cast<long double>(transaction_log_pages()) / per_write);
}

void SqliteStore::fit_group_to_log(uint64_t writes) {
  // As many writes as make half the room at this group's pages a write, never more than the
  // limit; a group that made few pages lets the next one grow by a quarter at most, so one
  // group of new flows after many updates does not undo the fit at once.
  const std::optional<uint64_t> fits = writes_fitting_transaction(writes);
  if (!fits) return;
  const uint64_t grown = group_write_target_ + group_write_target_ / 4 + 1;
  group_write_target_ = std::clamp<uint64_t>(std::min(*fits, grown), kMinFittedGroupWrites,
                                             std::max(group_write_limit_, kMinFittedGroupWrites));
}

int SqliteStore::on_wal_commit(void* arg, sqlite3* db, const char* name, int pages) {
  WalWatch& watch = *static_cast<WalWatch*>(arg);
  const uint64_t now = pages > 0 ? static_cast<uint64_t>(pages) : 0;
  // Fewer pages than before: the log was reset, and all of them are this commit's.
  watch.last_commit_pages = now >= watch.pages ? now - watch.pages : now;
  watch.pages = now;
  if (now < watch.copy_asked_at_pages) watch.copy_asked_at_pages = 0;  // started over
  if (now < watch.checkpoint_pages) {
    watch.truncate_at_pages = 0;
    // Ahead of the checkpoint, the copier copies what the log holds while the writer goes on.
    const uint64_t step = std::max<uint64_t>(watch.checkpoint_pages / 8, 1);
    if (now >= watch.checkpoint_pages / 4 && now >= watch.copy_asked_at_pages + step) {
      if (LogCopier* copier = log_copier(watch, db, name)) {
        copier->ask();
        watch.copy_asked_at_pages = now;
      }
    }
    return SQLITE_OK;
  }
  const stage::StageScope scope(stage::Stage::kCheckpoint);
  if (watch.truncate_at_pages == 0) watch.truncate_at_pages = 2 * watch.checkpoint_pages;
  if (now >= watch.truncate_at_pages) {
    if (truncate_with_bounded_wait(watch, db, name) == SQLITE_OK) {
      watch.pages = 0;
      watch.truncate_at_pages = 0;
    } else {
      watch.truncate_at_pages = now + watch.checkpoint_pages;
    }
    return SQLITE_OK;
  }
  // Passive: it waits for nobody and never fails the commit; what a reader of another
  // connection still needs stays for the next one. The copier copied most of the log already;
  // waiting for it to copy the rest keeps the log's bound where the writer's own checkpoint
  // kept it: fully copied before the next transaction, which then starts the log over.
  if (LogCopier* copier = log_copier(watch, db, name)) {
    copier->copy_and_wait();
  } else {
    (void)sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  }
  return SQLITE_OK;
}

int SqliteStore::bounded_busy_wait(void* arg, int attempt) {
  WalWatch& watch = *static_cast<WalWatch*>(arg);
  // About a millisecond a try: the wait ends after kOutsideReaderWaitMs tries.
  if (attempt >= kOutsideReaderWaitMs) return 0;
  if (watch.on_busy_wait) watch.on_busy_wait(attempt);
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 1;
}

void SqliteStore::settle_log_copier(WalWatch& watch) {
  if (watch.copier) watch.copier->wait_idle();
}

int SqliteStore::truncate_with_bounded_wait(WalWatch& watch, sqlite3* db, const char* name) {
  settle_log_copier(watch);
  sqlite3_busy_handler(db, &SqliteStore::bounded_busy_wait, &watch);
  const int rc = sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  return rc;
}

Status SqliteStore::bound_write_ahead_log(uint64_t bytes, uint64_t file_bytes) {
  const int64_t page_size = 4'096;
  const uint64_t pages = std::max<uint64_t>(bytes / page_size, 16);
  group_write_limit_ = std::clamp<uint64_t>(bytes / 2'560, kMinGroupWrites, kMaxGroupWrites);
  group_write_target_ = std::min(group_write_target_, group_write_limit_);
  group_byte_limit_ = bytes / 2;
  const std::string sql =
      "PRAGMA journal_size_limit=" + std::to_string(std::max(bytes, file_bytes)) + ";";
  VELK_RETURN_IF_ERROR(exec_batch(connection(), sql.c_str()));
  // The checkpoint is the connection's hook's (on_wal_commit), at the same number of pages.
  wal_watch_->checkpoint_pages = pages;
  return Status::Ok();
}

Status SqliteStore::checkpoint_truncate(bool wait_for_readers) {
  VELK_RETURN_IF_ERROR(commit_write_group());
  const stage::StageScope scope(stage::Stage::kCheckpoint);
  if (wait_for_readers) {
    settle_log_copier(*wal_watch_);
    return exec_batch(connection(), "PRAGMA wal_checkpoint(TRUNCATE);");
  }
  const int rc = truncate_with_bounded_wait(*wal_watch_, connection(), nullptr);
  if (rc != SQLITE_OK) return sqlite_error(connection());
  wal_watch_->pages = 0;
  wal_watch_->truncate_at_pages = 0;
  return Status::Ok();
}

uint64_t SqliteStore::wal_file_bytes() const {
  const char* name = sqlite3_db_filename(connection(), "main");
  if (name == nullptr || *name == '\0') return 0;
  struct stat st {};
  const std::string wal = std::string(name) + "-wal";
  return ::stat(wal.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

void SqliteStore::count_unreadable_record() { count_unreadable_records(1); }

void SqliteStore::count_unreadable_records(uint64_t count) {
  const uint64_t room = std::numeric_limits<uint64_t>::max() - unreadable_records_;
  unreadable_records_ += count < room ? count : room;
}

Status SqliteStore::configure() {
  sqlite3* db = connection();
  // Switching a file to the write-ahead log needs it to itself for a moment, and SQLite does
  // not run the busy handler for that lock: a second process opening a store that the first
  // is still creating would fail at once. Every setting in the batch is idempotent, so the
  // batch is simply run again, with short pauses, for as long as the busy wait allows.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  auto pause = std::chrono::milliseconds(1);
  while (true) {
    if (sqlite3_exec(db, kConfigureSql, nullptr, nullptr, nullptr) == SQLITE_OK) {
      return exec_batch(db, kCacheSql);
    }
    if ((sqlite3_errcode(db) & 0xff) != SQLITE_BUSY ||
        std::chrono::steady_clock::now() >= deadline) {
      return sqlite_error(db);
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

Status SqliteStore::check_schema_version() {
  sqlite3* db = connection();
  {
    auto exists = Statement::prepare(
        db,
        "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name='schema_metadata')");
    VELK_RETURN_IF_ERROR(exists);
    auto row = exists->step();
    VELK_RETURN_IF_ERROR(row);
    const bool has_metadata = *row && exists->column_int64(0) != 0;

    if (has_metadata) {
      auto version =
          Statement::prepare(db, "SELECT value FROM schema_metadata WHERE key='schema_version'");
      VELK_RETURN_IF_ERROR(version);
      auto found = version->step();
      VELK_RETURN_IF_ERROR(found);
      if (*found) {
        // The check runs before the settings and the script, so a refused file is left
        // exactly as it was.
        if (version->column_type(0) != SQLITE_TEXT) {
          return errors::store::sqlite("the stored schema_version is not text");
        }
        const std::string_view stored = version->column_bytes(0);
        // The refusal quotes the stored version whole; a value that is not UTF-8 cannot be
        // quoted as text, so it is a failed read like any other value of the wrong kind.
        if (api::find_utf8_fault(stored)) {
          return errors::store::sqlite("the stored schema_version is not valid UTF-8");
        }
        if (stored != kSchemaVersion) return errors::store::unsupported_version(stored);
      }
    }
  }
  return Status::Ok();
}

Status SqliteStore::migrate() {
  // The version was checked before the settings; a second check here closes the window in
  // which another process could have created the schema meanwhile (then with version "1",
  // or refused as above).
  VELK_RETURN_IF_ERROR(check_schema_version());
  sqlite3* db = connection();
  // One batch without a surrounding transaction: a failing statement stops it and the
  // statements before it stay applied, which a later open simply completes.
  return exec_batch(db, kSchemaSql);
}

Status SqliteStore::initialize_installation_id() {
  sqlite3* db = connection();
  auto create = [&]() -> Status {
    // IMMEDIATE takes the write lock at once, so two openers of one new file cannot both
    // see the marker missing and create two identities.
    VELK_RETURN_IF_ERROR(exec_batch(db, "BEGIN IMMEDIATE"));
    auto marker = Statement::prepare(db,
                                     "SELECT EXISTS(SELECT 1 FROM schema_metadata WHERE "
                                     "key='installation_identity_initialized')");
    VELK_RETURN_IF_ERROR(marker);
    auto row = marker->step();
    VELK_RETURN_IF_ERROR(row);
    const bool initialized = *row && marker->column_int64(0) != 0;
    if (!initialized) {
      auto uuid = new_installation_uuid();
      VELK_RETURN_IF_ERROR(uuid);
      // An identity row that is already there (written before its marker) keeps its value.
      auto insert =
          Statement::prepare(db,
                             "INSERT INTO installation_identity(id,installation_uuid) VALUES(1,?1) "
                             "ON CONFLICT(id) DO NOTHING");
      VELK_RETURN_IF_ERROR(insert);
      VELK_RETURN_IF_ERROR(insert->bind_text(1, *uuid));
      VELK_RETURN_IF_ERROR(insert->step());
      auto set_marker = Statement::prepare(
          db,
          "INSERT INTO schema_metadata(key,value) VALUES('installation_identity_initialized','1')");
      VELK_RETURN_IF_ERROR(set_marker);
      VELK_RETURN_IF_ERROR(set_marker->step());
    }
    return exec_batch(db, "COMMIT");
  };
  Status status = create();
  if (!status.ok()) rollback_if_in_transaction(db);
  return status;
}

Result<std::string> SqliteStore::installation_id() {
  sqlite3* db = connection();
  {
    auto marker = Statement::prepare(
        db, "SELECT value FROM schema_metadata WHERE key='installation_identity_initialized'");
    VELK_RETURN_IF_ERROR(marker);
    auto row = marker->step();
    VELK_RETURN_IF_ERROR(row);
    if (!*row || marker->column_type(0) != SQLITE_TEXT || marker->column_bytes(0) != "1") {
      return errors::store::installation_identity();
    }
  }
  auto select =
      Statement::prepare(db, "SELECT installation_uuid FROM installation_identity WHERE id=1");
  VELK_RETURN_IF_ERROR(select);
  auto row = select->step();
  VELK_RETURN_IF_ERROR(row);
  if (!*row || select->column_type(0) != SQLITE_TEXT) return errors::store::installation_identity();
  const std::string_view stored = select->column_bytes(0);
  // Only the exact form the store writes is accepted, so the identity reported is the one
  // that was created, byte for byte.
  if (!is_canonical_uuid_v4(stored)) return errors::store::installation_identity();
  return std::string(stored);
}

}  // namespace velk::store
