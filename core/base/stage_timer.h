#pragma once

// Where the thread that carries the road of a connection spends its time: the application's
// core client and the core mark the stages of that road (building the envelope, decoding it,
// the flow table, the store, the findings, the size check, the snapshot) with a StageScope.
// A benchmark installs a StageLedger; from then on each scope adds to its stage the time the
// thread it ran on spent in it, its own time only (a scope opened inside it pauses it), so the
// stages add up to the thread's time inside them and a change that adds a cost shows where.
// Stages are timed on the monotonic clock, which the C library reads without a system call;
// the thread's CPU clock is a system call (microseconds on a virtual machine, a fifth of the
// road itself at two dozen stage changes a connection), so it is read only at the ends, for
// the thread's total. On a core of its own the two agree; a stage that waits (for the disk,
// for the processor on a busy machine) counts its wait.
//
// Without a ledger, the only one in the program, a scope is one load of a pointer and a
// branch. Header only: the core library and the application each keep their own ledger
// pointer, so the shared library exports nothing for it; a benchmark that links the core
// statically and the client together sees both sides in one ledger.

#include <pthread.h>
#include <time.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velk::stage {

enum class Stage : uint8_t {
  kEnvelope,    // the client builds the observation envelope (its id included)
  kEncode,      // and serializes it
  kIngestCall,  // the core's boundary call and the ingest steps not named below
  kRefresh,     // the periodic refresh (retention, storage limit) when due
  kDecode,      // decoding and validating the envelope
  kNormalize,   // normalizing the observation
  kFlowTable,   // folding it into the flow table
  kStoreWrite,  // writing the changed flow
  kCommit,      // committing a group of writes
  kCheckpoint,  // copying the write-ahead log into the database
  kFindings,    // the rules' pass over the flows
  kSizeCheck,   // the size check between refreshes and what it evicts
  kSnapshot,    // the core reads and encodes the snapshot
  kProjection,  // the client decodes and projects it
  kCount
};

constexpr std::array<std::string_view, static_cast<size_t>(Stage::kCount)> kStageNames = {
    "envelope",    "encode", "ingest call", "refresh",  "decode",     "normalize", "flow table",
    "store write", "commit", "checkpoint",  "findings", "size check", "snapshot",  "projection"};

struct StageLedger {
  static constexpr int kMaxDepth = 16;
  std::array<int64_t, static_cast<size_t>(Stage::kCount)> ns{};
  std::array<uint64_t, static_cast<size_t>(Stage::kCount)> calls{};
  // The thread the ledger counts: the first one to open a scope once it was installed.
  std::atomic<bool> bound{false};
  pthread_t thread{};
  clockid_t clock = CLOCK_THREAD_CPUTIME_ID;
  int64_t boundAt = 0;  // the counted thread's CPU time when it was bound
  std::array<Stage, kMaxDepth> open{};
  int depth = 0;
  int64_t since = 0;  // when the innermost open scope last resumed

  uint64_t clockReads = 0;  // the ledger's own cost: one clock read per stage change

  static int64_t monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
  }
  static int64_t threadNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
  }
  // The counted thread's CPU time so far, read from any thread; 0 before it is bound.
  int64_t boundThreadNs() const {
    if (!bound.load(std::memory_order_acquire)) return 0;
    timespec ts{};
    if (clock_gettime(clock, &ts) != 0) return 0;
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
  }
};

// The installed ledger; null (the program's case) turns every scope into nothing.
inline std::atomic<StageLedger*> activeLedger{nullptr};

class StageScope {
 public:
  explicit StageScope(Stage stage) {
    StageLedger* ledger = activeLedger.load(std::memory_order_relaxed);
    if (ledger == nullptr) [[likely]]
      return;
    enter(*ledger, stage);
  }
  ~StageScope() {
    if (ledger_ != nullptr) [[unlikely]]
      leave();
  }
  StageScope(const StageScope&) = delete;
  StageScope& operator=(const StageScope&) = delete;

 private:
  [[gnu::noinline]] void enter(StageLedger& ledger, Stage stage) {
    if (!ledger.bound.load(std::memory_order_acquire)) {
      bool expected = false;
      if (ledger.bound.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
        ledger.thread = pthread_self();
        pthread_getcpuclockid(ledger.thread, &ledger.clock);
        ledger.boundAt = ledger.threadNs();
      }
    }
    if (!pthread_equal(ledger.thread, pthread_self()) || ledger.depth >= StageLedger::kMaxDepth)
      return;
    const int64_t now = StageLedger::monotonicNs();
    ++ledger.clockReads;
    if (ledger.depth > 0)
      ledger.ns[static_cast<size_t>(ledger.open[ledger.depth - 1])] += now - ledger.since;
    ledger.open[ledger.depth++] = stage;
    ++ledger.calls[static_cast<size_t>(stage)];
    ledger.since = now;
    ledger_ = &ledger;
  }
  [[gnu::noinline]] void leave() {
    StageLedger& ledger = *ledger_;
    const int64_t now = StageLedger::monotonicNs();
    ++ledger.clockReads;
    ledger.ns[static_cast<size_t>(ledger.open[--ledger.depth])] += now - ledger.since;
    ledger.since = now;
  }

  StageLedger* ledger_ = nullptr;
};

}  // namespace velk::stage
