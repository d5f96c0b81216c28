#include "core/base/stage_timer.h"

#include <gtest/gtest.h>

#include <thread>

namespace velk::stage {
namespace {

// Spends CPU time on this thread until it has spent at least `ns` of it.
void spin(int64_t ns) {
  const int64_t until = StageLedger::threadNs() + ns;
  volatile uint64_t sink = 0;
  while (StageLedger::threadNs() < until) sink = sink + 1;
}

struct Installed {
  explicit Installed(StageLedger& ledger) { activeLedger.store(&ledger); }
  ~Installed() { activeLedger.store(nullptr); }
};

size_t at(Stage stage) { return static_cast<size_t>(stage); }

TEST(StageTimer, WithoutALedgerNothingIsCounted) {
  StageLedger ledger;
  { const StageScope scope(Stage::kDecode); }
  EXPECT_FALSE(ledger.bound.load());
  EXPECT_EQ(ledger.calls[at(Stage::kDecode)], 0u);
}

TEST(StageTimer, NestedStagesCountTheirOwnTimeOnly) {
  StageLedger ledger;
  int64_t start = 0;
  {
    const Installed installed(ledger);
    start = StageLedger::monotonicNs();
    const StageScope outer(Stage::kIngestCall);
    for (int i = 0; i < 3; ++i) {
      const StageScope inner(Stage::kStoreWrite);
      spin(5'000'000);
      const StageScope innermost(Stage::kCommit);
      spin(3'000'000);
    }
  }
  EXPECT_EQ(ledger.calls[at(Stage::kIngestCall)], 1u);
  EXPECT_EQ(ledger.calls[at(Stage::kStoreWrite)], 3u);
  EXPECT_EQ(ledger.calls[at(Stage::kCommit)], 3u);
  EXPECT_GE(ledger.ns[at(Stage::kStoreWrite)], 15'000'000);
  EXPECT_GE(ledger.ns[at(Stage::kCommit)], 9'000'000);
  // The outer stage did no work of its own: the time of its nested stages is not its own.
  EXPECT_LT(ledger.ns[at(Stage::kIngestCall)], ledger.ns[at(Stage::kCommit)]);
  EXPECT_EQ(ledger.depth, 0);
  // The stages together are the time the thread spent inside the outermost one.
  int64_t staged = 0;
  for (const int64_t ns : ledger.ns) staged += ns;
  EXPECT_LE(staged, StageLedger::monotonicNs() - start);
  EXPECT_EQ(ledger.clockReads, 2u * (1 + 3 + 3));
}

TEST(StageTimer, OnlyTheFirstThreadIsCounted) {
  StageLedger ledger;
  const Installed installed(ledger);
  { const StageScope scope(Stage::kSnapshot); }
  std::thread other([] {
    const StageScope scope(Stage::kSnapshot);
    const StageScope nested(Stage::kProjection);
  });
  other.join();
  EXPECT_EQ(ledger.calls[at(Stage::kSnapshot)], 1u);
  EXPECT_EQ(ledger.calls[at(Stage::kProjection)], 0u);
  EXPECT_EQ(ledger.depth, 0);
}

}  // namespace
}  // namespace velk::stage
