/*
 * Builds each interface table on its first use and hands out a reference to that one object, so
 * callers share it and must not keep the reference past static destruction at exit.
 */
#include "platform/ipc/protocols.h"

namespace velk::platform::ipc {

const Interface& flow_provider_communication() {
  static const Interface interface(
      "FlowProviderCommunication",
      {{"register:", ValueType::kNone, false, ValueType::kInt64},
       {"applyEnforcementPolicy:completionHandler:", ValueType::kData, false, ValueType::kInt64}});
  return interface;
}

const Interface& flow_app_communication() {
  // True makes these calls one-way, so unlike the other two tables no reply type follows.
  static const Interface interface("FlowAppCommunication",
                                   {{"receiveFlowEvent:", ValueType::kData, true},
                                    {"receiveObservation:", ValueType::kData, true},
                                    {"receiveEnforcementReport:", ValueType::kData, true}});
  return interface;
}

const Interface& inventory_helper_protocol() {
  static const Interface interface(
      "InventoryHelperProtocol",
      {{"collectInventory:reply:", ValueType::kInt64, false, ValueType::kData}});
  return interface;
}

}  // namespace velk::platform::ipc
