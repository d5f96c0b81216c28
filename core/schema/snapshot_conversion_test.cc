// Record-to-message conversions of the snapshot, checked through libprotobuf: each converted
// message is encoded by the core and parsed with the generated types, so the test sees what
// the application will see (presence, numbers, text forms, order).

#include "core/schema/snapshot_conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/schema/wire_codec.h"
#include "velk/v1/finding.pb.h"
#include "velk/v1/local_api.pb.h"
#include "velk/v1/observation.pb.h"

namespace velk::wire {
namespace {

namespace pb = ::velk::v1;

// P has to be named at the call, while W is deduced from the argument. Nothing ties the two
// together at compile time, so the caller must pair a wire message with the generated type of the
// same schema message. A failed parse is reported but does not stop the test, so the checks after
// it may then fail as well.
template <class P, WireMessage W>
P through_protobuf(const W& message) {
  const Bytes bytes = encode_message(message);
  P parsed;
  // ParseFromArray takes its length as an int, hence the cast; the messages built in these tests
  // are far below that limit.
  EXPECT_TRUE(parsed.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
  return parsed;
}

// Gives identifiers that differ only in their last byte. The other fifteen run from a0 to ae, all
// different, so a byte written in the wrong place would show in the text; tail 0x0f ends the text
// in "ae0f".
Uuid uuid_with_tail(uint8_t tail) {
  Uuid id;
  for (size_t i = 0; i < id.bytes.size(); ++i) id.bytes[i] = static_cast<uint8_t>(0xa0 + i);
  // Has to follow the loop, which has just written 0xaf into this byte.
  id.bytes[15] = tail;
  return id;
}

// Fills a flow so that a lost field shows. Transport, direction, state and platform are all set to
// something other than what a default flow holds, because a conversion that dropped them could
// otherwise still match.
core::NetworkFlow full_flow() {
  core::NetworkFlow flow;
  flow.id = uuid_with_tail(0x0f);
  flow.first_seen_unix_ms = 1'700'000'000'000;
  flow.last_seen_unix_ms = 1'700'000'005'000;
  core::ApplicationIdentity app;
  app.stable_id = "signed:ABCDE12345:com.example.tool";
  app.display_name = "Tool";
  app.bundle_id = "com.example.tool";
  app.process_id = 4242;
  app.process_instance_id = "instance-7";
  app.executable_path = "/Applications/Tool.app/Contents/MacOS/Tool";
  app.signing_status = core::SigningStatus::kInvalid;
  app.signature_kind = core::SignatureKind::kDeveloperId;
  app.signing_identifier = "com.example.tool";
  app.team_identifier = "ABCDE12345";
  app.binary_identifier = "bin-1";
  app.version = "2.1";
  app.signer_name = "Example Ltd";
  // An optional that holds an empty text, which a conversion testing for emptiness instead of
  // presence would lose.
  app.windows_package_family_name = "";
  app.windows_app_user_model_id = "aumid";
  flow.application = app;
  flow.destination.hostname = "api.example.com";
  // Has two runs of two zero groups. Only one may be shortened, and the test expects the first:
  // 2001:db8::1:0:0:1.
  flow.destination.ip_address = *parse_ip_literal("2001:db8:0:0:1:0:0:1");
  // The highest port there is, which a signed 16-bit step on the way would turn into -1.
  flow.destination.port = 65535;
  flow.destination.country_code = "DE";
  // This is 2 to the power 32, one more than 32 bits can hold; cut to 32 bits it would arrive as
  // 0. The 1ULL << 40 in bytes_sent does the same for the byte counter.
  flow.destination.autonomous_system_number = 4'294'967'296ULL;
  flow.transport_protocol = core::TransportProtocol::kUdp;
  flow.direction = core::FlowDirection::kInbound;
  flow.bytes_sent = 1ULL << 40;
  flow.bytes_received = 7;
  flow.state = core::FlowState::kAttempted;
  // flow_message does not read this flag, nor the two bytes_sent times set at the end; they are
  // filled in to show that a record carrying them still converts.
  flow.establishment_unconfirmed = true;
  flow.platform = core::Platform::kAndroid;
  flow.collector_version = "9.9.9";
  flow.capabilities.network_metadata = true;
  flow.capabilities.device_management = true;
  flow.application_quality = core::EvidenceQuality::kCorrelated;
  flow.hostname_quality = core::EvidenceQuality::kUnavailable;
  flow.bytes_sent_changed_unix_ms = 5;
  flow.bytes_sent_increased_after_unix_ms = 4;
  return flow;
}

// Takes one fully set flow through the whole path. Most enum checks compare with the generated
// constants instead of bare numbers, so the shift by 1 is held against the schema itself.
TEST(SnapshotConversionTest, FlowCarriesEveryFieldWithTextFormsAndShiftedEnums) {
  const pb::NetworkFlow m = through_protobuf<pb::NetworkFlow>(flow_message(full_flow()));

  // Two hex digits for each byte in array order, with hyphens after bytes 4, 6, 8 and 10.
  EXPECT_EQ(m.id(), "a0a1a2a3-a4a5-a6a7-a8a9-aaabacadae0f");
  EXPECT_EQ(m.first_seen_unix_ms(), 1'700'000'000'000);
  EXPECT_EQ(m.last_seen_unix_ms(), 1'700'000'005'000);
  EXPECT_EQ(m.transport_protocol(), pb::TRANSPORT_PROTOCOL_UDP);
  EXPECT_EQ(m.direction(), pb::FLOW_DIRECTION_INBOUND);
  EXPECT_EQ(m.bytes_sent(), 1ULL << 40);
  EXPECT_EQ(m.bytes_received(), 7u);
  EXPECT_EQ(m.state(), pb::FLOW_STATE_ATTEMPTED);
  EXPECT_EQ(m.platform(), pb::PLATFORM_ANDROID);
  EXPECT_EQ(m.collector_version(), "9.9.9");
  EXPECT_EQ(m.application_quality(), pb::EVIDENCE_QUALITY_CORRELATED);
  EXPECT_EQ(m.hostname_quality(), pb::EVIDENCE_QUALITY_UNAVAILABLE);
  // The context is the snapshot's to attach, never the record's.
  EXPECT_FALSE(m.has_destination_context());

  // Stops the test when the sub-message is absent. Generated accessors return a default instance
  // in that case, so the checks below would run on and report misleading differences.
  ASSERT_TRUE(m.has_destination());
  EXPECT_EQ(m.destination().ip_address(), "2001:db8::1:0:0:1");
  EXPECT_EQ(m.destination().port(), 65535u);
  EXPECT_EQ(m.destination().hostname(), "api.example.com");
  EXPECT_EQ(m.destination().country_code(), "DE");
  EXPECT_EQ(m.destination().autonomous_system_number(), 4'294'967'296ULL);

  ASSERT_TRUE(m.has_application());
  const pb::ApplicationIdentity& a = m.application();
  EXPECT_EQ(a.stable_id(), "signed:ABCDE12345:com.example.tool");
  EXPECT_EQ(a.display_name(), "Tool");
  EXPECT_EQ(a.bundle_id(), "com.example.tool");
  EXPECT_EQ(a.process_id(), 4242u);
  EXPECT_EQ(a.process_instance_id(), "instance-7");
  EXPECT_EQ(a.executable_path(), "/Applications/Tool.app/Contents/MacOS/Tool");
  // Stored as the schema numbers themselves: invalid is 3, developer id 3.
  EXPECT_EQ(static_cast<int>(a.signing_status()), 3);
  // With the shift that the other enums get, this would read 4.
  EXPECT_EQ(static_cast<int>(a.signature_kind()), 3);
  EXPECT_EQ(a.signing_identifier(), "com.example.tool");
  EXPECT_EQ(a.team_identifier(), "ABCDE12345");
  EXPECT_EQ(a.binary_identifier(), "bin-1");
  EXPECT_EQ(a.version(), "2.1");
  EXPECT_EQ(a.signer_name(), "Example Ltd");
  EXPECT_TRUE(a.has_windows_package_family_name()) << "an empty optional text stays present";
  EXPECT_EQ(a.windows_package_family_name(), "");
  EXPECT_EQ(a.windows_app_user_model_id(), "aumid");

  ASSERT_TRUE(m.has_capabilities());
  EXPECT_TRUE(m.capabilities().network_metadata());
  EXPECT_TRUE(m.capabilities().device_management());
  // One flag that was not set, to show that the two true ones did not spill over.
  EXPECT_FALSE(m.capabilities().file_events());
}

// Sets only the address and the port, so everything else shows what a default flow turns into.
TEST(SnapshotConversionTest, FlowWithoutApplicationStillHasDestinationAndCapabilities) {
  core::NetworkFlow flow;
  flow.destination.ip_address = IpAddress::v4(10, 0, 0, 1);
  flow.destination.port = 53;
  const pb::NetworkFlow m = through_protobuf<pb::NetworkFlow>(flow_message(flow));
  EXPECT_FALSE(m.has_application());
  ASSERT_TRUE(m.has_destination());
  EXPECT_EQ(m.destination().ip_address(), "10.0.0.1");
  // These three were never set on the record, so they must be absent, not present as an empty text
  // or 0.
  EXPECT_FALSE(m.destination().has_hostname());
  EXPECT_FALSE(m.destination().has_country_code());
  EXPECT_FALSE(m.destination().has_autonomous_system_number());
  // Present even with every flag false: an empty sub-message is still written.
  EXPECT_TRUE(m.has_capabilities());
  // A size of 0 means that not even a false flag was written inside the sub-message; its presence
  // alone was sent.
  EXPECT_EQ(m.capabilities().ByteSizeLong(), 0u);
  // Position 0 of each core enum is schema value 1, never the unspecified 0.
  EXPECT_EQ(m.state(), pb::FLOW_STATE_ESTABLISHED);
  EXPECT_EQ(m.platform(), pb::PLATFORM_MACOS);
  EXPECT_EQ(m.transport_protocol(), pb::TRANSPORT_PROTOCOL_TCP);
  EXPECT_EQ(m.direction(), pb::FLOW_DIRECTION_OUTBOUND);
}

// Turns on one capability at a time and reads every field of the parsed message through
// reflection. Two crossed assignments in capabilities_message would fail for both capabilities,
// and a missing one would fail for its own.
TEST(SnapshotConversionTest, EveryCapabilityFlagLandsInTheFieldOfItsName) {
  const google::protobuf::Descriptor* descriptor = pb::CollectorCapabilities::descriptor();
  // Comes first because the loops rely on both sides having the same number of flags; a capability
  // added to only one of them stops the test here.
  ASSERT_EQ(descriptor->field_count(), static_cast<int>(core::kCapabilityCount));
  for (size_t i = 0; i < core::kCapabilityCount; ++i) {
    const auto capability = static_cast<core::Capability>(i);
    // Puts the capability's name into each failure message, which would otherwise not say which
    // round of the loop failed.
    SCOPED_TRACE(std::string(core::capability_name(capability)));
    core::CollectorCapabilities only;
    only[capability] = true;
    const pb::CollectorCapabilities m =
        through_protobuf<pb::CollectorCapabilities>(capabilities_message(only));
    const google::protobuf::Reflection* reflection = m.GetReflection();
    for (int f = 0; f < descriptor->field_count(); ++f) {
      const google::protobuf::FieldDescriptor* field = descriptor->field(f);
      // Expects true for the field that bears the capability's name and false for the other
      // nineteen.
      EXPECT_EQ(reflection->GetBool(m, field), field->name() == core::capability_name(capability))
          << field->name();
    }
    // Field numbers run 1 to 20 in capability order.
    EXPECT_EQ(descriptor->FindFieldByName(std::string(core::capability_name(capability)))->number(),
              static_cast<int>(i) + 1);
  }
}

// Tries both sides of the maximum in finding_message. The list has to arrive complete whichever
// side wins, so its length is checked apart from the count.
TEST(SnapshotConversionTest, FindingReportsTheLargerOfStoredCountAndListedIds) {
  struct Case {
    const char* name;
    uint64_t stored_count;
    size_t listed;
    uint64_t reported;
  };
  // The rows hold the stored count, the number of listed identifiers and the count expected in the
  // message. The first is decided by the list and the second by the stored count; the last two
  // cover a tie and an empty finding.
  const Case cases[] = {
      {"count lags the list", 1, 3, 3},
      {"count beyond the list", 120, 50, 120},
      {"equal", 2, 2, 2},
      {"no flows", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::SecurityFinding finding;
    // The index serves as the tail, which keeps the identifiers distinct up to 256 entries; the
    // longest row lists 50.
    for (size_t i = 0; i < c.listed; ++i)
      finding.related_flow_ids.push_back(uuid_with_tail(static_cast<uint8_t>(i)));
    finding.related_flow_count = c.stored_count;
    const pb::SecurityFinding m = through_protobuf<pb::SecurityFinding>(finding_message(finding));
    EXPECT_EQ(m.related_flow_count(), c.reported);
    EXPECT_EQ(static_cast<size_t>(m.related_flow_ids_size()), c.listed);
  }
}

// Checks one finding twice, with the trust subject set and then with the blockable path set
// instead, so that each of these optionals is seen both present and absent.
TEST(SnapshotConversionTest, FindingKeepsOrderPresenceAndEvidence) {
  core::SecurityFinding finding;
  finding.id = "APP-SIGN-001|path:/opt/tool";
  finding.rule_id = "APP-SIGN-001";
  finding.severity = core::Severity::kCritical;
  finding.title_key = "finding.APP-SIGN-001.title";
  finding.summary_key = "finding.APP-SIGN-001.summary";
  finding.remediation_key = "finding.APP-SIGN-001.remediation";
  // Empty but set, whereas blockable_executable_path is left unset; the two presence checks below
  // have to tell them apart.
  finding.application_id = "";
  // Listed with the higher tail first, so any sorting on the way would put 01 before 02 and fail.
  finding.related_flow_ids = {uuid_with_tail(2), uuid_with_tail(1)};
  finding.related_flow_count = 2;
  // Filled by position: key, value, quality, source. The two entries differ in all four, so mixing
  // them up would show.
  finding.evidence = {{"network.bytes_sent", "100", core::EvidenceQuality::kExact, "collector"},
                      {"app.signing", "unsigned", core::EvidenceQuality::kInferred, "risk_engine"}};
  finding.confidence = 0.75f;
  finding.detected_at_unix_ms = 1'700'000'000'123;
  finding.trust_subject = core::TrustSubject{"/opt/tool", "unsigned"};

  const pb::SecurityFinding m = through_protobuf<pb::SecurityFinding>(finding_message(finding));
  EXPECT_EQ(m.id(), "APP-SIGN-001|path:/opt/tool");
  EXPECT_EQ(m.rule_id(), "APP-SIGN-001");
  EXPECT_EQ(m.severity(), pb::SEVERITY_CRITICAL);
  EXPECT_EQ(m.title_key(), "finding.APP-SIGN-001.title");
  EXPECT_EQ(m.summary_key(), "finding.APP-SIGN-001.summary");
  EXPECT_EQ(m.remediation_key(), "finding.APP-SIGN-001.remediation");
  EXPECT_TRUE(m.has_application_id());
  EXPECT_FALSE(m.has_blockable_executable_path());
  ASSERT_EQ(m.related_flow_ids_size(), 2);
  EXPECT_EQ(m.related_flow_ids(0), "a0a1a2a3-a4a5-a6a7-a8a9-aaabacadae02");
  EXPECT_EQ(m.related_flow_ids(1), "a0a1a2a3-a4a5-a6a7-a8a9-aaabacadae01");
  ASSERT_EQ(m.evidence_size(), 2);
  EXPECT_EQ(m.evidence(0).key(), "network.bytes_sent");
  EXPECT_EQ(m.evidence(0).quality(), pb::EVIDENCE_QUALITY_EXACT);
  EXPECT_EQ(m.evidence(1).value(), "unsigned");
  EXPECT_EQ(m.evidence(1).quality(), pb::EVIDENCE_QUALITY_INFERRED);
  EXPECT_EQ(m.evidence(1).source(), "risk_engine");
  EXPECT_FLOAT_EQ(m.confidence(), 0.75f);
  EXPECT_EQ(m.detected_at_unix_ms(), 1'700'000'000'123);
  ASSERT_TRUE(m.has_trust_subject());
  EXPECT_EQ(m.trust_subject().executable_path(), "/opt/tool");
  EXPECT_EQ(m.trust_subject().signer(), "unsigned");

  // Swaps the two optionals and converts the same record again. Each conversion starts from a
  // fresh message, so nothing of the first subject may remain.
  finding.trust_subject.reset();
  finding.blockable_executable_path = "/opt/tool";
  const pb::SecurityFinding other = through_protobuf<pb::SecurityFinding>(finding_message(finding));
  EXPECT_FALSE(other.has_trust_subject());
  EXPECT_EQ(other.blockable_executable_path(), "/opt/tool");
}

// Sorting or removing duplicates would each change the lists used here: the kind kModified and the
// path "/b" both stand first and last, with a different entry between them.
TEST(SnapshotConversionTest, CorrelationKeepsKindOrderAndDuplicates) {
  core::FileFlowCorrelation correlation;
  correlation.flow_id = uuid_with_tail(9);
  correlation.file_event_ids = {uuid_with_tail(1), uuid_with_tail(2), uuid_with_tail(3)};
  correlation.file_event_kinds = {core::FileEventKind::kModified,
                                  core::FileEventKind::kOpenedForRead,
                                  core::FileEventKind::kModified};
  correlation.paths = {"/b", "/a", "/b"};
  correlation.quality = core::EvidenceQuality::kInferred;
  correlation.confidence = 0.5f;
  correlation.explanation_key = "correlation.same_process_before_flow";
  // Not among the fields that correlation_message copies, so it has no check below.
  correlation.earliest_read_unix_ms = 77;

  // The raw bytes are needed beside the parsed message: a protobuf parser accepts repeated enums
  // both packed and unpacked, so parsing alone cannot show which form was written.
  const Bytes bytes = encode_message(correlation_message(correlation));
  const pb::FileFlowCorrelation m =
      through_protobuf<pb::FileFlowCorrelation>(correlation_message(correlation));
  EXPECT_EQ(m.flow_id(), "a0a1a2a3-a4a5-a6a7-a8a9-aaabacadae09");
  ASSERT_EQ(m.file_event_kinds_size(), 3);
  EXPECT_EQ(m.file_event_kinds(0), pb::FILE_EVENT_KIND_MODIFIED);
  EXPECT_EQ(m.file_event_kinds(1), pb::FILE_EVENT_KIND_OPENED_FOR_READ);
  EXPECT_EQ(m.file_event_kinds(2), pb::FILE_EVENT_KIND_MODIFIED);
  EXPECT_EQ(m.file_event_ids(2), "a0a1a2a3-a4a5-a6a7-a8a9-aaabacadae03");
  EXPECT_EQ(m.paths(0), "/b");
  EXPECT_FALSE(m.has_process_instance_id());
  EXPECT_EQ(m.quality(), pb::EVIDENCE_QUALITY_INFERRED);
  EXPECT_EQ(m.explanation_key(), "correlation.same_process_before_flow");
  // The kinds travel packed: field 3 as one length-delimited run (key 0x1a, length 3).
  const std::vector<uint8_t> packed = {0x1a, 0x03, 0x07, 0x01, 0x07};
  // The payload 07 01 07 is modified, opened for read, modified as schema values, one byte each,
  // hence the length 3. Unpacked, each kind would carry its own key: 18 07 18 01 18 07.
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), packed.begin(), packed.end()), bytes.end());
}

// Mixes optionals that are set, set to an empty or zero value, and left unset. The process id and
// signing identifier are the unset ones.
TEST(SnapshotConversionTest, FileActivityCarriesOptionalsWithTheirPresence) {
  core::FileActivityRecord activity;
  activity.id = uuid_with_tail(4);
  activity.timestamp_unix_ms = 12;
  activity.process_instance_id = "instance-1";
  activity.event_kind = core::FileEventKind::kRenamed;
  activity.path = "/tmp/a";
  activity.destination_path = "/tmp/b";
  // Zero is a real size here, so the parsed message must report the field as present and not only
  // return 0, which an absent field would do too.
  activity.file_size = 0;
  activity.process_quality = core::EvidenceQuality::kExact;
  activity.executable_path = "/usr/bin/mv";
  // The empty counterpart to signing_identifier, which stays unset; only the presence checks can
  // tell these two apart.
  activity.team_identifier = "";
  activity.is_platform_binary = true;
  activity.path_was_truncated = true;

  const pb::FileActivityRecord m =
      through_protobuf<pb::FileActivityRecord>(file_activity_message(activity));
  EXPECT_EQ(m.id(), "a0a1a2a3-a4a5-a6a7-a8a9-aaabacadae04");
  EXPECT_EQ(m.timestamp_unix_ms(), 12);
  EXPECT_EQ(m.process_instance_id(), "instance-1");
  EXPECT_FALSE(m.has_process_id());
  EXPECT_EQ(m.event_kind(), pb::FILE_EVENT_KIND_RENAMED);
  EXPECT_EQ(m.destination_path(), "/tmp/b");
  EXPECT_TRUE(m.has_file_size());
  EXPECT_EQ(m.file_size(), 0u);
  EXPECT_EQ(m.process_quality(), pb::EVIDENCE_QUALITY_EXACT);
  EXPECT_EQ(m.executable_path(), "/usr/bin/mv");
  EXPECT_FALSE(m.has_signing_identifier());
  EXPECT_TRUE(m.has_team_identifier());
  EXPECT_TRUE(m.is_platform_binary());
  EXPECT_TRUE(m.path_was_truncated());
}

// Compares the shift with the generated constants directly, without encoding anything. Moving or
// inserting an enumerator on one side only breaks the rows behind it, since schema_enum_value
// depends on position alone.
TEST(SnapshotConversionTest, EnumValuesAreTheCorePositionPlusOne) {
  struct Case {
    const char* name;
    int32_t converted;
    int32_t expected;
  };
  const Case cases[] = {
      {"closed", schema_enum_value(core::FlowState::kClosed), pb::FLOW_STATE_CLOSED},
      {"failed", schema_enum_value(core::FlowState::kFailed), pb::FLOW_STATE_FAILED},
      {"windows", schema_enum_value(core::Platform::kWindows), pb::PLATFORM_WINDOWS},
      {"linux", schema_enum_value(core::Platform::kLinux), pb::PLATFORM_LINUX},
      {"opened for write", schema_enum_value(core::FileEventKind::kOpenedForWrite),
       pb::FILE_EVENT_KIND_OPENED_FOR_WRITE},
      {"executed", schema_enum_value(core::FileEventKind::kExecuted), pb::FILE_EVENT_KIND_EXECUTED},
      {"low", schema_enum_value(core::Severity::kLow), pb::SEVERITY_LOW},
      {"high", schema_enum_value(core::Severity::kHigh), pb::SEVERITY_HIGH},
      {"manual", schema_enum_value(core::BlockSource::kManual), pb::BLOCK_SOURCE_MANUAL},
      {"automatic", schema_enum_value(core::BlockSource::kAutomatic), pb::BLOCK_SOURCE_AUTOMATIC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.converted, c.expected);
  }
}

// Covers a block with and without a rule id, then an approval with a count of zero, one and the
// largest value.
TEST(SnapshotConversionTest, BlockedProgramAndTrustedBehavior) {
  // Filled by position: path, source, rule id, time. A manual block has no rule, so the rule id
  // must be absent after parsing.
  const core::BlockedProgram manual{"/opt/tool", core::BlockSource::kManual, std::nullopt, 5};
  const pb::BlockedProgram m =
      through_protobuf<pb::BlockedProgram>(blocked_program_message(manual));
  EXPECT_EQ(m.executable_path(), "/opt/tool");
  EXPECT_EQ(m.source(), pb::BLOCK_SOURCE_MANUAL);
  EXPECT_FALSE(m.has_rule_id());
  EXPECT_EQ(m.blocked_at_unix_ms(), 5);

  const core::BlockedProgram automatic{"/opt/x", core::BlockSource::kAutomatic, "NET-PORT-001", 6};
  const pb::BlockedProgram a =
      through_protobuf<pb::BlockedProgram>(blocked_program_message(automatic));
  EXPECT_EQ(a.source(), pb::BLOCK_SOURCE_AUTOMATIC);
  EXPECT_EQ(a.rule_id(), "NET-PORT-001");

  // The inner braces are the subject, executable path first and then signer; the 9 is the time of
  // the approval.
  const core::TrustedBehavior behavior{"APP-SIGN-001", {"/opt/tool", "unsigned"}, 9};
  const TrustedBehavior hid_nothing = trusted_behavior_message(behavior, 0);
  // A zero count is not written at all.
  const Bytes bytes = encode_message(hid_nothing);
  const pb::TrustedBehavior t = through_protobuf<pb::TrustedBehavior>(hid_nothing);
  EXPECT_EQ(t.rule_id(), "APP-SIGN-001");
  ASSERT_TRUE(t.has_subject());
  EXPECT_EQ(t.subject().signer(), "unsigned");
  EXPECT_EQ(t.trusted_at_unix_ms(), 9);
  EXPECT_EQ(t.suppressed_findings(), 0u);
  // A count of 1 adds exactly one key byte and one value byte. Had the zero been written as well,
  // both encodings would have the same size.
  EXPECT_EQ(encode_message(trusted_behavior_message(behavior, 1)).size(), bytes.size() + 2);
  // The largest uint32_t takes five bytes as a varint and must come back whole, neither cut short
  // nor negative.
  EXPECT_EQ(
      through_protobuf<pb::TrustedBehavior>(trusted_behavior_message(behavior, 4'294'967'295u))
          .suppressed_findings(),
      4'294'967'295u);
}

}  // namespace
}  // namespace velk::wire
