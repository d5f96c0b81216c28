#pragma once
// Where collection hands its results on: the core client takes observation envelopes, the
// dashboard takes drop reports. An interface so collection does not depend on the core
// client's worker (only on its envelope encoder, the one writer of the core's observation),
// and the end-to-end test can watch what reaches the core.
#include <memory>
#include <string>

#include "app/collection/real_network_flow_provider.h"
#include "app/model/findings.h"

namespace velk::app::collection {

class ObservationSink {
 public:
  virtual ~ObservationSink() = default;
  // The bytes of one velk.v1.ObservationEnvelope, on the main thread.
  virtual void ingestObservation(std::string envelope) = 0;
  virtual void enforcementReport(const BlockedFlowReport& report) = 0;
};

struct SinkCallbacks {
  NetworkFlowProviding::FlowCallback onFlow;
  NetworkFlowProviding::ObservationCallback onObservation;
  NetworkFlowProviding::EnforcementReportCallback onEnforcementReport;
};

// Callbacks that hand everything to `sink` while it exists: a flow as the observation
// envelope of its connection, an observation of the filter unchanged, a drop report as is.
SinkCallbacks callbacksFor(std::weak_ptr<ObservationSink> sink);

}  // namespace velk::app::collection
