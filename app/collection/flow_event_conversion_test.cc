/*
 * Checks the conversion from event to connection, and in places carries the result on through
 * observationEnvelope to see what the core would receive. Each test starts from the same valid
 * event and changes only the fields it is about, so a failure points at those fields. The cases
 * concentrate on the edges: malformed ids, unknown enumeration numbers, the three forms of a
 * missing hostname and counters beyond the signed range.
 */
#include "app/collection/flow_event_conversion.h"

#include <gtest/gtest.h>

#include <limits>

#include "app/client/observation_envelope.h"

namespace velk::app {
namespace {

using velk::macos::v1::CapturedFlowEvent;

constexpr const char* kFlowID = "123e4567-e89b-12d3-a456-426614174000";

// A complete event that converts without any fallback or clamping. It is returned by value, so a
// test may alter its copy freely.
CapturedFlowEvent event() {
  CapturedFlowEvent e;
  e.set_id(kFlowID);
  e.set_timestamp_unix_ms(1700000000123);
  e.set_remote_hostname("example.com");
  e.set_remote_address("192.0.2.7");
  e.set_remote_port(443);
  e.set_transport_protocol(velk::v1::TRANSPORT_PROTOCOL_TCP);
  e.set_direction(velk::v1::FLOW_DIRECTION_OUTBOUND);
  e.set_bytes_sent(100);
  e.set_bytes_received(200);
  e.set_event_kind(velk::v1::FLOW_EVENT_KIND_STATISTICS);
  return e;
}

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
  a.signatureKind = 3;
  a.signingIdentifier = "com.example.app";
  a.teamIdentifier = "ABCDE12345";
  a.attribution = AttributionQuality::kExact;
  return a;
}

// The check is an EXPECT because gtest's ASSERT macros need a function returning void. If the
// conversion gave nothing, the default flow lets the calling test go on to report its own
// mismatches instead of reading an empty optional.
NetworkFlow flowFrom(const CapturedFlowEvent& e, const ApplicationIdentity& a = identity()) {
  auto flow = networkFlowFromEvent(e, a);
  EXPECT_TRUE(flow.has_value());
  return flow.value_or(NetworkFlow{});
}

TEST(EventToFlow, IdentifierMustBeAHyphenatedUuid) {
  // In turn: no UUID at all, the right digits without hyphens, an empty id, and the hyphenated
  // form wrapped in braces.
  for (const char* id : {"not-a-uuid", "123e4567e89b12d3a456426614174000", "",
                         "{123e4567-e89b-12d3-a456-426614174000}"}) {
    SCOPED_TRACE(id);
    CapturedFlowEvent e = event();
    e.set_id(id);
    EXPECT_FALSE(networkFlowFromEvent(e, identity()).has_value());
  }
  // Upper-case hexadecimal digits are accepted as well as lower-case ones.
  CapturedFlowEvent upper = event();
  upper.set_id("123E4567-E89B-12D3-A456-426614174000");
  EXPECT_TRUE(networkFlowFromEvent(upper, identity()).has_value());
}

TEST(EventToFlow, CopiesFieldsAndDerivesState) {
  const NetworkFlow flow = flowFrom(event());
  // The id went in as lower case and is written out in upper case, so the text does not survive
  // unchanged.
  EXPECT_EQ(uuidString(flow.id), "123E4567-E89B-12D3-A456-426614174000");
  // Date counts seconds here: 1700000000123 ms is 1700000000.123 s.
  EXPECT_EQ(flow.timestamp, Date{1700000000.123});
  EXPECT_EQ(flow.firstSeen, flow.timestamp);
  EXPECT_EQ(flow.application, identity());
  EXPECT_EQ(flow.destination.domain, "example.com");
  EXPECT_EQ(flow.destination.ipAddress, "192.0.2.7");
  EXPECT_EQ(flow.destination.port, 443);
  // The event supplies none of these, so the conversion must leave them unset.
  EXPECT_FALSE(flow.destination.countryCode || flow.destination.autonomousSystemNumber ||
               flow.destination.geolocation);
  EXPECT_EQ(flow.bytesSent, 100);
  EXPECT_EQ(flow.bytesReceived, 200);
  EXPECT_FALSE(flow.destinationContext);

  struct Case {
    int kind;
    ConnectionState state;
  };
  const Case cases[] = {
      {velk::v1::FLOW_EVENT_KIND_UNSPECIFIED, ConnectionState::kEstablished},
      {velk::v1::FLOW_EVENT_KIND_OPENED, ConnectionState::kConnecting},
      {velk::v1::FLOW_EVENT_KIND_STATISTICS, ConnectionState::kEstablished},
      {velk::v1::FLOW_EVENT_KIND_CLOSED, ConnectionState::kClosed},
      {velk::v1::FLOW_EVENT_KIND_FAILED, ConnectionState::kFailed},
      {velk::v1::FLOW_EVENT_KIND_ATTEMPTED, ConnectionState::kConnecting},
      {77, ConnectionState::kEstablished},
  };
  // The state is derived but the kind is passed through: 77 has no case of its own, so it gives
  // kEstablished while observationEventKind still reads 77.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    CapturedFlowEvent e = event();
    e.set_event_kind(static_cast<velk::v1::FlowEventKind>(c.kind));
    const NetworkFlow f = flowFrom(e);
    EXPECT_EQ(f.state, c.state);
    EXPECT_EQ(f.observationEventKind, c.kind);
  }

