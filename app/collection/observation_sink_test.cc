/*
 * Sends one flow, one raw observation and one drop report through the callbacks to a recording
 * sink. The flow comes from networkFlowFromEvent, so the test covers the path from captured event
 * to serialized envelope.
 */
#include "app/collection/observation_sink.h"

#include <gtest/gtest.h>

#include "app/collection/flow_event_conversion.h"
#include "app/model/uuid.h"

namespace velk::app::collection {
namespace {

// Keeps what arrives in order of arrival, so the tests can tell the envelopes apart by index.
struct Collected : ObservationSink {
  std::vector<std::string> envelopes;
  std::vector<BlockedFlowReport> reports;
  void ingestObservation(std::string e) override { envelopes.push_back(std::move(e)); }
  void enforcementReport(const BlockedFlowReport& r) override { reports.push_back(r); }
};

TEST(ObservationSinkTest, FlowBecomesANetworkEnvelopeAndObservationsPassUnchanged) {
  auto sink = std::make_shared<Collected>();
  SinkCallbacks callbacks = callbacksFor(sink);
  velk::macos::v1::CapturedFlowEvent event;
  event.set_id("6f1c1d2e-3a4b-4c5d-8e6f-0123456789ab");
  event.set_timestamp_unix_ms(1'700'000'000'000);
  event.set_remote_address("127.0.0.1");
  event.set_remote_port(8080);
  event.set_transport_protocol(velk::v1::TRANSPORT_PROTOCOL_TCP);
  event.set_direction(velk::v1::FLOW_DIRECTION_OUTBOUND);
  event.set_event_kind(velk::v1::FLOW_EVENT_KIND_OPENED);
  ApplicationIdentity app;
  app.name = "curl";
  app.executablePath = "/usr/bin/curl";
  app.signingStatus = SigningStatus::kTrusted;
  std::optional<NetworkFlow> flow = networkFlowFromEvent(event, app);
  ASSERT_TRUE(flow);
  callbacks.onFlow(*flow);
  callbacks.onObservation("raw bytes");
  callbacks.onEnforcementReport(BlockedFlowReport{});
  // The flow and the raw observation share ingestObservation, so both land here, the flow first;
  // the drop report goes to its own list.
  ASSERT_EQ(sink->envelopes.size(), 2u);
  velk::v1::ObservationEnvelope envelope;
  ASSERT_TRUE(envelope.ParseFromString(sink->envelopes[0]));
  ASSERT_TRUE(envelope.has_network());
  EXPECT_EQ(envelope.network().application().executable_path(), "/usr/bin/curl");
  EXPECT_EQ(envelope.network().application().signing_status(), velk::v1::SIGNING_STATUS_TRUSTED);
  EXPECT_EQ(envelope.network().destination().port(), 8080u);
  // The text comes through as it was given, which shows that the callback neither parses nor
  // re-encodes it.
  EXPECT_EQ(sink->envelopes[1], "raw bytes");
  EXPECT_EQ(sink->reports.size(), 1u);

  // This drops the only owning reference, as the callbacks hold weak ones. The call below must
  // then return without touching the destroyed sink.
  sink.reset();  // a gone sink is simply not called
  callbacks.onObservation("later");
}

}  // namespace
}  // namespace velk::app::collection
