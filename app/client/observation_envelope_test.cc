/*
 * Checks the conversion from a connection to the core's message, first field by field and then at
 * its edges. The tests start from one sample connection, change the part under test and read the
 * outcome from the envelope. Only the field-by-field test passes in the observation id and the
 * clock reading, so that it can expect exact values for both; the others let the conversion draw
 * them. The number and time helpers are also called directly, for input that is easier to judge
 * without an envelope around it.
 */
#include "app/client/observation_envelope.h"

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <limits>

namespace velk::app {
namespace {

// Written in lower case; the envelope is expected to give it back in upper case, the form
// uuidString writes.
constexpr const char* kFlowID = "123e4567-e89b-12d3-a456-426614174000";

// A program with every value the conversion reads, so that a test can remove or alter one and see
// the effect of that alone.
ApplicationIdentity identity() {
  ApplicationIdentity a;
  a.stableID = "bundle:com.example.app";
  a.name = "Example";
  a.bundleIdentifier = "com.example.app";
  a.processID = 4242;
  a.processInstanceID = "4242:7";
  a.executablePath = "/usr/bin/example";
  a.version = "1.0";
  a.signingStatus = SigningStatus::kTrusted;
  // The schema's number for SIGNATURE_KIND_DEVELOPER_ID, as the field-by-field test expects; the
  // conversion casts it without a mapping.
  a.signatureKind = 3;
  a.signingIdentifier = "com.example.app";
  a.teamIdentifier = "ABCDE12345";
  a.attribution = AttributionQuality::kExact;
  return a;
}

// The connection the network filter's sample event gives (see the collection's tests).
NetworkFlow sampleFlow(const ApplicationIdentity& a = identity()) {
  // Protocol and direction keep the model's defaults, which must come out as TCP and outbound.
  // Country code and autonomous system number stay unset, so tests can check that they are absent.
  NetworkFlow flow;
  flow.id = *parseUuid(kFlowID);
  flow.timestamp = Date::fromUnixMilliseconds(1700000000123);
  // Equal to the timestamp, so no first sight is sent unless a test moves one of the two.
  flow.firstSeen = flow.timestamp;
  flow.application = a;
  flow.destination.domain = "example.com";
  flow.destination.ipAddress = "192.0.2.7";
  flow.destination.port = 443;
  flow.bytesSent = 100;
  flow.bytesReceived = 200;
  flow.state = ConnectionState::kEstablished;
  // This wins over the state above it, so a test of the state mapping has to reset it first.
  flow.observationEventKind = velk::v1::FLOW_EVENT_KIND_STATISTICS;
  return flow;
}

// A date holds seconds as a floating-point number, so a millisecond count can come back one lower
// after truncation. The second case fixes that loss as expected behaviour; rounding in the
// conversion would break it.
TEST(FlowToEnvelope, TimesRoundTripAsFloatingPointAllows) {
  struct Case {
    int64_t ms;
    int64_t expected;
  };
  const Case cases[] = {
      {1700000000123, 1700000000123},
      {1079337347472, 1079337347471},  // 1079337347.472 is slightly less in binary
      {0, 0},
      {-1500, -1500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    NetworkFlow f = sampleFlow();
    // Both times move together, which keeps the flow free of an earlier first sight.
    f.timestamp = f.firstSeen = Date::fromUnixMilliseconds(c.ms);
    EXPECT_EQ(observationEnvelope(f).wall_time_unix_ms(), c.expected);
  }
  // Values no 64-bit count can hold: infinity saturates at the top and -1e300 seconds at the
  // bottom, while a non-number gives 0.
  EXPECT_EQ(unixMilliseconds(Date{std::numeric_limits<double>::infinity()}),
            std::numeric_limits<int64_t>::max());
  EXPECT_EQ(unixMilliseconds(Date{-1e300}), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(unixMilliseconds(Date{std::numeric_limits<double>::quiet_NaN()}), 0);
}

// Every sample value must arrive in its own field, so two setters swapped by mistake show up here.
// The byte counts differ (100 and 200) for the same reason.
TEST(FlowToEnvelope, BuildsEveryField) {
  const NetworkFlow flow = sampleFlow();
  const Uuid observation = *parseUuid("00000000-0000-4000-8000-000000000001");
  const auto envelope = observationEnvelope(flow, observation, 987654321);
  EXPECT_EQ(envelope.schema_version(), 1u);
  EXPECT_EQ(envelope.observation_id(), "00000000-0000-4000-8000-000000000001");
  EXPECT_EQ(envelope.wall_time_unix_ms(), 1700000000123);
  EXPECT_EQ(envelope.monotonic_time_ns(), 987654321u);
  EXPECT_EQ(envelope.platform(), velk::v1::PLATFORM_LINUX);
  EXPECT_EQ(envelope.collector_version(), "linux-sockdiag/0.1.0");
  // Stops the test here if the part is missing; reading it would otherwise give defaults and a
  // long row of follow-on failures.
  ASSERT_TRUE(envelope.has_network());

  const auto& n = envelope.network();
  EXPECT_EQ(n.flow_id(), "123E4567-E89B-12D3-A456-426614174000");
  EXPECT_EQ(n.transport_protocol(), velk::v1::TRANSPORT_PROTOCOL_TCP);
  EXPECT_EQ(n.direction(), velk::v1::FLOW_DIRECTION_OUTBOUND);
  EXPECT_EQ(n.event_kind(), velk::v1::FLOW_EVENT_KIND_STATISTICS);
  EXPECT_EQ(n.bytes_sent(), 100u);
  EXPECT_EQ(n.bytes_received(), 200u);
  EXPECT_EQ(n.counter_semantics(), velk::v1::COUNTER_SEMANTICS_CUMULATIVE);
  EXPECT_EQ(n.application_quality(), velk::v1::EVIDENCE_QUALITY_EXACT);
  EXPECT_EQ(n.hostname_quality(), velk::v1::EVIDENCE_QUALITY_EXACT);

  const auto& a = n.application();
  EXPECT_EQ(a.stable_id(), "bundle:com.example.app");
  EXPECT_EQ(a.display_name(), "Example");
  EXPECT_EQ(a.bundle_id(), "com.example.app");
  EXPECT_EQ(a.process_id(), 4242u);
  EXPECT_EQ(a.process_instance_id(), "4242:7");
  EXPECT_EQ(a.executable_path(), "/usr/bin/example");
  EXPECT_EQ(a.version(), "1.0");
  EXPECT_EQ(a.signing_status(), velk::v1::SIGNING_STATUS_TRUSTED);
  EXPECT_EQ(a.signature_kind(), velk::v1::SIGNATURE_KIND_DEVELOPER_ID);
  EXPECT_EQ(a.signing_identifier(), "com.example.app");
  EXPECT_EQ(a.team_identifier(), "ABCDE12345");
  // Presence is tested rather than content, because an unset text field also reads as empty.
  EXPECT_FALSE(a.has_binary_identifier() || a.has_signer_name() ||
               a.has_windows_package_family_name() || a.has_windows_app_user_model_id());

  const auto& d = n.destination();
  EXPECT_EQ(d.ip_address(), "192.0.2.7");
  EXPECT_EQ(d.port(), 443u);
  EXPECT_EQ(d.hostname(), "example.com");
  EXPECT_FALSE(d.has_country_code());
  EXPECT_FALSE(d.has_autonomous_system_number());

  const auto& caps = envelope.capabilities();
  // The sample has a process id, a domain, a known signing status and a path, so the four
  // capabilities that depend on the flow are true along with the three fixed ones.
  EXPECT_TRUE(caps.network_metadata() && caps.exact_byte_counters() && caps.inbound_flows());
  EXPECT_TRUE(caps.application_attribution() && caps.domain_attribution() &&
              caps.application_signature() && caps.executable_path());
  // The conversion sets none of these. Whoever makes it claim a further capability from this list
  // has to change this check too.
  EXPECT_FALSE(caps.process_events() || caps.file_events() || caps.enforcement() ||
               caps.destination_enrichment() || caps.launch_item_inventory() ||
               caps.application_inventory() || caps.process_inventory() ||
               caps.listening_socket_inventory() || caps.process_traffic_counters() ||
               caps.network_configuration() || caps.security_posture() ||
               caps.system_extension_inventory() || caps.device_management());
}

// Covers the order of choice: a kind given with the flow is used whatever the state says, and the
// state decides only when there is none.
TEST(FlowToEnvelope, EventKindPrefersTheObservedKind) {
  NetworkFlow attempted = sampleFlow();
  // On its own this state would give OPENED, so ATTEMPTED in the result can only come from the
  // observed kind.
  attempted.state = ConnectionState::kConnecting;
  attempted.observationEventKind = velk::v1::FLOW_EVENT_KIND_ATTEMPTED;
  EXPECT_EQ(observationEnvelope(attempted).network().event_kind(),
            velk::v1::FLOW_EVENT_KIND_ATTEMPTED);

  NetworkFlow unknown = sampleFlow();
  // The number passes through as it is, with no check against the kinds the schema names.
  unknown.observationEventKind = 77;
  EXPECT_EQ(static_cast<int>(observationEnvelope(unknown).network().event_kind()), 77);

  struct Case {
    ConnectionState state;
    velk::v1::FlowEventKind kind;
  };
  const Case cases[] = {
      {ConnectionState::kConnecting, velk::v1::FLOW_EVENT_KIND_OPENED},
      {ConnectionState::kEstablished, velk::v1::FLOW_EVENT_KIND_STATISTICS},
      {ConnectionState::kClosed, velk::v1::FLOW_EVENT_KIND_CLOSED},
      {ConnectionState::kFailed, velk::v1::FLOW_EVENT_KIND_FAILED},
  };
  for (const Case& c : cases) {
    NetworkFlow f = sampleFlow();
    // Without this the sample's STATISTICS would win, and three of the four cases would fail.
    f.observationEventKind.reset();
    f.state = c.state;
    EXPECT_EQ(observationEnvelope(f).network().event_kind(), c.kind);
  }
}

// Each text is tried twice, on the parser alone and through the envelope, where a refused text
// must leave the field absent.
TEST(FlowToEnvelope, AutonomousSystemNumber) {
  struct Case {
    const char* text;
    std::optional<uint64_t> expected;
  };
  // The two long numbers are the largest unsigned 64-bit value and the one after it. Digits of
  // other scripts count as numeric but are not ASCII, so they make the whole text fail, whereas
  // letters, spaces and malformed bytes are dropped. The last text is split in two because a hex
  // escape takes in every hex digit that follows, and would swallow the 7.
  const Case cases[] = {
      {"AS13335", 13335},
      {"AS", std::nullopt},
      {"", std::nullopt},
      {"AS18446744073709551615", 18446744073709551615ULL},
      {"AS18446744073709551616", std::nullopt},
      {"AS\xEF\xBC\x91\xEF\xBC\x92", std::nullopt},  // full-width digits
      {"AS\xD9\xA1", std::nullopt},                  // Arabic-Indic digit
      {"AS1\xC2\xBD", std::nullopt},                 // a vulgar fraction is numeric too
      {"AS 64 500", 64500},
      {"13335", 13335},
      {"AS\xFF"
       "7",
       7},  // a malformed byte is dropped like any letter
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(autonomousSystemNumberValue(c.text), c.expected);
    NetworkFlow f = sampleFlow();
    f.destination.autonomousSystemNumber = c.text;
    // Kept in a named variable because the next line refers into it; a reference into a temporary
    // envelope would dangle.
    const velk::v1::ObservationEnvelope envelope = observationEnvelope(f);
    const auto& d = envelope.network().destination();
    EXPECT_EQ(d.has_autonomous_system_number(), c.expected.has_value());
    if (c.expected) {
      EXPECT_EQ(d.autonomous_system_number(), *c.expected);
    }
  }
}

// Goes through missing, out-of-range and differing identity values one at a time, each on a copy
// of the full sample identity.
TEST(FlowToEnvelope, IdentityEdges) {
  ApplicationIdentity no_pid = identity();
  // The attribution still says exact, so the unavailable quality expected below comes from the
  // missing process id alone.
  no_pid.processID.reset();
  no_pid.stableID.reset();
  no_pid.signingStatus = SigningStatus::kUnknown;
  no_pid.executablePath.reset();
  const auto e1 = observationEnvelope(sampleFlow(no_pid));
  EXPECT_EQ(e1.network().application_quality(), velk::v1::EVIDENCE_QUALITY_UNAVAILABLE);
  EXPECT_FALSE(e1.capabilities().application_attribution());
  EXPECT_FALSE(e1.network().application().has_process_id());
  EXPECT_EQ(e1.network().application().stable_id(), "");
  EXPECT_EQ(e1.network().application().signing_status(), velk::v1::SIGNING_STATUS_UNSPECIFIED);
  EXPECT_FALSE(e1.capabilities().application_signature());
  EXPECT_FALSE(e1.capabilities().executable_path());

  // A program nothing names travels without a name: the core stores no words of one
  // language, and the window words it from the process id where it is shown.
  ApplicationIdentity unnamed = identity();
  // An empty name must be absent from the message, not sent as empty text.
  unnamed.name.clear();
  EXPECT_FALSE(observationEnvelope(sampleFlow(unnamed)).network().application().has_display_name());

  // One value just below and one just above the unsigned 32-bit range. The number is left out, yet
  // the flow does have a process id, so the exact quality and the attribution capability stay.
  for (int64_t pid : {int64_t{-1}, int64_t{4294967296}}) {
    ApplicationIdentity odd = identity();
    odd.processID = pid;
    const auto e = observationEnvelope(sampleFlow(odd));
    EXPECT_FALSE(e.network().application().has_process_id()) << pid;
    EXPECT_EQ(e.network().application_quality(), velk::v1::EVIDENCE_QUALITY_EXACT) << pid;
    EXPECT_TRUE(e.capabilities().application_attribution()) << pid;
  }
  ApplicationIdentity max_pid = identity();
  // The largest process id that still fits, which pins the upper bound as inclusive.
  max_pid.processID = 4294967295;
  EXPECT_EQ(observationEnvelope(sampleFlow(max_pid)).network().application().process_id(),
            4294967295u);

  struct Case {
    AttributionQuality attribution;
    velk::v1::EvidenceQuality expected;
  };
  // The sample has a process id throughout, so exact is not lowered here.
  const Case cases[] = {
      {AttributionQuality::kExact, velk::v1::EVIDENCE_QUALITY_EXACT},
      {AttributionQuality::kPartial, velk::v1::EVIDENCE_QUALITY_CORRELATED},
      {AttributionQuality::kUnavailable, velk::v1::EVIDENCE_QUALITY_UNAVAILABLE},
  };
  for (const Case& c : cases) {
    ApplicationIdentity a = identity();
    a.attribution = c.attribution;
    EXPECT_EQ(observationEnvelope(sampleFlow(a)).network().application_quality(), c.expected);
  }
  // Trusted is checked in the field-by-field test and unknown at the top of this one; these are
  // the remaining two.
  const std::pair<SigningStatus, velk::v1::SigningStatus> statuses[] = {
      {SigningStatus::kUnsigned, velk::v1::SIGNING_STATUS_UNSIGNED},
      {SigningStatus::kInvalid, velk::v1::SIGNING_STATUS_INVALID},
  };
  for (const auto& [status, expected] : statuses) {
    ApplicationIdentity a = identity();
    a.signingStatus = status;
    EXPECT_EQ(observationEnvelope(sampleFlow(a)).network().application().signing_status(),
              expected);
  }
}

TEST(FlowToEnvelope, PortAndCountersAreClamped) {
  NetworkFlow f = sampleFlow();
  f.bytesSent = -5;
  // The lowest 64-bit number has no positive counterpart, so it would expose a clamp that works by
  // negation.
  f.bytesReceived = std::numeric_limits<int64_t>::min();
  f.destination.port = -1;
  f.destination.countryCode = "DE";
  auto e = observationEnvelope(f);
  EXPECT_EQ(e.network().bytes_sent(), 0u);
  EXPECT_EQ(e.network().bytes_received(), 0u);
  EXPECT_EQ(e.network().destination().port(), 0u);
  EXPECT_EQ(e.network().destination().country_code(), "DE");
  // Above the 32-bit range, so it is lowered to the maximum; a bare cast would give 705032704
  // instead.
  f.destination.port = 5000000000;
  EXPECT_EQ(observationEnvelope(f).network().destination().port(), 4294967295u);
}

// An opening merged into a later event: the envelope says when the flow began, and only then.
TEST(FlowToEnvelope, AnEarlierFirstSightTravelsWithTheFlow) {
  NetworkFlow f = sampleFlow();
  f.timestamp = f.firstSeen = Date::fromUnixMilliseconds(1'700'000'030'000);
  // An unset number reads as 0, so 0 stands for a first sight that was not sent.
  EXPECT_EQ(observationEnvelope(f).network().first_seen_unix_ms(), 0);  // nothing merged
  // Thirty seconds before the timestamp, so it is sent unchanged.
  f.firstSeen = Date::fromUnixMilliseconds(1'700'000'000'000);
  EXPECT_EQ(observationEnvelope(f).network().first_seen_unix_ms(), 1'700'000'000'000);
  f.firstSeen = Date::fromUnixMilliseconds(1'700'000'040'000);  // later: says nothing
  EXPECT_EQ(observationEnvelope(f).network().first_seen_unix_ms(), 0);
}

// Converting one flow twice gives two observations of the same flow: the flow id is shared, while
// the observation id and the clock reading are drawn anew.
TEST(FlowToEnvelope, EachConversionHasItsOwnObservation) {
  const NetworkFlow flow = sampleFlow();
  auto first = observationEnvelope(flow);
  auto second = observationEnvelope(flow);
  EXPECT_NE(first.observation_id(), second.observation_id());
  EXPECT_NE(first.observation_id(), first.network().flow_id());
  EXPECT_TRUE(parseUuid(first.observation_id()).has_value());
  // Parsing and writing the id again changes nothing, so it already has the form uuidString gives.
  EXPECT_EQ(first.observation_id(), uuidString(*parseUuid(first.observation_id())));
  // Not strictly greater, since two readings in quick succession may be equal.
  EXPECT_GE(second.monotonic_time_ns(), first.monotonic_time_ns());
  EXPECT_GT(first.monotonic_time_ns(), 0u);
  // Apart from those two, the envelopes are the same.
  second.set_observation_id(first.observation_id());
  second.set_monotonic_time_ns(first.monotonic_time_ns());
  // Compares field by field, so the id and the clock reading had to be made equal first; a further
  // value drawn per call would show up here.
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(first, second));
  // Built fresh: no unknown fields.
  EXPECT_TRUE(first.GetReflection()->GetUnknownFields(first).empty());
}

}  // namespace
}  // namespace velk::app
