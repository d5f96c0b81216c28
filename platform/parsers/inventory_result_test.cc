/*
 * Checks that the three builders set the status, the detail text and the payload case, and that
 * data already read survives the wrapping. A final table sends every InventoryPayload type through
 * one builder, which is enough for the case selection because the builders share that step.
 */
#include "platform/parsers/inventory_result.h"

#include <gtest/gtest.h>

namespace velk::platform {
namespace {

TEST(InventoryResultTest, BuildersSetStatusDetailAndThePayloadCase) {
  velk::v1::SecurityPosture empty_posture;
  auto unavailable = unavailable_inventory(empty_posture, "tool_unavailable");
  EXPECT_EQ(unavailable.status(), velk::v1::INVENTORY_STATUS_UNAVAILABLE);
  EXPECT_EQ(unavailable.status_detail(), "tool_unavailable");
  // The posture message has no fields set, yet its case must be selected, so a reader can tell
  // which section was unavailable.
  EXPECT_EQ(unavailable.inventory_case(), velk::v1::HostInventory::kSecurityPosture);

  auto denied = permission_denied_inventory(velk::v1::LaunchItemInventory{}, "permission_denied");
  EXPECT_EQ(denied.status(), velk::v1::INVENTORY_STATUS_PERMISSION_DENIED);
  EXPECT_EQ(denied.status_detail(), "permission_denied");
  EXPECT_EQ(denied.inventory_case(), velk::v1::HostInventory::kLaunchItems);
}

TEST(InventoryResultTest, PartialKeepsTheDataThatWasRead) {
  velk::v1::ProcessTrafficInventory traffic;
  // Two empty rows are enough, since only their number is compared after the swap.
  traffic.add_processes();
  traffic.add_processes();
  auto partial = partial_inventory(traffic, "some_rows_skipped");
  EXPECT_EQ(partial.status(), velk::v1::INVENTORY_STATUS_PARTIAL);
  EXPECT_EQ(partial.status_detail(), "some_rows_skipped");
  // Asserted first because the getter for an unselected case returns a default message, which
  // would make the row count misleading.
  ASSERT_EQ(partial.inventory_case(), velk::v1::HostInventory::kProcessTraffic);
  EXPECT_EQ(partial.process_traffic().processes_size(), 2);
}

TEST(InventoryResultTest, EveryPayloadKindLandsInItsOwnCase) {
  using H = velk::v1::HostInventory;
  const std::pair<InventoryPayload, H::InventoryCase> cases[] = {
      {velk::v1::LaunchItemInventory{}, H::kLaunchItems},
      {velk::v1::ApplicationInventory{}, H::kApplications},
      {velk::v1::ProcessInventory{}, H::kProcesses},
      {velk::v1::ListeningSocketInventory{}, H::kListeningSockets},
      {velk::v1::ProcessTrafficInventory{}, H::kProcessTraffic},
      {velk::v1::NetworkConfiguration{}, H::kNetworkConfiguration},
      {velk::v1::SecurityPosture{}, H::kSecurityPosture},
      {velk::v1::SystemExtensionInventory{}, H::kSystemExtensions},
      {velk::v1::DeviceManagement{}, H::kDeviceManagement},
  };
  // The pairs are const, so each call works on its own copy of the payload.
  for (const auto& [payload, expected] : cases) {
    EXPECT_EQ(unavailable_inventory(payload, "x").inventory_case(), expected);
  }
}

}  // namespace
}  // namespace velk::platform
