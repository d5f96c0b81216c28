// Decoding and validation of observations: the first fault of an envelope is reported
// with its exact code and message, and accepted envelopes reach the engine's form with
// open enums closed and inventory items that cannot be used dropped and counted.

#include "core/schema/observation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "velk/v1/observation.pb.h"

namespace velk::core {
namespace {

namespace pb = ::velk::v1;

constexpr char kObservationId[] = "123e4567-e89b-12d3-a456-426614174000";
constexpr char kFlowId[] = "00112233-4455-6677-8899-aabbccddeeff";

// The result is dereferenced without a check, so callers must pass text that parses. It is meant
// for expected values; the text under test goes through decode instead. The same holds for ip
// below.
Uuid uuid(std::string_view text) { return *parse_uuid(text); }
IpAddress ip(std::string_view text) { return *parse_ip_literal(text); }

// Sets valid header fields but selects no payload, so by itself it is the "no payload" refusal;
// the builders below add one payload each.
pb::ObservationEnvelope base_envelope() {
  pb::ObservationEnvelope e;
  e.set_schema_version(1);
  e.set_observation_id(kObservationId);
  e.set_wall_time_unix_ms(1'700'000'000'000);
  e.set_monotonic_time_ns(42);
  e.set_platform(pb::PLATFORM_MACOS);
  e.set_collector_version("1.2.3");
  return e;
}

// The valid starting point for the network cases. Its enums are set one by one because protobuf's
// default 0 would be refused, so a test that breaks one field sees that field's fault and no
// other.
pb::ObservationEnvelope network_envelope() {
  pb::ObservationEnvelope e = base_envelope();
  pb::NetworkObservation* n = e.mutable_network();
  n->set_flow_id(kFlowId);
  n->mutable_destination()->set_ip_address("93.184.216.34");
  n->mutable_destination()->set_port(443);
  n->set_transport_protocol(pb::TRANSPORT_PROTOCOL_TCP);
  n->set_direction(pb::FLOW_DIRECTION_OUTBOUND);
  n->set_event_kind(pb::FLOW_EVENT_KIND_OPENED);
  n->set_counter_semantics(pb::COUNTER_SEMANTICS_CUMULATIVE);
  n->set_application_quality(pb::EVIDENCE_QUALITY_EXACT);
  n->set_hostname_quality(pb::EVIDENCE_QUALITY_INFERRED);
  return e;
}

pb::ObservationEnvelope process_envelope() {
  pb::ObservationEnvelope e = base_envelope();
  e.mutable_process()->set_event_kind(pb::PROCESS_EVENT_KIND_STARTED);
  e.mutable_process()->mutable_application()->set_stable_id("app");
  return e;
}

// Reuses the flow id text as the event id, as the checks look only at whether it is a valid UUID.
// The quality differs from the engine's default of exact, so a conversion that forgot to copy it
// would be noticed.
pb::ObservationEnvelope file_envelope() {
  pb::ObservationEnvelope e = base_envelope();
  pb::FileObservation* f = e.mutable_file();
  f->set_event_id(kFlowId);
  f->set_event_kind(pb::FILE_EVENT_KIND_WROTE);
  f->set_process_quality(pb::EVIDENCE_QUALITY_CORRELATED);
  return e;
}

pb::ObservationEnvelope dns_envelope(std::vector<std::string> addresses) {
  pb::ObservationEnvelope e = base_envelope();
  for (auto& a : addresses) e.mutable_dns()->add_addresses(a);
  // Calling mutable_dns here selects the payload even when the address list is empty and the loop
  // never ran.
  e.mutable_dns()->set_query_name("example.com");
  e.mutable_dns()->set_process_quality(pb::EVIDENCE_QUALITY_EXACT);
  return e;
}

pb::ObservationEnvelope inventory_envelope(pb::InventoryStatus status) {
  pb::ObservationEnvelope e = base_envelope();
  // The mutable accessor selects the host inventory payload even if the status is 0. The inner
  // inventory stays unset, so callers either add one or expect it to be reported as missing.
  e.mutable_host_inventory()->set_status(status);
  return e;
}

// Encodes with the generated protobuf classes and decodes with the engine's own codec, so the two
// are checked against each other and a wrong field number in the engine's tables can show up. The
// bytes die on return, so the result must not refer to them.
ObservationResult decode(const pb::ObservationEnvelope& e) {
  std::string bytes = e.SerializeAsString();
  return decode_observation(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// The expected texts are std::string, not character pointers, because one message contains a NUL
// byte in its middle. The envelope is a function, so it is built inside the loop while the case
// name is on the trace.
struct Refusal {
  const char* name;
  std::function<pb::ObservationEnvelope()> envelope;
  std::string code;
  std::string message;
};

void expect_refusals(const std::vector<Refusal>& cases) {
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    ObservationResult result = decode(c.envelope());
    // A failed ASSERT returns from this helper, so if one envelope is wrongly accepted the cases
    // after it do not run. Reading error() on an accepted result is avoided that way.
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code(), c.code);
    EXPECT_EQ(result.error().message(), c.message);
    EXPECT_EQ(result.error().to_error().text(), c.code + ": " + c.message);
  }
}

// Makes a case builder that applies one change to a fresh, valid network envelope, so cases cannot
// influence each other.
template <class F>
std::function<pb::ObservationEnvelope()> network_with(F change) {
  // The change is captured by copy, since the returned function is called after network_with has
  // returned and its parameter is gone.
  return [change] {
    pb::ObservationEnvelope e = network_envelope();
    change(*e.mutable_network());
    return e;
  };
}

// Checks the envelope's own fields. Where a case holds two faults, the expected error names the
// one that must be checked first, so reordering the checks breaks the test.
TEST(ObservationRefusals, EnvelopeFieldsInOrder) {
  expect_refusals({
      {"empty observation id",
       [] {
         auto e = network_envelope();
         e.clear_observation_id();
         return e;
       },
       "schema.invalid_uuid:observation_id", "invalid UUID in observation_id: "},
      {"bad observation id wins over platform 0",
       [] {
         auto e = network_envelope();
         e.set_observation_id("not-a-uuid");
         // The second fault of this case. The id must still be the one reported.
         e.set_platform(pb::PLATFORM_UNSPECIFIED);
         return e;
       },
       "schema.invalid_uuid:observation_id", "invalid UUID in observation_id: not-a-uuid"},
      {"platform 0",
       [] {
         auto e = network_envelope();
         e.set_platform(pb::PLATFORM_UNSPECIFIED);
         return e;
       },
       "schema.invalid_enum:platform", "unsupported enum value for platform: 0"},
      {"platform 5",
       [] {
         auto e = network_envelope();
         e.set_platform(static_cast<pb::Platform>(5));
         return e;
       },
       "schema.invalid_enum:platform", "unsupported enum value for platform: 5"},
      {"platform -1",
       [] {
         auto e = network_envelope();
         // A negative enum number is legal on the wire and must come back as -1, both in the
         // comparison and in the message, not as a large unsigned value.
         e.set_platform(static_cast<pb::Platform>(-1));
         return e;
       },
       "schema.invalid_enum:platform", "unsupported enum value for platform: -1"},
      {"no payload", [] { return base_envelope(); }, "schema.missing_field:payload",
       "required field is missing: payload"},
  });
}

// Fixes the order of the network checks: destination present, address, port, flow id, transport,
// then direction. Cases with two faults each pin one step of that chain; the remaining enums are
// tested singly.
TEST(ObservationRefusals, NetworkPayloadInOrder) {
  auto destination_ip = [](std::string text) {
    return network_with(
        [text](pb::NetworkObservation& n) { n.mutable_destination()->set_ip_address(text); });
  };
  // Messages repeat the address as received, so the blanks around "%en0" stay in the expected
  // text. The NUL case needs explicit lengths, since a C string would end at the NUL: the address
  // is 8 characters plus NUL plus "x", 10 in all, and the message adds its 20-character prefix,
  // giving 30.
  expect_refusals({
      {"no destination, bad flow id too", network_with([](pb::NetworkObservation& n) {
         n.clear_destination();
         n.set_flow_id("x");
       }),
       "schema.missing_field:network.destination",
       "required field is missing: network.destination"},
      {"zone without address", destination_ip("%en0"), "schema.invalid_ip",
       "invalid IP address: %en0"},
      {"empty address", destination_ip(""), "schema.invalid_ip", "invalid IP address: "},
      {"blanks only, repeated as received", destination_ip("  %en0 "), "schema.invalid_ip",
       "invalid IP address:   %en0 "},
      {"hostname instead of address", destination_ip("example.com"), "schema.invalid_ip",
       "invalid IP address: example.com"},
      {"address followed by a NUL", destination_ip(std::string("10.0.0.1\0x", 10)),
       "schema.invalid_ip", std::string("invalid IP address: 10.0.0.1\0x", 30)},
      {"bad address wins over bad port", network_with([](pb::NetworkObservation& n) {
         n.mutable_destination()->set_ip_address("10.0.0.256");
         // Also out of range, yet the address is checked earlier and is the fault reported.
         n.mutable_destination()->set_port(70000);
       }),
       "schema.invalid_ip", "invalid IP address: 10.0.0.256"},
      {"port 65536 wins over bad flow id", network_with([](pb::NetworkObservation& n) {
         // The first value past the largest port, 65535. Cut to 16 bits it would be 0 and pass, so
         // this case also guards against narrowing before the check.
         n.mutable_destination()->set_port(65536);
         n.set_flow_id("");
       }),
       "schema.invalid_port", "invalid port: 65536"},
      {"largest port", network_with([](pb::NetworkObservation& n) {
         // The largest value the wire field can hold; the message must print it as an unsigned
         // number.
         n.mutable_destination()->set_port(4294967295u);
       }),
       "schema.invalid_port", "invalid port: 4294967295"},
      {"missing flow id wins over transport", network_with([](pb::NetworkObservation& n) {
         n.clear_flow_id();
         n.set_transport_protocol(pb::TRANSPORT_PROTOCOL_UNSPECIFIED);
       }),
       "schema.invalid_uuid:flow_id", "invalid UUID in flow_id: "},
      {"transport 0 wins over direction", network_with([](pb::NetworkObservation& n) {
         n.set_transport_protocol(pb::TRANSPORT_PROTOCOL_UNSPECIFIED);
         n.set_direction(pb::FLOW_DIRECTION_UNSPECIFIED);
       }),
       "schema.invalid_enum:network.transport_protocol",
       "unsupported enum value for network.transport_protocol: 0"},
      {"direction 3", network_with([](pb::NetworkObservation& n) {
         n.set_direction(static_cast<pb::FlowDirection>(3));
       }),
       "schema.invalid_enum:network.direction", "unsupported enum value for network.direction: 3"},
      {"event kind 6", network_with([](pb::NetworkObservation& n) {
         n.set_event_kind(static_cast<pb::FlowEventKind>(6));
       }),
       "schema.invalid_enum:network.event_kind",
       "unsupported enum value for network.event_kind: 6"},
      {"counter semantics 0", network_with([](pb::NetworkObservation& n) {
         n.set_counter_semantics(pb::COUNTER_SEMANTICS_UNSPECIFIED);
       }),
       "schema.invalid_enum:network.counter_semantics",
       "unsupported enum value for network.counter_semantics: 0"},
      {"application quality 0", network_with([](pb::NetworkObservation& n) {
         n.set_application_quality(pb::EVIDENCE_QUALITY_UNSPECIFIED);
       }),
       "schema.invalid_enum:evidence_quality", "unsupported enum value for evidence_quality: 0"},
      {"hostname quality 9", network_with([](pb::NetworkObservation& n) {
         // Set to another valid quality so that the expected fault can come only from the hostname
         // quality. Both fields share one error code, so the number 9 in the message is what
         // identifies it.
         n.set_application_quality(pb::EVIDENCE_QUALITY_CORRELATED);
         n.set_hostname_quality(static_cast<pb::EvidenceQuality>(9));
       }),
       "schema.invalid_enum:evidence_quality", "unsupported enum value for evidence_quality: 9"},
  });
}

// Covers the order of checks in the process, file, DNS, enrichment and inventory payloads, using
// the same pairs of faults as above.
TEST(ObservationRefusals, OtherPayloadsInOrder) {
  expect_refusals({
      {"process event kind wins over missing application",
       [] {
         auto e = process_envelope();
         e.mutable_process()->set_event_kind(static_cast<pb::ProcessEventKind>(3));
         e.mutable_process()->clear_application();
         return e;
       },
       "schema.invalid_enum:process.event_kind",
       "unsupported enum value for process.event_kind: 3"},
      {"process without application",
       [] {
         auto e = process_envelope();
         e.mutable_process()->clear_application();
         return e;
       },
       "schema.missing_field:process.application",
       "required field is missing: process.application"},
      {"file event id",
       [] {
         auto e = file_envelope();
         // An opening brace without its closing one is not a UUID, although the fully braced form
         // is accepted. The unspecified event kind set next must lose against it.
         e.mutable_file()->set_event_id("{" + std::string(kFlowId));
         e.mutable_file()->set_event_kind(pb::FILE_EVENT_KIND_UNSPECIFIED);
         return e;
       },
       "schema.invalid_uuid:file.event_id",
       "invalid UUID in file.event_id: {00112233-4455-6677-8899-aabbccddeeff"},
      {"file event kind 8",
       [] {
         auto e = file_envelope();
         e.mutable_file()->set_event_kind(static_cast<pb::FileEventKind>(8));
         return e;
       },
       "schema.invalid_enum:file.event_kind", "unsupported enum value for file.event_kind: 8"},
      {"file quality 5",
       [] {
         auto e = file_envelope();
         e.mutable_file()->set_process_quality(static_cast<pb::EvidenceQuality>(5));
         return e;
       },
       "schema.invalid_enum:evidence_quality", "unsupported enum value for evidence_quality: 5"},
      {"first bad DNS address",
       [] {
         // Two bad addresses follow a good one; the error names the first in list order.
         return dns_envelope({"10.0.0.1", "bad-one", "bad-two"});
       },
       "schema.invalid_ip", "invalid IP address: bad-one"},
      {"DNS address wins over quality",
       [] {
         // The first address is valid once its zone is cut off, so the fault is the second, which
         // has three parts instead of four. It must be found before the unspecified quality is
         // looked at.
         auto e = dns_envelope({"::1%lo0", "1.2.3"});
         e.mutable_dns()->set_process_quality(pb::EVIDENCE_QUALITY_UNSPECIFIED);
         return e;
       },
       "schema.invalid_ip", "invalid IP address: 1.2.3"},
      {"DNS quality 0",
       [] {
         // With no addresses to check, the conversion goes straight on to the quality.
         auto e = dns_envelope({});
         e.mutable_dns()->set_process_quality(pb::EVIDENCE_QUALITY_UNSPECIFIED);
         return e;
       },
       "schema.invalid_enum:evidence_quality", "unsupported enum value for evidence_quality: 0"},
      {"enrichment address",
       [] {
         auto e = base_envelope();
         e.mutable_destination_enrichment()->set_ip_address("[::1]");
         return e;
       },
       "schema.invalid_ip", "invalid IP address: [::1]"},
      {"inventory status 0 wins over missing inventory",
       [] { return inventory_envelope(pb::INVENTORY_STATUS_UNSPECIFIED); },
       "schema.invalid_enum:host_inventory.status",
       "unsupported enum value for host_inventory.status: 0"},
      {"inventory status 5",
       [] {
         auto e = inventory_envelope(static_cast<pb::InventoryStatus>(5));
         // Selecting an inventory leaves the status as the sole fault in this envelope.
         e.mutable_host_inventory()->mutable_launch_items();
         return e;
       },
       "schema.invalid_enum:host_inventory.status",
       "unsupported enum value for host_inventory.status: 5"},
      {"unavailable inventory without a case",
       [] { return inventory_envelope(pb::INVENTORY_STATUS_UNAVAILABLE); },
       "schema.missing_field:host_inventory.inventory",
       "required field is missing: host_inventory.inventory"},
  });
}

TEST(ObservationRefusals, SizeBoundAndWireFailures) {
  // Over the bound nothing is read: these bytes would not even decode.
  std::vector<uint8_t> too_large(kMaxObservationBytes + 1, 0xff);
  // One byte over the limit. The error must be the size and not a decoding failure, which shows
  // that the bound comes first.
  ObservationResult large = decode_observation(too_large.data(), too_large.size());
  ASSERT_FALSE(large.ok());
  EXPECT_EQ(large.error().to_error().text(),
            "schema.too_large: observation exceeds the 1 MiB size limit");

  // Exactly at the bound the envelope is decoded.
  pb::ObservationEnvelope e = network_envelope();
  // The version text is about to become the padding; clearing it first keeps its old bytes out of
  // the size computed below.
  e.clear_collector_version();
  // The padding's key and three-byte length take four bytes.
  size_t padding = kMaxObservationBytes - e.ByteSizeLong() - 4;
  // The length prefix takes three bytes because protobuf varints of that size cover 16,384 to
  // 2,097,151, and the padding lies just under 1,048,576.
  e.set_collector_version(std::string(padding, 'v'));
  // Confirms the arithmetic before the real check: if the envelope missed the limit by a byte, the
  // test would no longer cover the boundary.
  ASSERT_EQ(e.ByteSizeLong(), kMaxObservationBytes);
  ObservationResult exact = decode(e);
  ASSERT_TRUE(exact.ok()) << exact.error().message();
  EXPECT_EQ(exact->collector_version.size(), padding);

  const uint8_t bad[] = {0x52, 0x04, 0x12, 0x02, 0x22, 0x00};
  ObservationResult failed = decode_observation(bad, sizeof bad);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), SchemaError::Kind::kDecodeFailed);
  // The expected path runs from the innermost field outwards: process_id in the identity, the
  // identity in the network payload, the payload in the envelope. process_id is a uint32, which
  // travels as a varint, so a length-delimited value for it is a decoding fault and not a
  // validation fault.
  EXPECT_EQ(failed.error().to_error().text(),
            "schema.decode_failed: protobuf decoding failed: failed to decode Protobuf message: "
            "ApplicationIdentity.process_id: NetworkObservation.application: "
            "ObservationEnvelope.payload: invalid wire type: LengthDelimited (expected Varint)");
}

