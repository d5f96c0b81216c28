// The core's codec against libprotobuf: random messages built with the generated types
// must decode in the core to the same values, and the core's encodings must be the bytes
// libprotobuf writes for the same message (and parse back equal).

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "core/schema/codec.h"
#include "core/schema/proto_oracle.h"
#include "schema/message_util.h"
#include "velk/v1/ai.pb.h"
#include "velk/v1/finding.pb.h"
#include "velk/v1/local_api.pb.h"
#include "velk/v1/observation.pb.h"

namespace velk::wire {
namespace {

namespace pb = ::velk::v1;

// Copies by iterator range, so zero bytes inside an encoding are kept; going through a C string
// would cut it short at the first one.
std::string as_string(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The view borrows the string's storage, so the string must outlive it. A temporary passed
// straight into a decode call lasts until that full expression ends, which covers the decoding
// itself.
ByteView as_view(const std::string& s) {
  return ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// Runs one generated message through the core both ways and reports every difference.
template <WireMessage W, class P>
void check_against_oracle(const P& original) {
  // Serializing also writes any unknown fields the message carries, so the core's decoder has to
  // get past those as well as read the known ones.
  std::string wire_bytes = original.SerializeAsString();
  auto decoded = decode_message<W>(as_view(wire_bytes));
  // A failed ASSERT returns from this function alone, not from the test, which is why the callers
  // look at HasFailure() after each call.
  ASSERT_TRUE(decoded.ok()) << decoded.error().text();

  oracle::Diffs diffs;
  oracle::compare(decoded.value(), original, diffs);
  for (const auto& d : diffs) ADD_FAILURE() << d;
  // Once the decoded values differ, the bytes written from them would differ too, so stopping here
  // keeps the report to the real cause.
  if (!diffs.empty()) return;

  // The core keeps no unknown fields, so it must write exactly what libprotobuf writes
  // for the message without them.
  P known = original;
  known.DiscardUnknownFields();
  Bytes encoded = encode_message(decoded.value());
  // The length function must predict exactly what the encoder writes, so the two are held against
  // each other on every message that gets this far.
  EXPECT_EQ(encoded.size(), encoded_length(decoded.value()));
  // Equal bytes ask for more than equal values: the order of fields and the choice of which
  // defaults to leave out must match as well.
  EXPECT_EQ(as_string(encoded), known.SerializeAsString());

  P reparsed;
  ASSERT_TRUE(reparsed.ParseFromString(as_string(encoded)));
  // The comparison is with the stripped copy, since the original may hold unknown fields that the
  // core has already dropped.
  EXPECT_TRUE(velk::schema::equals(reparsed, known));
}

// Carries two types and no data, so a value of it costs nothing to create or pass, and a generic
// lambda can get the types back through decltype.
template <WireMessage W, class P>
struct Pair {
  using Wire = W;
  using Proto = P;
};

// Every message the core reads or writes, with its generated counterpart.
using AllMessages = std::tuple<
    Pair<ObservationEnvelope, pb::ObservationEnvelope>,
    Pair<CollectorCapabilities, pb::CollectorCapabilities>,
    Pair<ApplicationIdentity, pb::ApplicationIdentity>, Pair<Destination, pb::Destination>,
    Pair<NetworkObservation, pb::NetworkObservation>,
    Pair<ProcessObservation, pb::ProcessObservation>, Pair<FileObservation, pb::FileObservation>,
    Pair<DnsObservation, pb::DnsObservation>,
    Pair<DestinationEnrichment, pb::DestinationEnrichment>, Pair<CodeSignature, pb::CodeSignature>,
    Pair<ExecutableFacts, pb::ExecutableFacts>, Pair<LaunchItem, pb::LaunchItem>,
    Pair<LaunchItemInventory, pb::LaunchItemInventory>,
    Pair<InstalledApplication, pb::InstalledApplication>,
    Pair<ApplicationInventory, pb::ApplicationInventory>, Pair<ProcessRecord, pb::ProcessRecord>,
    Pair<ProcessInventory, pb::ProcessInventory>, Pair<ListeningSocket, pb::ListeningSocket>,
    Pair<ListeningSocketInventory, pb::ListeningSocketInventory>,
    Pair<ProcessTraffic, pb::ProcessTraffic>,
    Pair<ProcessTrafficInventory, pb::ProcessTrafficInventory>,
    Pair<NetworkConfiguration, pb::NetworkConfiguration>,
    Pair<SecurityControl, pb::SecurityControl>, Pair<SecurityPosture, pb::SecurityPosture>,
    Pair<SystemExtension, pb::SystemExtension>,
    Pair<SystemExtensionInventory, pb::SystemExtensionInventory>,
    Pair<DeviceManagement, pb::DeviceManagement>, Pair<HostInventory, pb::HostInventory>,
    Pair<TrustSubject, pb::TrustSubject>, Pair<FindingEvidence, pb::FindingEvidence>,
    Pair<SecurityFinding, pb::SecurityFinding>, Pair<DestinationContext, pb::DestinationContext>,
    Pair<NetworkFlow, pb::NetworkFlow>, Pair<FileActivityRecord, pb::FileActivityRecord>,
    Pair<FileFlowCorrelation, pb::FileFlowCorrelation>, Pair<RuleStatus, pb::RuleStatus>,
    Pair<BlockedProgram, pb::BlockedProgram>, Pair<TrustedBehavior, pb::TrustedBehavior>,
    Pair<RejectionCount, pb::RejectionCount>, Pair<IngestDiagnostics, pb::IngestDiagnostics>,
    Pair<StorageStatus, pb::StorageStatus>, Pair<CollectorHealth, pb::CollectorHealth>,
    Pair<CollectionStatus, pb::CollectionStatus>, Pair<SnapshotResponse, pb::SnapshotResponse>,
    Pair<BlockUpdate, pb::BlockUpdate>, Pair<TrustUpdate, pb::TrustUpdate>,
    Pair<RuleSettingUpdate, pb::RuleSettingUpdate>, Pair<IpLocation, pb::IpLocation>,
    Pair<AiConfiguration, pb::AiConfiguration>, Pair<AiConcern, pb::AiConcern>,
    Pair<AiAssessment, pb::AiAssessment>, Pair<AiAuditRecord, pb::AiAuditRecord>,
    Pair<AiStatus, pb::AiStatus>, Pair<AiPreparedRequest, pb::AiPreparedRequest>,
    Pair<AiRemoteOperation, pb::AiRemoteOperation>, Pair<AiReply, pb::AiReply>,
    Pair<AiPrepareRequest, pb::AiPrepareRequest>, Pair<AiIngestResponse, pb::AiIngestResponse>,
    Pair<AiFeedback, pb::AiFeedback>, Pair<AiRemoteResponse, pb::AiRemoteResponse>,
    Pair<AiRemoteFailure, pb::AiRemoteFailure>, Pair<AiCommand, pb::AiCommand>>;

// Builds a tuple of empty pairs and calls f once for each through a comma fold, which runs left to
// right in the order of AllMessages. The return value of f is ignored, so f cannot end the walk
// early.
template <class F>
void for_each_pair(F&& f) {
  std::apply([&](auto... pairs) { (f(pairs), ...); }, AllMessages{});
}

TEST(CodecTables, EveryRecordCoversItsSchemaMessageExactly) {
  for_each_pair([](auto pair) {
    using W = typename decltype(pair)::Wire;
    using P = typename decltype(pair)::Proto;
    SCOPED_TRACE(std::string(W::kName));
    const auto* descriptor = P::descriptor();
    EXPECT_EQ(descriptor->name(), W::kName);
    // Equal counts catch a schema field that has no entry in the core's table, as well as an entry
    // too many.
    EXPECT_EQ(oracle::table_field_count<W>(), descriptor->field_count());
    // A default record against a default message checks every table entry's number, name,
    // kind and presence against the descriptor.
    oracle::Diffs diffs;
    oracle::compare(W{}, P{}, diffs);
    for (const auto& d : diffs) ADD_FAILURE() << d;
  });
}

TEST(CodecDifferential, RandomMessagesOfEveryKindAgreeWithLibprotobuf) {
  // One builder serves all the pairs, so its state carries over from pair to pair, and reordering
  // AllMessages can change which messages a given type is tested with.
  oracle::RandomMessageBuilder builder(0x5eed0001);
  for_each_pair([&](auto pair) {
    using W = typename decltype(pair)::Wire;
    using P = typename decltype(pair)::Proto;
    SCOPED_TRACE(std::string(W::kName));
    for (int i = 0; i < 40; ++i) {
      P message;
      builder.fill(&message);
      check_against_oracle<W>(message);
      // This leaves the lambda for the current pair only. HasFailure() stays true for the rest of
      // the test, so after a first failure the later pairs still run but stop after one message
      // each.
      if (HasFailure()) return;
    }
  });
}

TEST(CodecDifferential, EnvelopesWithEveryPayloadAndInventoryCase) {
  oracle::RandomMessageBuilder builder(0x5eed0002);
  const auto* payload = pb::ObservationEnvelope::descriptor()->FindOneofByName("payload");
  const auto* inventory = pb::HostInventory::descriptor()->FindOneofByName("inventory");
  // Both oneofs are looked up by name, so a rename in the schema gives null here; the test must
  // stop before field_count() is called on it.
  ASSERT_NE(payload, nullptr);
  ASSERT_NE(inventory, nullptr);
  for (int round = 0; round < 60; ++round) {
    for (int kind = 0; kind < payload->field_count(); ++kind) {
      const bool host = payload->field(kind)->name() == "host_inventory";
      // The inner loop runs once for an ordinary payload and once per inventory case for the host
      // payload. With six payloads and nine inventories, a round makes 5 + 9 = 14 envelopes, and
      // 60 rounds make 840.
      for (int item = 0; item < (host ? inventory->field_count() : 1); ++item) {
        pb::ObservationEnvelope envelope;
        builder.fill(&envelope);
        // Has to follow fill(), which may have set another payload: setting one member of a oneof
        // clears the one set before, so the last call decides the case.
        builder.fill_case(&envelope, payload, kind);
        // The host payload is already the active case here, so the mutable accessor returns the
        // existing message and the inventory is chosen inside it.
        if (host) builder.fill_case(envelope.mutable_host_inventory(), inventory, item, 1);
        SCOPED_TRACE("payload " + payload->field(kind)->name() + " round " + std::to_string(round));
        check_against_oracle<ObservationEnvelope>(envelope);
        // There is no lambda around this loop, so the return ends the whole test at the first bad
        // envelope.
        if (HasFailure()) return;
      }
    }
  }
}

TEST(CodecDifferential, AiCommandsWithEveryCase) {
  oracle::RandomMessageBuilder builder(0x5eed0003);
  const auto* command = pb::AiCommand::descriptor()->FindOneofByName("command");
  for (int round = 0; round < 40; ++round) {
    for (int c = 0; c < command->field_count(); ++c) {
      pb::AiCommand message;
      // The message starts empty and gets nothing but the chosen command, so each round goes
      // through every case of the oneof in turn.
      builder.fill_case(&message, command, c);
      SCOPED_TRACE(command->field(c)->name());
      check_against_oracle<AiCommand>(message);
      if (HasFailure()) return;
    }
  }
}

// The named entry points are the generic codec for their messages.
TEST(CodecEntryPoints, DecodeAndEncodeTheirOwnMessages) {
  pb::TrustUpdate trust;
  trust.set_rule_id("NET-001");
  trust.mutable_subject()->set_signer("team");
  trust.set_trusted(true);
  auto decoded = api_merge_trust_update(as_view(trust.SerializeAsString()));
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->rule_id, "NET-001");
  ASSERT_TRUE(decoded->subject.has_value());
  EXPECT_EQ(decoded->subject->signer, "team");
  EXPECT_TRUE(decoded->trusted);

  pb::RuleSettingUpdate rule;
  // Zero is the value most easily confused with a field that was never set, and it has to read
  // back as 0.
  rule.set_severity_override(static_cast<pb::Severity>(0));
  auto rule_decoded = api_merge_rule_setting_update(as_view(rule.SerializeAsString()));
  ASSERT_TRUE(rule_decoded.ok());
  EXPECT_EQ(rule_decoded->severity_override, 0);

  pb::AiPrepareRequest prepare;
  prepare.set_purpose(static_cast<pb::AiPurpose>(7));
  // An empty string that was set explicitly must come back as a present, empty value and not as
  // nullopt.
  prepare.set_finding_id("");
  auto prepare_decoded = api_decode_ai_prepare_request(as_view(prepare.SerializeAsString()));
  ASSERT_TRUE(prepare_decoded.ok());
  EXPECT_EQ(prepare_decoded->purpose, 7);
  EXPECT_EQ(prepare_decoded->finding_id, std::optional<std::string>(""));

  IpLocation location;
  // Latitude is set to 0.0 and longitude is left alone: the first must be written although it is
  // zero, the second must not appear, and a record with nothing set must encode to no bytes at
  // all.
  location.latitude = 0.0;
  pb::IpLocation parsed;
  ASSERT_TRUE(parsed.ParseFromString(as_string(encode_ip_location(location))));
  EXPECT_TRUE(parsed.has_latitude());
  EXPECT_FALSE(parsed.has_longitude());
  EXPECT_TRUE(encode_ip_location(IpLocation{}).empty());
}

}  // namespace
}  // namespace velk::wire
