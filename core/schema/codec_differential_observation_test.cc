// The observation messages through the core's codec and libprotobuf.

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "core/schema/codec_differential.h"
#include "velk/v1/observation.pb.h"

namespace velk::wire::differential {
namespace {

namespace pb = ::velk::v1;

using Observations =
    std::tuple<Pair<ObservationEnvelope, pb::ObservationEnvelope>,
               Pair<CollectorCapabilities, pb::CollectorCapabilities>,
               Pair<ApplicationIdentity, pb::ApplicationIdentity>,
               Pair<Destination, pb::Destination>, Pair<NetworkObservation, pb::NetworkObservation>,
               Pair<ProcessObservation, pb::ProcessObservation>,
               Pair<FileObservation, pb::FileObservation>, Pair<DnsObservation, pb::DnsObservation>,
               Pair<DestinationEnrichment, pb::DestinationEnrichment>,
               Pair<CodeSignature, pb::CodeSignature>, Pair<ExecutableFacts, pb::ExecutableFacts>>;

TEST(CodecTables, ObservationRecordsCoverTheirSchemaMessagesExactly) {
  expect_tables_cover_schema<Observations>();
}

// The fixed seed keeps a failing message reproducible from run to run.
TEST(CodecDifferential, RandomObservationMessagesAgreeWithLibprotobuf) {
  expect_random_messages_agree<Observations>(0x5eed0001);
}

// Covers the two nested oneofs together: each round visits every payload case once, except
// host_inventory, which is visited once per inventory case.
TEST(CodecDifferential, EnvelopesWithEveryPayloadAndInventoryCase) {
  oracle::RandomMessageBuilder builder(0x5eed0002);
  const auto* payload = pb::ObservationEnvelope::descriptor()->FindOneofByName("payload");
  const auto* inventory = pb::HostInventory::descriptor()->FindOneofByName("inventory");
  // Lookup by name gives null when a oneof is renamed; stopping here keeps the loops from
  // dereferencing it.
  ASSERT_NE(payload, nullptr);
  ASSERT_NE(inventory, nullptr);
  for (int round = 0; round < 60; ++round) {
    for (int kind = 0; kind < payload->field_count(); ++kind) {
      const bool host = payload->field(kind)->name() == "host_inventory";
      // Payloads other than host_inventory have no inner choice, so they run once.
      for (int item = 0; item < (host ? inventory->field_count() : 1); ++item) {
        pb::ObservationEnvelope envelope;
        builder.fill(&envelope);
        // Comes after the general fill because setting a oneof member replaces whichever case was
        // chosen before; the other way round, fill could undo the forced case.
        builder.fill_case(&envelope, payload, kind);
        // Guarded by host, since mutable_host_inventory() would switch any other payload to
        // host_inventory and the intended case would go untested.
        if (host) builder.fill_case(envelope.mutable_host_inventory(), inventory, item, 1);
        SCOPED_TRACE("payload " + payload->field(kind)->name() + " round " + std::to_string(round));
        check_against_oracle<ObservationEnvelope>(envelope);
        // Leaves all three loops at the first disagreement, so one fault is not reported for every
        // later envelope.
        if (HasFailure()) return;
      }
    }
  }
}

}  // namespace
}  // namespace velk::wire::differential