// Sends unusual but valid spellings together and compares the complete converted payload, so a
// field that is swapped, lost or filled by mistake is caught.
TEST(ObservationAccepted, NetworkObservationBecomesTheEngineForm) {
  pb::ObservationEnvelope e = network_envelope();
  // The prefixed, upper-case spelling must give the same UUID as the plain lower-case constant it
  // is compared with below.
  e.set_observation_id("URN:UUID:123E4567-E89B-12D3-A456-426614174000");
  e.mutable_capabilities()->set_network_metadata(true);
  e.mutable_capabilities()->set_device_management(true);
  pb::NetworkObservation* n = e.mutable_network();
  n->set_flow_id("{00112233-4455-6677-8899-AABBCCDDEEFF}");
  // The space and tab are trimmed and the text from "%" on is cut, which leaves 10.0.0.1.
  n->mutable_destination()->set_ip_address(" 10.0.0.1%en0\t");
  n->mutable_destination()->set_port(65535);
  // An empty hostname and a zero system number are sent explicitly and must arrive as present
  // values, not as absent ones.
  n->mutable_destination()->set_hostname("");
  n->mutable_destination()->set_autonomous_system_number(0);
  n->set_direction(pb::FLOW_DIRECTION_INBOUND);
  n->set_event_kind(pb::FLOW_EVENT_KIND_ATTEMPTED);
  n->set_bytes_sent(7);
  n->set_bytes_received(8);
  n->set_counter_semantics(pb::COUNTER_SEMANTICS_DELTA);
  // Differs from the application quality, which stays exact, so exchanging the two would fail the
  // comparison.
  n->set_hostname_quality(pb::EVIDENCE_QUALITY_UNAVAILABLE);

  ObservationResult result = decode(e);
  ASSERT_TRUE(result.ok()) << result.error().message();
  const ObservationEnvelope& out = result.value();
  EXPECT_EQ(out.kind(), ObservationKind::kNetwork);
  EXPECT_EQ(out.observation_id, uuid(kObservationId));
  EXPECT_EQ(out.schema_version, 1u);
  EXPECT_EQ(out.collector_version, "1.2.3");
  EXPECT_EQ(out.wall_time_unix_ms, 1'700'000'000'000);
  EXPECT_EQ(out.monotonic_time_ns, 42u);
  EXPECT_EQ(out.platform, Platform::kMacos);
  // The two flags set are the first and last fields of the message, numbers 1 and 20; the
  // comparison also requires the ones between them to stay false.
  CollectorCapabilities expected_capabilities;
  expected_capabilities.network_metadata = true;
  expected_capabilities.device_management = true;
  EXPECT_EQ(out.capabilities, expected_capabilities);

  // Starts from the engine's defaults and sets what was sent. Members left alone, such as the
  // application, the country code and the first-seen time, are thereby expected to be absent or
  // zero.
  NetworkObservation expected;
  expected.flow_id = uuid(kFlowId);
  expected.destination.hostname = "";
  expected.destination.ip_address = ip("10.0.0.1");
  expected.destination.port = 65535;
  expected.destination.autonomous_system_number = 0;
  expected.transport_protocol = TransportProtocol::kTcp;
  expected.direction = FlowDirection::kInbound;
  expected.event_kind = FlowEventKind::kAttempted;
  expected.bytes_sent = 7;
  expected.bytes_received = 8;
  expected.counter_semantics = CounterSemantics::kDelta;
  expected.application_quality = EvidenceQuality::kExact;
  expected.hostname_quality = EvidenceQuality::kUnavailable;
  EXPECT_EQ(std::get<NetworkObservation>(out.payload), expected);
}

