/*
 * Binds the three collection callbacks to one sink. Each holds only a weak pointer, so the
 * callbacks never keep the sink alive.
 */
#include "app/collection/observation_sink.h"

#include "app/client/observation_envelope.h"

namespace velk::app::collection {

SinkCallbacks callbacksFor(std::weak_ptr<ObservationSink> sink) {
  SinkCallbacks callbacks;
  callbacks.onFlow = [sink](const NetworkFlow& flow) {
    // The locked pointer keeps the sink alive until the call returns; once it is gone, nothing is
    // encoded.
    if (auto s = sink.lock()) s->ingestObservation(observationEnvelope(flow).SerializeAsString());
  };
  callbacks.onObservation = [sink](const std::string& bytes) {
    if (auto s = sink.lock()) s->ingestObservation(bytes);
  };
  callbacks.onEnforcementReport = [sink](const BlockedFlowReport& report) {
    if (auto s = sink.lock()) s->enforcementReport(report);
  };
  return callbacks;
}

}  // namespace velk::app::collection
