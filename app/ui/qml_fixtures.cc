/*
 * Builds two contrasting connections for the QML tests and turns a flow into the map QML reads.
 * Rows pass through flowRow and toVariant, so the tests show what the presentation code produces
 * and not hand-written maps.
 */
#include "app/ui/qml_fixtures.h"

#include "app/ui/flow_row.h"
#include "app/ui/ui_presenter.h"

namespace velk::app::ui::testing {

NetworkFlow sampleFlow() {
  NetworkFlow f;
  f.timestamp = Date{1700000000.0};
  f.application.name = "Safari";
  f.destination.domain = "updates.example-cdn.com";
  f.destination.ipAddress = "93.184.216.34";
  f.destination.port = 443;
  IPGeolocation geo;
  // Copies the destination's address, so it must come after that address is set.
  geo.ipAddress = f.destination.ipAddress;
  geo.countryName = "United States";
  geo.autonomousSystemNumber = "AS15133";
  geo.organization = "Edgecast";
  f.destination.geolocation = geo;
  f.bytesSent = 18234;
  f.bytesReceived = 2450000;
  f.state = ConnectionState::kEstablished;
  DestinationContext c;
  c.addressScope = DestinationContext::AddressScope::kPublicAddress;
  c.addressBlockKey = "global_unicast";
  c.addressSource = "iana.ipv4_special_registry";
  c.portRole = DestinationContext::PortRole::kRemoteService;
  c.serviceKey = "https";
  c.serviceConfidence = DestinationContext::Confidence::kHigh;
  c.serviceSource = "iana.service_names_port_numbers";
  f.destinationContext = c;
  return f;
}

NetworkFlow plainFlow() {
  NetworkFlow f;
  f.timestamp = Date{1700003600.0};
  f.application.name = "sshd";
  f.destination.ipAddress = "192.168.1.20";
  f.destination.port = 52144;
  // Inbound and closed, where sampleFlow is established and keeps the default direction, so the
  // two rows show different states side by side.
  f.direction = FlowDirection::kInbound;
  f.transportProtocol = NetworkTransportProtocol::kTcp;
  f.state = ConnectionState::kClosed;
  return f;
}

QVariantMap flowRowFixture(const NetworkFlow& flow, bool compact) {
  // Set the language before calling, because flowRow writes the texts here.
  return toVariant(flowRow(flow, compact));
}

}  // namespace velk::app::ui::testing
