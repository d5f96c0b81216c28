// The host inventory messages through the core's codec and libprotobuf.

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "core/schema/codec_differential.h"
#include "velk/v1/observation.pb.h"

namespace velk::wire::differential {
namespace {

namespace pb = ::velk::v1;

using Inventory = std::tuple<
    Pair<LaunchItem, pb::LaunchItem>, Pair<LaunchItemInventory, pb::LaunchItemInventory>,
    Pair<InstalledApplication, pb::InstalledApplication>,
    Pair<ApplicationInventory, pb::ApplicationInventory>, Pair<ProcessRecord, pb::ProcessRecord>,
    Pair<ProcessInventory, pb::ProcessInventory>, Pair<ListeningSocket, pb::ListeningSocket>,
    Pair<ListeningSocketInventory, pb::ListeningSocketInventory>,
    Pair<ProcessTraffic, pb::ProcessTraffic>,
    Pair<ProcessTrafficInventory, pb::ProcessTrafficInventory>,
    Pair<NetworkConfiguration, pb::NetworkConfiguration>,
    Pair<SecurityControl, pb::SecurityControl>, Pair<SecurityPosture, pb::SecurityPosture>,
    Pair<SystemExtension, pb::SystemExtension>,
    Pair<SystemExtensionInventory, pb::SystemExtensionInventory>,
    Pair<DeviceManagement, pb::DeviceManagement>, Pair<HostInventory, pb::HostInventory>>;

// Works on default records and messages, without exchanging bytes. A field added on one side only
// changes one of the two counts and fails here.
TEST(CodecTables, InventoryRecordsCoverTheirSchemaMessagesExactly) {
  expect_tables_cover_schema<Inventory>();
}

// Checks 17 * 40 = 680 messages when all agree. A failure ends only the loop for its own kind;
// later kinds still check one message each before they stop, because the failure state lasts for
// the whole test.
TEST(CodecDifferential, RandomInventoryMessagesAgreeWithLibprotobuf) {
  expect_random_messages_agree<Inventory>(0x5eed0004);
}

}  // namespace
}  // namespace velk::wire::differential
