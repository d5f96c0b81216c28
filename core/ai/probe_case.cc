/*
 * Fills in one flow record field by field and wraps it in a case. The time is the caller's, and no
 * clock or stored traffic is read here.
 */
#include "core/ai/probe_case.h"

namespace velk::ai {

CaseMaterial ai_build_probe_case(int64_t now_unix_ms) {
  core::NetworkFlow flow;
  flow.id = Uuid{};  // the nil UUID
  flow.first_seen_unix_ms = now_unix_ms;
  flow.last_seen_unix_ms = now_unix_ms;
  flow.application.reset();
  flow.destination.hostname.reset();
  flow.destination.ip_address = IpAddress::v4(127, 0, 0, 1);
  flow.destination.port = 443;
  flow.destination.country_code.reset();
  flow.destination.autonomous_system_number.reset();
  flow.transport_protocol = core::TransportProtocol::kTcp;
  flow.direction = core::FlowDirection::kOutbound;
  flow.state = core::FlowState::kClosed;
  flow.establishment_unconfirmed = false;
  flow.bytes_sent = 0;
  flow.bytes_received = 0;
  flow.platform = core::Platform::kMacos;
  flow.collector_version.clear();
  flow.capabilities = core::CollectorCapabilities{};
  // Both qualities say "unavailable" to agree with the application and hostname left empty above;
  // a change that fills in one of those needs its quality changed too.
  flow.application_quality = core::EvidenceQuality::kUnavailable;
  flow.hostname_quality = core::EvidenceQuality::kUnavailable;
  flow.bytes_sent_changed_unix_ms.reset();
  flow.bytes_sent_increased_after_unix_ms.reset();

  CaseMaterial material;
  material.mode = PayloadMode::kClues;
  // The flow is moved into the material and must not be read after this line.
  material.flows.push_back(std::move(flow));
  return material;
}

}  // namespace velk::ai
