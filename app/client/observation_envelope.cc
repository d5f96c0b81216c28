/*
 * Turns one connection record into the protobuf message the core takes in. The short conversion
 * draws a random observation id and a monotonic reading and hands them to the long one, which does
 * the whole mapping and, given the same arguments, builds the same message. Optional values that
 * the record lacks stay absent in the message, and numbers are checked or clamped before they are
 * narrowed to the schema's types. The helpers for enums, time and number text keep no state
 * between calls.
 */
#include "app/client/observation_envelope.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cmath>
#include <ctime>
#include <limits>

namespace velk::app {
namespace {

// The model holds process ids and ports in wider signed numbers than the schema. A process id
// above this bound is left out, while a port above it is lowered to it.
constexpr int64_t kMaxUnsigned32 = 4294967295LL;

// The fallback for a flow that carries no event kind of its own.
int eventKindFromState(ConnectionState state) {
  switch (state) {
    case ConnectionState::kConnecting:
      return velk::v1::FLOW_EVENT_KIND_OPENED;
    case ConnectionState::kEstablished:
      return velk::v1::FLOW_EVENT_KIND_STATISTICS;
    case ConnectionState::kClosed:
      return velk::v1::FLOW_EVENT_KIND_CLOSED;
    case ConnectionState::kFailed:
      return velk::v1::FLOW_EVENT_KIND_FAILED;
  }
  // Reached only by a value outside the enumerators. The switch has no default label, so a
  // compiler can warn when a new state is not handled.
  return velk::v1::FLOW_EVENT_KIND_STATISTICS;
}

// An unknown status travels as unspecified; the envelope's signature capability is false in the
// same case.
velk::v1::SigningStatus schemaSigningStatus(SigningStatus status) {
  switch (status) {
    case SigningStatus::kTrusted:
      return velk::v1::SIGNING_STATUS_TRUSTED;
    case SigningStatus::kUnsigned:
      return velk::v1::SIGNING_STATUS_UNSIGNED;
    case SigningStatus::kInvalid:
      return velk::v1::SIGNING_STATUS_INVALID;
    case SigningStatus::kUnknown:
      return velk::v1::SIGNING_STATUS_UNSPECIFIED;
  }
  return velk::v1::SIGNING_STATUS_UNSPECIFIED;
}

// This clock does not follow changes of the wall time, so its readings order observations but
// cannot be turned into dates. 5 s and 20 ns give 5000000020.
uint64_t monotonicNowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace

// Works in two passes: the first gathers the numeric characters, the second parses them. "AS 64
// 500" gives 64500, while "AS1½" keeps "1½" and is refused as a whole instead of becoming 1.
std::optional<uint64_t> autonomousSystemNumberValue(const std::string& text) {
  std::string kept;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  // ICU's macros index with 32-bit signed numbers, so text beyond that length is not read.
  const int32_t length = text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())
                             ? std::numeric_limits<int32_t>::max()
                             : static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    // Moves i past the character just read, which is why its start is saved first; c is negative
    // for malformed bytes.
    U8_NEXT(bytes, i, length, c);
    // A malformed byte sequence is no character at all, so it is dropped like any
    // non-numeric one.
    if (c < 0) continue;
    // True for digits of other scripts and for fractions too. Their original bytes are kept so
    // that the second pass can refuse them.
    if (u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE) {
      kept.append(text, static_cast<size_t>(start), static_cast<size_t>(i - start));
    }
  }
  if (kept.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char ch : kept) {
    if (ch < '0' || ch > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(ch - '0');
    // Tests for overflow before multiplying. At 1844674407370955161 a next digit 5 just fits the
    // largest 64-bit number; for 6 the limit drops to 1844674407370955160 and the text is refused.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The range checks must precede the cast, because converting a double that does not fit the
// integer type is undefined.
int64_t unixMilliseconds(Date date) {
  const double ms = date.secondsSince1970 * 1000.0;
  // A non-number compares false with both bounds below, so it needs its own test.
  if (std::isnan(ms)) return 0;
  // 2^63 is exactly representable; anything at or beyond it saturates.
  if (ms >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  // Strictly less, since -2^63 itself fits.
  if (ms < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(ms);  // truncates toward zero
}

velk::v1::ObservationEnvelope observationEnvelope(const NetworkFlow& flow) {
  return observationEnvelope(flow, randomUuid(), monotonicNowNs());
}

velk::v1::ObservationEnvelope observationEnvelope(const NetworkFlow& flow,
                                                  const Uuid& observation_id,
                                                  uint64_t monotonic_time_ns) {
  const ApplicationIdentity& app = flow.application;
  const Destination& dest = flow.destination;

  velk::v1::ObservationEnvelope envelope;
  envelope.set_schema_version(1);
  envelope.set_observation_id(uuidString(observation_id));
  envelope.set_wall_time_unix_ms(unixMilliseconds(flow.timestamp));
  envelope.set_monotonic_time_ns(monotonic_time_ns);
  envelope.set_platform(velk::v1::PLATFORM_LINUX);
  envelope.set_collector_version(kFlowCollectorVersion);

  // These describe this one observation: three are fixed, the other four follow what the flow
  // carries.
  velk::v1::CollectorCapabilities* caps = envelope.mutable_capabilities();
  caps->set_network_metadata(true);
  caps->set_exact_byte_counters(true);
  caps->set_inbound_flows(true);
  caps->set_application_attribution(app.processID.has_value());
  caps->set_domain_attribution(dest.domain.has_value());
  caps->set_application_signature(app.signingStatus != SigningStatus::kUnknown);
  caps->set_executable_path(app.executablePath.has_value());

  velk::v1::NetworkObservation* network = envelope.mutable_network();
  network->set_flow_id(uuidString(flow.id));

  velk::v1::ApplicationIdentity* identity = network->mutable_application();
  // Set even when there is no id, then as empty text, unlike the optional fields below.
  identity->set_stable_id(app.stableID.value_or(""));
  if (!app.name.empty()) identity->set_display_name(app.name);
  if (app.bundleIdentifier) identity->set_bundle_id(*app.bundleIdentifier);
  // Without the range check 4294967296 would wrap to process id 0.
  if (app.processID && *app.processID >= 0 && *app.processID <= kMaxUnsigned32) {
    identity->set_process_id(static_cast<uint32_t>(*app.processID));
  }
  if (app.processInstanceID) identity->set_process_instance_id(*app.processInstanceID);
  if (app.executablePath) identity->set_executable_path(*app.executablePath);
  if (app.version) identity->set_version(*app.version);
  identity->set_signing_status(schemaSigningStatus(app.signingStatus));
  identity->set_signature_kind(static_cast<velk::v1::SignatureKind>(app.signatureKind));
  if (app.signingIdentifier) identity->set_signing_identifier(*app.signingIdentifier);
  if (app.teamIdentifier) identity->set_team_identifier(*app.teamIdentifier);

  velk::v1::Destination* destination = network->mutable_destination();
  destination->set_ip_address(dest.ipAddress);
  destination->set_port(static_cast<uint32_t>(
      dest.port < 0 ? 0 : (dest.port > kMaxUnsigned32 ? kMaxUnsigned32 : dest.port)));
  if (dest.domain) destination->set_hostname(*dest.domain);
  if (dest.countryCode) destination->set_country_code(*dest.countryCode);
  if (dest.autonomousSystemNumber) {
    // Text that gives no number leaves the field absent, not zero.
    if (auto number = autonomousSystemNumberValue(*dest.autonomousSystemNumber)) {
      destination->set_autonomous_system_number(*number);
    }
  }

  network->set_transport_protocol(flow.transportProtocol == NetworkTransportProtocol::kUdp
                                      ? velk::v1::TRANSPORT_PROTOCOL_UDP
                                      : velk::v1::TRANSPORT_PROTOCOL_TCP);
  network->set_direction(flow.direction == FlowDirection::kInbound
                             ? velk::v1::FLOW_DIRECTION_INBOUND
                             : velk::v1::FLOW_DIRECTION_OUTBOUND);
  // The kind the flow was made from wins over its state, unknown numbers included.
  network->set_event_kind(static_cast<velk::v1::FlowEventKind>(
      flow.observationEventKind.value_or(eventKindFromState(flow.state))));
  // Earlier events of the flow merged into this one: when it began.
  const int64_t first_seen = unixMilliseconds(flow.firstSeen);
  // Compared in whole milliseconds, so a smaller difference counts as none. A start at or before
  // 1970 is left out as well.
  if (first_seen > 0 && first_seen < unixMilliseconds(flow.timestamp)) {
    network->set_first_seen_unix_ms(first_seen);
  }
  // Clamped before the cast, which would turn -5 into 18446744073709551611.
  network->set_bytes_sent(static_cast<uint64_t>(flow.bytesSent < 0 ? 0 : flow.bytesSent));
  network->set_bytes_received(
      static_cast<uint64_t>(flow.bytesReceived < 0 ? 0 : flow.bytesReceived));
  network->set_counter_semantics(velk::v1::COUNTER_SEMANTICS_CUMULATIVE);
  velk::v1::EvidenceQuality application_quality = velk::v1::EVIDENCE_QUALITY_UNAVAILABLE;
  switch (app.attribution) {
    // Exact attribution holds only together with a process id; without one it drops to
    // unavailable.
    case AttributionQuality::kExact:
      application_quality =
          app.processID ? velk::v1::EVIDENCE_QUALITY_EXACT : velk::v1::EVIDENCE_QUALITY_UNAVAILABLE;
      break;
    case AttributionQuality::kPartial:
      application_quality = velk::v1::EVIDENCE_QUALITY_CORRELATED;
      break;
    case AttributionQuality::kUnavailable:
      application_quality = velk::v1::EVIDENCE_QUALITY_UNAVAILABLE;
      break;
  }
  network->set_application_quality(application_quality);
  network->set_hostname_quality(dest.domain ? velk::v1::EVIDENCE_QUALITY_EXACT
                                            : velk::v1::EVIDENCE_QUALITY_UNAVAILABLE);
  return envelope;
}

}  // namespace velk::app
