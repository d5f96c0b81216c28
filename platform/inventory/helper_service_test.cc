// The helper's service: request kinds to collections, empty data for anything else, and the
// delegate that refuses every peer while the helper has no team identity of its own.

#include "platform/inventory/helper_service.h"

#include <gtest/gtest.h>

#include "platform/log/capturing_log_sink.h"
#include "schema/message_util.h"

namespace velk::inventory {
namespace {

// Makes all three sources fail without touching the machine, so the outcome is the same everywhere
// and each collection has a known detail.
HelperCollectorOptions failing_sources() {
  HelperCollectorOptions options;
  options.lookup_user = [](uid_t) { return std::optional<UserAccount>(); };
  options.listening_sockets = [](NetstatListeningSocket::Transport) {
    return std::optional<std::vector<NetstatListeningSocket>>();
  };
  options.run_command = [](const std::string&, const std::vector<std::string>&, double, uint64_t) {
    return std::optional<platform::CommandResult>();
  };
  return options;
}

// 0 and 4 lie just outside the valid range of 1 to 3; the two extremes check that no large value
// is cut down into it.
TEST(HelperService, KindsOutsideTheThreeGetEmptyData) {
  InventoryHelperService service(failing_sources());
  for (int64_t kind : {int64_t{0}, int64_t{4}, int64_t{-1}, INT64_MIN, INT64_MAX}) {
    EXPECT_EQ(service.inventory_data(kind, 1000), "") << kind;
  }
}

// A failed collection must not look like an unknown kind: its data is not empty, and the section
// still says which collection was asked for.
TEST(HelperService, EveryKindAnswersWithItsSectionAlsoWhenTheCollectionFailed) {
  InventoryHelperService service(failing_sources());
  struct Case {
    int64_t kind;
    velk::v1::HostInventory::InventoryCase section;
    const char* detail;
  };
  const Case cases[] = {
      {1, velk::v1::HostInventory::kLaunchItems, "home_directory_unknown"},
      {2, velk::v1::HostInventory::kListeningSockets, "netstat_failed"},
      {3, velk::v1::HostInventory::kSystemExtensions, "systemextensionsctl_failed"},
  };
  for (const Case& c : cases) {
    const std::string data = service.inventory_data(c.kind, 1000);
    ASSERT_FALSE(data.empty()) << c.kind;
    velk::v1::HostInventory inventory;
    ASSERT_TRUE(schema::decode(data, inventory));
    EXPECT_EQ(inventory.inventory_case(), c.section);
    EXPECT_EQ(inventory.status(), velk::v1::INVENTORY_STATUS_UNAVAILABLE);
    EXPECT_EQ(inventory.status_detail(), c.detail);
  }
}

TEST(HelperService, WithoutATeamIdentityEveryConnectionIsRefused) {
  auto sink = std::make_shared<platform::CapturingLogSink>();
  platform::set_log_sink(sink);
  auto service = std::make_shared<InventoryHelperService>(failing_sources());
  // The source yields no requirement, as in a helper without a team identity.
  InventoryHelperListenerDelegate delegate(service, [] { return std::optional<std::string>(); });
  // Nothing needs to listen at this path, as the delegate refuses before it uses the connection.
  auto connection = platform::ipc::Connection::connect_to("/nonexistent/helper.sock");
  EXPECT_FALSE(delegate.should_accept(connection));
  // The sink is global, so it is reset before the first assertion that could leave the test early
  // and pass it on to later tests.
  platform::set_log_sink(nullptr);
  const auto records = sink->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].subsystem, "org.velk.inventory-helper");
  EXPECT_EQ(records[0].category, "IPC");
  EXPECT_EQ(records[0].level, platform::LogLevel::kFault);
  EXPECT_EQ(records[0].format, "Cannot authenticate the app without a signed Team identity");
}

}  // namespace
}  // namespace velk::inventory