// Values that look suspicious but must not be refused at this stage, each applied alone to the
// valid network envelope.
TEST(ObservationAccepted, EdgeValuesThatPassThisStage) {
  struct Case {
    const char* name;
    std::function<void(pb::NetworkObservation&)> change;
    std::function<void(const NetworkObservation&)> check;
  } cases[] = {
      {"port 0", [](auto& n) { n.mutable_destination()->set_port(0); },
       [](const auto& n) { EXPECT_EQ(n.destination.port, 0); }},
      {"IPv4-mapped stays IPv6",
       [](auto& n) { n.mutable_destination()->set_ip_address("::ffff:192.0.2.1"); },
       [](const auto& n) {
         EXPECT_TRUE(n.destination.ip_address.is_v6());
         EXPECT_EQ(format_ip(n.destination.ip_address), "::ffff:192.0.2.1");
       }},
      {"no application", [](auto& n) { n.clear_application(); },
       [](const auto& n) { EXPECT_FALSE(n.application.has_value()); }},
      {"plain-digit flow id", [](auto& n) { n.set_flow_id("00112233445566778899AABBCCDDEEFF"); },
       [](const auto& n) { EXPECT_EQ(n.flow_id, uuid(kFlowId)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pb::ObservationEnvelope e = network_envelope();
    c.change(*e.mutable_network());
    ObservationResult result = decode(e);
    ASSERT_TRUE(result.ok()) << result.error().message();
    c.check(std::get<NetworkObservation>(result->payload));
  }

  // The network envelope never sets its capabilities, which must read as all false and not as a
  // missing field.
  ObservationResult no_capabilities = decode(network_envelope());
  ASSERT_TRUE(no_capabilities.ok());
  EXPECT_EQ(no_capabilities->capabilities, CollectorCapabilities{});
}

// The pairs walk both ranges: 3 and 5 are the largest values expected to survive, 4 and 6 the next
// ones up, which become 0. Negative and large numbers become 0 too. The envelope stays accepted
// throughout.
TEST(ObservationAccepted, ApplicationEnumsOutsideTheSchemaBecomeUnspecified) {
  struct Case {
    int32_t signing_status, signature_kind;
    int32_t expected_status, expected_kind;
  } cases[] = {{0, 0, 0, 0}, {1, 1, 1, 1},  {3, 5, 3, 5},
               {4, 6, 0, 0}, {7, -1, 0, 0}, {-5, 1000, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.signing_status) + "/" + std::to_string(c.signature_kind));
    pb::ObservationEnvelope e = process_envelope();
    pb::ApplicationIdentity* a = e.mutable_process()->mutable_application();
    a->set_signing_status(static_cast<pb::SigningStatus>(c.signing_status));
    a->set_signature_kind(static_cast<pb::SignatureKind>(c.signature_kind));
    // From here on present but empty or zero values are sent, to show that the conversion keeps
    // them apart from fields that were not sent, such as bundle_id.
    a->set_display_name("");
    a->set_process_id(0);
    a->set_windows_app_user_model_id("aumid");
    e.mutable_process()->set_parent_process_id(0);
    ObservationResult result = decode(e);
    ASSERT_TRUE(result.ok()) << result.error().message();
    const auto& process = std::get<ProcessObservation>(result->payload);
    EXPECT_EQ(process.application.signing_status, static_cast<SigningStatus>(c.expected_status));
    EXPECT_EQ(process.application.signature_kind, static_cast<SignatureKind>(c.expected_kind));
    EXPECT_EQ(process.application.stable_id, "app");
    EXPECT_EQ(process.application.display_name, std::optional<std::string>(""));
    EXPECT_EQ(process.application.process_id, std::optional<uint32_t>(0));
    EXPECT_FALSE(process.application.bundle_id.has_value());
    EXPECT_EQ(process.application.windows_app_user_model_id, std::optional<std::string>("aumid"));
    EXPECT_EQ(process.parent_process_id, std::optional<uint32_t>(0));
  }
}

TEST(ObservationAccepted, FileDnsAndEnrichmentPayloads) {
  pb::ObservationEnvelope file = file_envelope();
  pb::FileObservation* f = file.mutable_file();
  // Not a UUID, and it has to pass: this field is copied as text, while event_id beside it is
  // parsed.
  f->set_process_instance_id("not parsed");
  f->set_process_id(9);
  f->set_path("/tmp/a");
  f->set_destination_path("/tmp/b");
  // A size of 0 sent explicitly must not turn into an unknown size.
  f->set_file_size(0);
  f->set_executable_path("/bin/x");
  f->set_team_identifier("TEAM");
  f->set_is_platform_binary(true);
  f->set_path_was_truncated(true);
  ObservationResult file_result = decode(file);
  ASSERT_TRUE(file_result.ok()) << file_result.error().message();
  // The signing identifier is not set on either side, so the comparison also requires it to stay
  // absent.
  FileObservation expected_file;
  expected_file.event_id = uuid(kFlowId);
  expected_file.process_instance_id = "not parsed";
  expected_file.process_id = 9;
  expected_file.event_kind = FileEventKind::kWrote;
  expected_file.path = "/tmp/a";
  expected_file.destination_path = "/tmp/b";
  expected_file.file_size = 0;
  expected_file.process_quality = EvidenceQuality::kCorrelated;
  expected_file.executable_path = "/bin/x";
  expected_file.team_identifier = "TEAM";
  expected_file.is_platform_binary = true;
  expected_file.path_was_truncated = true;
  EXPECT_EQ(std::get<FileObservation>(file_result->payload), expected_file);

  // The first address has blanks and capital letters, the second a zone suffix. Both must parse,
  // and the result must keep their order.
  ObservationResult dns = decode(dns_envelope({" 2001:DB8::1 ", "192.0.2.7%x"}));
  ASSERT_TRUE(dns.ok()) << dns.error().message();
  const auto& d = std::get<DnsObservation>(dns->payload);
  EXPECT_EQ(d.query_name, "example.com");
  EXPECT_THAT(d.addresses, testing::ElementsAre(ip("2001:db8::1"), ip("192.0.2.7")));
  EXPECT_FALSE(d.process_instance_id.has_value());
  // A lookup without addresses is a valid observation.
  ASSERT_TRUE(decode(dns_envelope({})).ok());

  pb::ObservationEnvelope enrichment = base_envelope();
  enrichment.mutable_destination_enrichment()->set_ip_address("198.51.100.4");
  enrichment.mutable_destination_enrichment()->set_country_code("NL");
  // An explicitly empty source is accepted; the address is what this payload is checked for.
  enrichment.mutable_destination_enrichment()->set_source("");
  ObservationResult enriched = decode(enrichment);
  ASSERT_TRUE(enriched.ok()) << enriched.error().message();
  const auto& en = std::get<DestinationEnrichment>(enriched->payload);
  EXPECT_EQ(en.ip_address, ip("198.51.100.4"));
  EXPECT_EQ(en.country_code, std::optional<std::string>("NL"));
  EXPECT_FALSE(en.autonomous_system_number.has_value());
}

// Host inventories: unusable items are dropped and counted; a complete inventory that lost
// items becomes partial.
class HostInventoryTest : public testing::Test {
 protected:
  // Uses EXPECT because GoogleTest's ASSERT macros can return only from functions without a
  // result. After a failure it hands back a default inventory, so callers go on without reading a
  // payload that is not there.
  HostInventory convert(const pb::ObservationEnvelope& e) {
    ObservationResult result = decode(e);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message());
    if (!result.ok()) return {};
    EXPECT_EQ(result->kind(), ObservationKind::kHostInventory);
    return std::get<HostInventory>(result->payload);
  }

  static pb::ObservationEnvelope launch_items(pb::InventoryStatus status) {
    pb::ObservationEnvelope e = inventory_envelope(status);
    auto* items = e.mutable_host_inventory()->mutable_launch_items();
    // One unusable kind, 0, sits between two usable ones. The number is repeated in the identifier
    // so that the test can see which items survived.
    for (int kind : {1, 0, 4}) {
      auto* item = items->add_items();
      item->set_kind(static_cast<pb::LaunchItemKind>(kind));
      item->set_identifier("item" + std::to_string(kind));
    }
    return e;
  }
};

TEST_F(HostInventoryTest, LaunchItemsDropUnknownKinds) {
  HostInventory complete = convert(launch_items(pb::INVENTORY_STATUS_COMPLETE));
  // Three items were sent and one was dropped, so the list can no longer be called complete: the
  // status becomes partial and the count is 1.
  EXPECT_EQ(complete.status, InventoryStatus::kPartial);
  EXPECT_EQ(complete.rejected_items, 1u);
  ASSERT_EQ(complete.data.section(), InventorySection::kLaunchItems);
  const auto& items = std::get<std::vector<LaunchItem>>(complete.data.value);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].kind, LaunchItemKind::kUserAgent);
  EXPECT_EQ(items[0].identifier, "item1");
  EXPECT_EQ(items[1].kind, LaunchItemKind::kLoginItem);

  // Only a complete status is downgraded. An unavailable inventory that loses an item keeps its
  // status, while the count still shows the loss.
  HostInventory unavailable = convert(launch_items(pb::INVENTORY_STATUS_UNAVAILABLE));
  EXPECT_EQ(unavailable.status, InventoryStatus::kUnavailable);
  EXPECT_EQ(unavailable.rejected_items, 1u);

  // Zero items is a full answer when none were dropped, so the status stays complete. The launch
  // item case still has to be selected, or the inventory would be refused as missing.
  pb::ObservationEnvelope clean = inventory_envelope(pb::INVENTORY_STATUS_COMPLETE);
  clean.mutable_host_inventory()->set_status_detail("");
  clean.mutable_host_inventory()->mutable_launch_items();
  HostInventory empty = convert(clean);
  EXPECT_EQ(empty.status, InventoryStatus::kComplete);
  EXPECT_EQ(empty.status_detail, std::optional<std::string>(""));
  EXPECT_EQ(empty.rejected_items, 0u);
}

