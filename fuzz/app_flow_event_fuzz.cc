// Feeds arbitrary bytes, as the network filter would send them, through the application's
// flow event conversion: decode a captured flow event, turn it into a connection and back
// into the observation envelope for the core. Nothing may crash, and the envelope must keep
// the promises the core relies on.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "app/client/observation_envelope.h"
#include "app/client/snapshot_projection.h"
#include "app/collection/flow_event_conversion.h"

namespace {

constexpr size_t kMaxMessageBytes = 1 << 20;  // the application drops larger messages

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxMessageBytes) return 0;
  velk::macos::v1::CapturedFlowEvent event;
  if (!event.ParseFromArray(data, static_cast<int>(size))) return 0;

  // An identity drawn from the event itself, so that odd texts reach the envelope too.
  velk::app::ApplicationIdentity identity;
  const auto& source = event.source_process();
  identity.name = source.has_process_name() ? source.process_name() : "fuzz";
  if (source.has_executable_path()) identity.executablePath = source.executable_path();
  if (source.has_signing_identifier()) identity.signingIdentifier = source.signing_identifier();
  if (source.has_team_identifier()) identity.teamIdentifier = source.team_identifier();
  identity.signingStatus = velk::app::signingStatusFromSchema(source.signing_status());
  identity.processID = static_cast<int64_t>(event.timestamp_unix_ms() % 100000) - 50000;

  auto flow = velk::app::networkFlowFromEvent(event, identity);
  if (!flow) return 0;
  if (flow->bytesSent < 0 || flow->bytesReceived < 0) __builtin_trap();
  // The remote hostname doubles as an AS text: any bytes must be read safely.
  if (event.has_remote_hostname())
    flow->destination.autonomousSystemNumber = event.remote_hostname();

  const velk::v1::ObservationEnvelope envelope = velk::app::observationEnvelope(*flow);
  const auto& network = envelope.network();
  if (network.flow_id() != velk::app::uuidString(flow->id)) __builtin_trap();
  if (network.bytes_sent() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    __builtin_trap();
  }
  if (envelope.observation_id() == network.flow_id()) __builtin_trap();
  if (network.event_kind() != event.event_kind()) __builtin_trap();
  std::string bytes;
  if (!envelope.SerializeToString(&bytes)) __builtin_trap();
  velk::v1::ObservationEnvelope back;
  if (!back.ParseFromString(bytes)) __builtin_trap();
  return 0;
}
