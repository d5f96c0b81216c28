/*
 * Wraps a collector's payload, a status and a detail text into one HostInventory. The three public
 * functions differ only in the status they pass to build, which visits the payload variant and
 * swaps the message it holds into the matching section.
 */
#include "platform/parsers/inventory_result.h"

namespace velk::platform {
namespace {

// Joins several lambdas into one callable with an overload for each, so that std::visit picks by
// payload type.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// Deduces the base classes from the lambdas, whose types cannot be written out.
template <class... F>
Overload(F...) -> Overload<F...>;

// Takes the payload by value because the swap empties it.
velk::v1::HostInventory build(velk::v1::InventoryStatus status, InventoryPayload payload,
                              const std::string& detail) {
  velk::v1::HostInventory inventory;
  inventory.set_status(status);
  inventory.set_status_detail(detail);
  // Calling mutable_...() selects the one-of case even when the payload is empty, so the result
  // still names its section. A type added to InventoryPayload without a lambda here does not
  // compile.
  std::visit(
      Overload{
          [&](velk::v1::LaunchItemInventory& p) { inventory.mutable_launch_items()->Swap(&p); },
          [&](velk::v1::ApplicationInventory& p) { inventory.mutable_applications()->Swap(&p); },
          [&](velk::v1::ProcessInventory& p) { inventory.mutable_processes()->Swap(&p); },
          [&](velk::v1::ListeningSocketInventory& p) {
            inventory.mutable_listening_sockets()->Swap(&p);
          },
          [&](velk::v1::ProcessTrafficInventory& p) {
            inventory.mutable_process_traffic()->Swap(&p);
          },
          [&](velk::v1::NetworkConfiguration& p) {
            inventory.mutable_network_configuration()->Swap(&p);
          },
          [&](velk::v1::SecurityPosture& p) { inventory.mutable_security_posture()->Swap(&p); },
          [&](velk::v1::SystemExtensionInventory& p) {
            inventory.mutable_system_extensions()->Swap(&p);
          },
          [&](velk::v1::DeviceManagement& p) { inventory.mutable_device_management()->Swap(&p); },
      },
      payload);
  return inventory;
}

}  // namespace

velk::v1::HostInventory unavailable_inventory(InventoryPayload payload, const std::string& detail) {
  return build(velk::v1::INVENTORY_STATUS_UNAVAILABLE, std::move(payload), detail);
}

velk::v1::HostInventory permission_denied_inventory(InventoryPayload payload,
                                                    const std::string& detail) {
  return build(velk::v1::INVENTORY_STATUS_PERMISSION_DENIED, std::move(payload), detail);
}

velk::v1::HostInventory partial_inventory(InventoryPayload payload, const std::string& detail) {
  return build(velk::v1::INVENTORY_STATUS_PARTIAL, std::move(payload), detail);
}

}  // namespace velk::platform
