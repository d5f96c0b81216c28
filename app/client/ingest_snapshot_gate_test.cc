#include "app/client/ingest_snapshot_gate.h"

#include <gtest/gtest.h>

namespace velk::app {
namespace {

using State = IngestSnapshotGate::State;

TEST(IngestSnapshotGate, FollowsItsTransitionTable) {
  IngestSnapshotGate gate;
  EXPECT_EQ(gate, (IngestSnapshotGate{State::kIdle, false}));

  // Idle: the first accepted ingest schedules a reload.
  EXPECT_TRUE(gate.ingestAccepted());
  EXPECT_EQ(gate, (IngestSnapshotGate{State::kScheduled, true}));
  // Scheduled: further ingests only keep the request.
  EXPECT_FALSE(gate.ingestAccepted());
  EXPECT_EQ(gate, (IngestSnapshotGate{State::kScheduled, true}));

  gate.reloadFired();
  EXPECT_EQ(gate, (IngestSnapshotGate{State::kDelivering, false}));
  // Delivering: an ingest is picked up by the settling step.
  EXPECT_FALSE(gate.ingestAccepted());
  EXPECT_EQ(gate, (IngestSnapshotGate{State::kDelivering, true}));
  EXPECT_TRUE(gate.settle());
  EXPECT_EQ(gate, (IngestSnapshotGate{State::kScheduled, true}));

  gate.reloadFired();
  EXPECT_FALSE(gate.settle());
  EXPECT_EQ(gate, (IngestSnapshotGate{State::kIdle, false}));
}

}  // namespace
}  // namespace velk::app
