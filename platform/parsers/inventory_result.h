#pragma once

// The three builders with which collectors wrap a failed or partial result into a host
// inventory that still names its section.

#include <string>
#include <variant>

#include "velk/v1/observation.pb.h"

namespace velk::platform {

// One case of the host inventory's one-of payload.
using InventoryPayload =
    std::variant<velk::v1::LaunchItemInventory, velk::v1::ApplicationInventory,
                 velk::v1::ProcessInventory, velk::v1::ListeningSocketInventory,
                 velk::v1::ProcessTrafficInventory, velk::v1::NetworkConfiguration,
                 velk::v1::SecurityPosture, velk::v1::SystemExtensionInventory,
                 velk::v1::DeviceManagement>;

velk::v1::HostInventory unavailable_inventory(InventoryPayload payload, const std::string& detail);
velk::v1::HostInventory permission_denied_inventory(InventoryPayload payload,
                                                    const std::string& detail);
velk::v1::HostInventory partial_inventory(InventoryPayload payload, const std::string& detail);

}  // namespace velk::platform