TEST_F(HostInventoryTest, NetworkConfigurationDropsBadAddresses) {
  pb::ObservationEnvelope e = inventory_envelope(pb::INVENTORY_STATUS_PERMISSION_DENIED);
  auto* config = e.mutable_host_inventory()->mutable_network_configuration();
  config->add_dns_servers("10.0.0.53");
  config->add_dns_servers("dns.example");
  config->set_router("router");
  config->set_primary_interface("en0");
  HostInventory out = convert(e);
  EXPECT_EQ(out.status, InventoryStatus::kPermissionDenied);
  // One is the host name among the DNS servers, the other the router text that is not an address.
  // The rest of the configuration is kept.
  EXPECT_EQ(out.rejected_items, 2u);
  const auto& c = std::get<NetworkConfiguration>(out.data.value);
  EXPECT_THAT(c.dns_servers, testing::ElementsAre(ip("10.0.0.53")));
  EXPECT_FALSE(c.router.has_value());
  EXPECT_EQ(c.primary_interface, std::optional<std::string>("en0"));

  // config points into e, so the changes made through it are seen by the following conversions of
  // e.
  config->clear_router();
  EXPECT_EQ(convert(e).rejected_items, 1u) << "an absent router is not a fault";
  // The zone is cut off here as well, so the router counts as a good address and is reported as
  // fe80::1.
  config->set_router("fe80::1%en0");
  EXPECT_EQ(std::get<NetworkConfiguration>(convert(e).data.value).router, ip("fe80::1"));
}

