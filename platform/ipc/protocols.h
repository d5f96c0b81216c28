#pragma once

// The three interfaces our programs speak, declared once so both ends agree exactly.

#include "platform/ipc/interface.h"

namespace velk::platform::ipc {

// Exported by the network filter, called by the application: "register:" (reply: Bool) and
// "applyEnforcementPolicy:completionHandler:" (data; reply: Bool).
const Interface& flow_provider_communication();
// Exported by the application, called by the network filter; one-way, one data argument:
// "receiveFlowEvent:", "receiveObservation:", "receiveEnforcementReport:".
const Interface& flow_app_communication();
// Exported by the inventory helper: "collectInventory:reply:" (signed 64-bit kind; reply: data).
const Interface& inventory_helper_protocol();

}  // namespace velk::platform::ipc
