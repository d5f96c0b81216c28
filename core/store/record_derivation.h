#pragma once

// Deriving bytes from stored record texts on a few threads while the store is still being
// read. A list read is one SQLite statement stepped on one thread; what is made of each row
// (decode, convert, encode) needs nothing from the other rows, so a reader hands each row that
// its DerivedRecordCache does not hold to this, and the work runs beside the reads instead of
// after them. The rows are taken in batches, so a thread wakes once per batch, not per row.
//
// Threads start only when a batch is full, so a read that hits its cache for every row, or
// misses only a few, starts none. When a thread cannot be started the caller's thread does
// the work in finish().

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velk::store {

class RecordDerivation {
 public:
  using Bytes = std::vector<uint8_t>;
  // Fills `out` from `text`, or returns false when the text gives no record. Called from
  // several threads at once, so it must touch nothing shared but constants.
  using Derive = bool (*)(std::string_view text, Bytes& out);

  // One row handed over: its text as read, then (after finish) what was derived from it.
  struct Row {
    int64_t row_id = 0;
    std::string text;
    Derive derive = nullptr;
    Bytes derived;
    bool ok = false;
  };

  // At most `most_threads` threads beside the caller's.
  explicit RecordDerivation(size_t most_threads);
  // Finishes what was handed over, so no thread outlives this.
  ~RecordDerivation();
  RecordDerivation(const RecordDerivation&) = delete;
  RecordDerivation& operator=(const RecordDerivation&) = delete;

  // Hands over a row; the text is copied. The row returned stays where it is until this is
  // destroyed; read its result only after finish().
  Row* add(int64_t row_id, std::string_view text, Derive derive);

  // Derives every row handed over (the caller's thread takes part) and waits for the threads.
  void finish();

  // The threads beside the caller's to use on this machine: one fewer than its cores, at
  // most three (the work is short and the machine is shared with the collectors).
  static size_t threads_for_this_machine();

 private:
  static constexpr size_t kBatchRows = 64;
  using Batch = std::vector<Row>;

  void publish();
  void work();
  // The next queued batch, or null when none is queued.
  Batch* take();
  static void derive_all(Batch& batch);

  const size_t most_threads_;
  // All batches, owned here; only the caller's thread adds to this list. A batch never moves
  // once made, so a thread may hold it while the list grows.
  std::vector<std::unique_ptr<Batch>> batches_;
  Batch* filling_ = nullptr;  // the caller's batch that is not queued yet

  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<Batch*> queue_;  // guarded by mutex_
  bool done_ = false;         // guarded by mutex_
  std::vector<std::thread> threads_;
};

}  // namespace velk::store
