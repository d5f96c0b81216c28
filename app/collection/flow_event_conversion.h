#pragma once

#include <optional>

#include "app/model/application_identity.h"
#include "app/model/network_flow.h"
#include "velk/macos/v1/network_extension.pb.h"

namespace velk::app {

// A connection from one event of the network filter and the program identity resolved for
// it. Nothing when the event's id is not a UUID in its standard hyphenated form; every other
// value converts (unknown enumeration numbers fall back: transport to tcp, direction to
// outbound; counters saturate at the largest signed 64-bit value). Keeps no state; any
// thread. The way back, a connection as the core's observation, is the core client's
// (app/client/observation_envelope.h).
std::optional<NetworkFlow> networkFlowFromEvent(const velk::macos::v1::CapturedFlowEvent& event,
                                                const ApplicationIdentity& application);

}  // namespace velk::app
