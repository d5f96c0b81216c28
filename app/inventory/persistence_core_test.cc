// A launch-item inventory collected from a fixture machine goes into the real core through
// its C functions, as the scheduler's sink hands it on: a new run-at-load agent in the user's
// own folder, whose program lives in a hidden folder of the home, raises a persistence
// finding once the first inventory has set the baseline.

#include <gtest/gtest.h>
#include <unistd.h>

#include "app/inventory/inventory_envelope.h"
#include "core/api/test_core_calls.h"
#include "platform/inventory/helper_collector.h"
#include "platform/inventory/test_fixture_root.h"

namespace velk::inventory {
namespace {

using api::testing::CoreCallsTest;
using api::testing::kNow;

constexpr int64_t kHour = 3'600'000;

class LaunchItemsIntoTheCore : public CoreCallsTest {
 protected:
  // Collects the launch items of the fixture machine and ingests them at `wall_time`.
  velk::v1::HostInventory collect_and_ingest(CoreHandle handle, int64_t wall_time) {
    // The home is read with the user's rights: the user is whoever runs the test, who owns
    // the fixture's files.
    HelperCollectorOptions options;
    options.root = root.path();
    options.lookup_user = [](uid_t) {
      return std::optional(UserAccount{"alice", "/home/alice", getegid()});
    };
    HelperInventoryCollector collector(options);
    const velk::v1::HostInventory inventory = collector.launch_items(geteuid());
    platform::FakeClock clock(wall_time);
    const std::optional<std::string> bytes = envelope_bytes(inventory, clock, {});
    EXPECT_TRUE(bytes);
    char* error = nullptr;
    const int32_t outcome = velk_core_ingest_protobuf(
        handle, reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size(), &error);
    EXPECT_EQ(outcome, 1) << (error ? error : "");
    velk_core_string_free(error);
    return inventory;
  }

  static const velk::v1::SecurityFinding* find(const api::testing::Snapshot& s,
                                               const std::string& id) {
    for (const auto& f : s.response.findings()) {
      if (f.id() == id) return &f;
    }
    return nullptr;
  }

  testing::FixtureRoot root;
};

TEST_F(LaunchItemsIntoTheCore, ANewRunAtLoadUserAgentIsAPersistenceFinding) {
  root.write("/etc/systemd/system/cron.service",
             "[Service]\nExecStart=/usr/sbin/cron -f\n[Install]\nWantedBy=multi-user.target\n");
  CoreHandle handle = create();
  now = kNow - kHour;
  collect_and_ingest(handle, now);

  const std::string unit = "/home/alice/.config/systemd/user/updater.service";
  root.write(unit,
             "[Unit]\nDescription=Updater\n[Service]\nExecStart=/home/alice/.local/bin/updater\n"
             "[Install]\nWantedBy=default.target\n");
  now = kNow;
  const velk::v1::HostInventory second = collect_and_ingest(handle, now);
  ASSERT_EQ(second.launch_items().items_size(), 2);
  EXPECT_EQ(second.launch_items().items(0).kind(), velk::v1::LAUNCH_ITEM_KIND_USER_AGENT);
  EXPECT_TRUE(second.launch_items().items(0).run_at_load());

  const api::testing::Snapshot snap = snapshot(handle);
  const velk::v1::SecurityFinding* finding = find(snap, "PERSIST-LAUNCHD-001|" + root.at(unit));
  ASSERT_NE(finding, nullptr);
  EXPECT_EQ(finding->rule_id(), "PERSIST-LAUNCHD-001");
  bool names_program = false;
  for (const auto& e : finding->evidence()) {
    names_program |= e.value() == "/home/alice/.local/bin/updater";
  }
  EXPECT_TRUE(names_program);
  EXPECT_EQ(find(snap, "PERSIST-LAUNCHD-001|" + root.at("/etc/systemd/system/cron.service")),
            nullptr)
      << "an item of the baseline is no finding";
}

}  // namespace
}  // namespace velk::inventory
