/*
 * Turns one captured event into the connection record used by the rest of the app. The id is
 * parsed first and is the only thing that can stop a conversion; after that, fields are copied,
 * clamped or mapped with a fallback. The helpers above the public function are pure, so calls need
 * no order.
 */
#include "app/collection/flow_event_conversion.h"

#include <limits>

#include "velk/v1/observation.pb.h"

namespace velk::app {
namespace {

constexpr uint64_t kMaxSigned64 = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

// The comparison is made while the value is still unsigned; a plain cast of 9223372036854775808
// would come out negative, whereas here it becomes 9223372036854775807.
int64_t saturatedCounter(uint64_t value) {
  return static_cast<int64_t>(value > kMaxSigned64 ? kMaxSigned64 : value);
}

ConnectionState stateFromEventKind(int kind) {
  switch (kind) {
    case velk::v1::FLOW_EVENT_KIND_OPENED:
    case velk::v1::FLOW_EVENT_KIND_ATTEMPTED:
      return ConnectionState::kConnecting;
    case velk::v1::FLOW_EVENT_KIND_CLOSED:
      return ConnectionState::kClosed;
    case velk::v1::FLOW_EVENT_KIND_FAILED:
      return ConnectionState::kFailed;
    default:  // unspecified, statistics and numbers this build does not know
      return ConnectionState::kEstablished;
  }
}

}  // namespace

std::optional<NetworkFlow> networkFlowFromEvent(const velk::macos::v1::CapturedFlowEvent& event,
                                                const ApplicationIdentity& application) {
  const std::optional<Uuid> id = parseUuid(event.id());
  if (!id) return std::nullopt;

  NetworkFlow flow;
  flow.id = *id;
  flow.timestamp = Date::fromUnixMilliseconds(event.timestamp_unix_ms());
  flow.firstSeen = flow.timestamp;
  flow.application = application;
  if (event.has_remote_hostname() && event.remote_hostname() != event.remote_address()) {
    flow.destination.domain = event.remote_hostname();
  }
  flow.destination.ipAddress = event.remote_address();
  flow.destination.port = event.remote_port();
  flow.transportProtocol = event.transport_protocol() == velk::v1::TRANSPORT_PROTOCOL_UDP
                               ? NetworkTransportProtocol::kUdp
                               : NetworkTransportProtocol::kTcp;
  flow.direction = event.direction() == velk::v1::FLOW_DIRECTION_INBOUND ? FlowDirection::kInbound
                                                                         : FlowDirection::kOutbound;
  flow.bytesSent = saturatedCounter(event.bytes_sent());
  flow.bytesReceived = saturatedCounter(event.bytes_received());
  flow.state = stateFromEventKind(event.event_kind());
  // The raw number is kept because the state loses detail: opened and attempted both become
  // kConnecting.
  flow.observationEventKind = event.event_kind();
  return flow;
}

}  // namespace velk::app
