// The snapshot's status parts and the snapshot response through the core's codec and
// libprotobuf.

#include <gtest/gtest.h>

#include <tuple>

#include "core/schema/codec_differential.h"
#include "velk/v1/finding.pb.h"
#include "velk/v1/local_api.pb.h"
#include "velk/v1/observation.pb.h"

namespace velk::wire::differential {
namespace {

namespace pb = ::velk::v1;

using SnapshotStatus =
    std::tuple<Pair<RuleStatus, pb::RuleStatus>, Pair<BlockedProgram, pb::BlockedProgram>,
               Pair<TrustedBehavior, pb::TrustedBehavior>, Pair<RejectionCount, pb::RejectionCount>,
               Pair<IngestDiagnostics, pb::IngestDiagnostics>,
               Pair<StorageStatus, pb::StorageStatus>, Pair<CollectorHealth, pb::CollectorHealth>,
               Pair<CollectionStatus, pb::CollectionStatus>,
               Pair<SnapshotResponse, pb::SnapshotResponse>>;

// Both tests in this file take the tuple as their list of messages, so a pair added to it is
// covered by both and a pair left out is covered by neither.
TEST(CodecTables, SnapshotStatusRecordsCoverTheirSchemaMessagesExactly) {
  expect_tables_cover_schema<SnapshotStatus>();
}

// The number passed is a constant and not taken from the clock, so nothing here varies the input
// between runs and a failing message can be produced again.
TEST(CodecDifferential, RandomSnapshotStatusMessagesAgreeWithLibprotobuf) {
  expect_random_messages_agree<SnapshotStatus>(0x5eed0007);
}

}  // namespace
}  // namespace velk::wire::differential