// Each rejected row has one fault of its own: transport 0, transport 3, address "*" and port
// 65536. The kept rows test the upper port limit and an address with a zone suffix.
TEST_F(HostInventoryTest, ListeningSocketsAreCheckedInOrder) {
  struct Row {
    int transport;
    const char* address;
    uint32_t port;
    bool kept;
  } rows[] = {
      {1, "0.0.0.0", 22, true},  {2, "::%lo0", 65535, true}, {0, "0.0.0.0", 22, false},
      {3, "0.0.0.0", 22, false}, {1, "*", 22, false},        {1, "127.0.0.1", 65536, false},
  };
  pb::ObservationEnvelope e = inventory_envelope(pb::INVENTORY_STATUS_COMPLETE);
  auto* sockets = e.mutable_host_inventory()->mutable_listening_sockets();
  for (const Row& r : rows) {
    auto* s = sockets->add_sockets();
    s->set_transport_protocol(static_cast<pb::TransportProtocol>(r.transport));
    s->set_local_address(r.address);
    s->set_local_port(r.port);
    s->set_process_id(r.port);
  }
  HostInventory out = convert(e);
  EXPECT_EQ(out.rejected_items, 4u);
  EXPECT_EQ(out.status, InventoryStatus::kPartial);
  const auto& kept = std::get<std::vector<ListeningSocket>>(out.data.value);
  // Six rows minus four rejected leaves two, in the order they were sent.
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].transport_protocol, TransportProtocol::kTcp);
  EXPECT_EQ(kept[0].local_port, 22);
  EXPECT_EQ(kept[1].transport_protocol, TransportProtocol::kUdp);
  EXPECT_EQ(kept[1].local_address, ip("::"));
  EXPECT_EQ(kept[1].local_port, 65535);
}