  CapturedFlowEvent udp = event();
  udp.set_transport_protocol(velk::v1::TRANSPORT_PROTOCOL_UDP);
  udp.set_direction(velk::v1::FLOW_DIRECTION_INBOUND);
  EXPECT_EQ(flowFrom(udp).transportProtocol, NetworkTransportProtocol::kUdp);
  EXPECT_EQ(flowFrom(udp).direction, FlowDirection::kInbound);
  // Only the UDP number gives kUdp and only the inbound number gives kInbound, so 9 and the
  // unspecified direction take the other branch.
  CapturedFlowEvent odd = event();
  odd.set_transport_protocol(static_cast<velk::v1::TransportProtocol>(9));
  odd.set_direction(velk::v1::FLOW_DIRECTION_UNSPECIFIED);
  EXPECT_EQ(flowFrom(odd).transportProtocol, NetworkTransportProtocol::kTcp);
  EXPECT_EQ(flowFrom(odd).direction, FlowDirection::kOutbound);
}

// A hostname equal to the address and an absent one both leave the domain unset, while a present
// but empty one is kept. The envelopes show why the difference matters downstream.
TEST(EventToFlow, HostnameAgainstAddress) {
  CapturedFlowEvent same = event();
  same.set_remote_hostname("192.0.2.7");
  const NetworkFlow same_flow = flowFrom(same);
  EXPECT_FALSE(same_flow.destination.domain);
  // With no domain the envelope has no hostname, rates its quality as unavailable and claims no
  // domain attribution.
  const auto same_envelope = observationEnvelope(same_flow);
  EXPECT_FALSE(same_envelope.network().destination().has_hostname());
  EXPECT_EQ(same_envelope.network().hostname_quality(), velk::v1::EVIDENCE_QUALITY_UNAVAILABLE);
  EXPECT_FALSE(same_envelope.capabilities().domain_attribution());

  CapturedFlowEvent empty = event();
  empty.set_remote_hostname("");
  const NetworkFlow empty_flow = flowFrom(empty);
  EXPECT_EQ(empty_flow.destination.domain, "");
  // The empty domain counts as known: the envelope carries "" with exact quality and claims domain
  // attribution.
  const auto empty_envelope = observationEnvelope(empty_flow);
  EXPECT_TRUE(empty_envelope.network().destination().has_hostname());
  EXPECT_EQ(empty_envelope.network().destination().hostname(), "");
  EXPECT_EQ(empty_envelope.network().hostname_quality(), velk::v1::EVIDENCE_QUALITY_EXACT);
  EXPECT_TRUE(empty_envelope.capabilities().domain_attribution());

  CapturedFlowEvent absent = event();
  absent.clear_remote_hostname();
  EXPECT_FALSE(flowFrom(absent).destination.domain);
}

TEST(EventToFlow, CountersSaturateAtTheLargestSignedValue) {
  CapturedFlowEvent e = event();
  e.set_bytes_sent(std::numeric_limits<uint64_t>::max());
  // This is 2^63, one above the largest signed value and so the smallest counter that is clamped.
  e.set_bytes_received(9223372036854775808ULL);
  const NetworkFlow flow = flowFrom(e);
  EXPECT_EQ(flow.bytesSent, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(flow.bytesReceived, std::numeric_limits<int64_t>::max());
  // The envelope's counters are compared as unsigned, but the clamped value stays: 2^64 - 1 went
  // in and 2^63 - 1 comes out.
  const auto envelope = observationEnvelope(flow);
  EXPECT_EQ(envelope.network().bytes_sent(), 9223372036854775807ULL);
  EXPECT_EQ(envelope.network().bytes_received(), 9223372036854775807ULL);
}

}  // namespace
}  // namespace velk::app