// Two neighbouring inventories with different rules for unknown numbers: a control with an unknown
// kind is dropped, while an extension stays whatever its state.
TEST_F(HostInventoryTest, SecurityControlsAndExtensionsMapTheirStates) {
  pb::ObservationEnvelope posture = inventory_envelope(pb::INVENTORY_STATUS_COMPLETE);
  auto* controls = posture.mutable_host_inventory()->mutable_security_posture();
  for (auto [kind, state] : {std::pair{2, 3}, std::pair{1, 1}, std::pair{3, 2}, std::pair{4, 1},
                             std::pair{3, 0}, std::pair{0, 1}, std::pair{1, 9}}) {
    auto* c = controls->add_controls();
    c->set_kind(static_cast<pb::SecurityControlKind>(kind));
    c->set_state(static_cast<pb::SecurityControlState>(state));
  }
  HostInventory p = convert(posture);
  // Of the seven pairs, the ones with kind 4 and kind 0 are rejected. States 0 and 9 do not reject
  // anything: their controls remain in the list as unknown, which leaves five, including repeated
  // kinds.
  EXPECT_EQ(p.rejected_items, 2u);
  EXPECT_THAT(std::get<std::vector<SecurityControl>>(p.data.value),
              testing::ElementsAre(
                  SecurityControl{SecurityControlKind::kGatekeeper, SecurityControlState::kUnknown},
                  SecurityControl{SecurityControlKind::kSystemIntegrityProtection,
                                  SecurityControlState::kEnabled},
                  SecurityControl{SecurityControlKind::kFilevault, SecurityControlState::kDisabled},
                  SecurityControl{SecurityControlKind::kFilevault, SecurityControlState::kUnknown},
                  SecurityControl{SecurityControlKind::kSystemIntegrityProtection,
                                  SecurityControlState::kUnknown}));

  pb::ObservationEnvelope extensions = inventory_envelope(pb::INVENTORY_STATUS_COMPLETE);
  auto* list = extensions.mutable_host_inventory()->mutable_system_extensions();
  // 1 to 3 have states of their own; 0, 4 and 77 share the engine's "other" state. As nothing is
  // dropped, the count stays 0 and the status stays complete.
  for (int state : {0, 1, 2, 3, 4, 77}) {
    list->add_extensions()->set_state(static_cast<pb::SystemExtensionState>(state));
  }
  HostInventory x = convert(extensions);
  EXPECT_EQ(x.rejected_items, 0u);
  EXPECT_EQ(x.status, InventoryStatus::kComplete);
  std::vector<SystemExtensionState> states;
  for (const auto& ext : std::get<std::vector<SystemExtension>>(x.data.value)) {
    states.push_back(ext.state);
  }
  EXPECT_THAT(states, testing::ElementsAre(
                          SystemExtensionState::kOther, SystemExtensionState::kEnabled,
                          SystemExtensionState::kDisabled, SystemExtensionState::kWaitingForUser,
                          SystemExtensionState::kOther, SystemExtensionState::kOther));
}

// These inventories are copied item by item without rejection, so the tests look at odd, empty and
// extreme values, which must arrive in the result.
TEST_F(HostInventoryTest, KindsThatAreNeverDroppedAreCopied) {
  pb::ObservationEnvelope apps = inventory_envelope(pb::INVENTORY_STATUS_COMPLETE);
  auto* app = apps.mutable_host_inventory()->mutable_applications()->add_applications();
  app->set_bundle_path("/Applications/A.app");
  app->mutable_signature()->set_status(static_cast<pb::SigningStatus>(4));
  app->mutable_signature()->set_signature_kind(pb::SIGNATURE_KIND_DEVELOPER_ID);
  app->mutable_signature()->add_entitlement_keys("com.apple.security.get-task-allow");
  // Adds an entry with nothing set. It must still be counted in the list, with no signature made
  // up for it.
  apps.mutable_host_inventory()->mutable_applications()->add_applications();
  HostInventory a = convert(apps);
  const auto& installed = std::get<std::vector<InstalledApplication>>(a.data.value);
  ASSERT_EQ(installed.size(), 2u);
  ASSERT_TRUE(installed[0].signature.has_value());
  EXPECT_EQ(installed[0].signature->status, SigningStatus::kUnknown)
      << "4 is outside the signing statuses";
  EXPECT_EQ(installed[0].signature->signature_kind, SignatureKind::kDeveloperId);
  EXPECT_THAT(installed[0].signature->entitlement_keys,
              testing::ElementsAre("com.apple.security.get-task-allow"));
  EXPECT_FALSE(installed[1].signature.has_value());

  pb::ObservationEnvelope procs = inventory_envelope(pb::INVENTORY_STATUS_PARTIAL);
  auto* record = procs.mutable_host_inventory()->mutable_processes()->add_processes();
  record->set_process_id(1);
  record->set_parent_process_id(0);
  record->set_name("launchd");
  record->mutable_executable()->set_path("/sbin/launchd");
  // Sent as false, whereas set_user_id is not sent; the converted record must show one as false
  // and the other as having no value.
  record->mutable_executable()->set_quarantined(false);
  record->mutable_executable()->mutable_signature()->set_signature_kind(
      static_cast<pb::SignatureKind>(-3));
  // Times are copied as signed numbers without a check, so a negative start must come through as
  // it is.
  record->set_start_unix_ms(-5);
  HostInventory p = convert(procs);
  // An inventory sent as partial stays partial, here without a dropped item.
  EXPECT_EQ(p.status, InventoryStatus::kPartial);
  const auto& processes = std::get<std::vector<ProcessRecord>>(p.data.value);
  ASSERT_EQ(processes.size(), 1u);
  EXPECT_EQ(processes[0].parent_process_id, std::optional<uint32_t>(0));
  ASSERT_TRUE(processes[0].executable.has_value());
  EXPECT_EQ(processes[0].executable->quarantined, std::optional<bool>(false));
  EXPECT_FALSE(processes[0].executable->set_user_id.has_value());
  EXPECT_EQ(processes[0].executable->signature->signature_kind, SignatureKind::kUnknown);
  EXPECT_EQ(processes[0].start_unix_ms, -5);

  pb::ObservationEnvelope traffic = inventory_envelope(pb::INVENTORY_STATUS_COMPLETE);
  auto* t = traffic.mutable_host_inventory()->mutable_process_traffic()->add_processes();
  t->set_process_id(3);
  // The largest 64-bit counter shows that the value is not narrowed or passed through a signed
  // type on its way.
  t->set_bytes_sent(UINT64_MAX);
  HostInventory tr = convert(traffic);
  const auto& counters = std::get<std::vector<ProcessTraffic>>(tr.data.value);
  ASSERT_EQ(counters.size(), 1u);
  EXPECT_EQ(counters[0].bytes_sent, UINT64_MAX);
  EXPECT_FALSE(counters[0].executable.has_value());

  pb::ObservationEnvelope mdm = inventory_envelope(pb::INVENTORY_STATUS_COMPLETE);
  // An explicit false means "known not to be enrolled" and must stay distinct from an unset flag.
  mdm.mutable_host_inventory()->mutable_device_management()->set_mdm_enrolled(false);
  mdm.mutable_host_inventory()->mutable_device_management()->add_profile_identifiers("p1");
  // The same identifier a second time, because the conversion must copy the list as it is and not
  // remove duplicates.
  mdm.mutable_host_inventory()->mutable_device_management()->add_profile_identifiers("p1");
  HostInventory m = convert(mdm);
  EXPECT_EQ(std::get<DeviceManagement>(m.data.value), (DeviceManagement{false, {"p1", "p1"}}));
}

}  // namespace
}  // namespace velk::core
