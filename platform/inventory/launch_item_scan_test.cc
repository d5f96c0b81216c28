// The launch-item scan over a fixture root: which places, in which order, and how unreadable
// files and folders count.

#include "platform/inventory/launch_item_scan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/inventory/test_fixture_root.h"

namespace velk::inventory {
namespace {

using ::testing::ElementsAre;
using testing::FixtureRoot;

// Joins the places in the order user, machine-wide agents, daemons. The scan keeps that order, so
// the expected lists and fixed indexes below depend on it.
std::vector<LaunchPlace> all_places(const FixtureRoot& root) {
  std::vector<LaunchPlace> places = user_launch_places(root.path(), "/home/alice", "alice");
  for (auto& list : {global_agent_launch_places(root.path()), daemon_launch_places(root.path())}) {
    places.insert(places.end(), list.begin(), list.end());
  }
  return places;
}

// Cuts the fixture root off each identifier, so expected values read like paths on a live machine.
// It assumes that the identifier starts with the root path.
std::vector<std::string> identifiers(const LaunchScan& scan, const FixtureRoot& root) {
  std::vector<std::string> out;
  for (const auto& item : scan.items) out.push_back(item.identifier().substr(root.path().size()));
  return out;
}

TEST(LaunchItemScan, UnitsAutostartAndCrontabsInPlaceOrder) {
  FixtureRoot root;
  root.write(
      "/home/alice/.config/systemd/user/b.service",
      "[Service]\nExecStart=/home/alice/.local/bin/agent\n[Install]\nWantedBy=default.target\n");
  // Written after b.service yet expected before it, which shows that names are sorted and creation
  // order plays no part.
  root.write("/home/alice/.config/systemd/user/a.service", "[Service]\nExecStart=/bin/true\n");
  root.write("/home/alice/.config/systemd/user/notes.txt", "not a unit");
  root.write("/home/alice/.config/autostart/tool.desktop", "[Desktop Entry]\nExec=/usr/bin/tool\n");
  root.write("/var/spool/cron/crontabs/alice", "*/2 * * * * /home/alice/.cache/job\n");
  root.write("/etc/systemd/system/daemon.service", "[Service]\nExecStart=/usr/sbin/daemond\n");
  root.write("/etc/crontab", "# nothing\n25 6 * * * root /usr/sbin/anacron\n");
  root.write("/etc/cron.d/pkg", "0 * * * * root /usr/bin/pkgjob\n");
  // The line is a valid job, yet no item is expected and unreadable stays 0: the file is passed
  // over, not counted.
  root.write("/etc/cron.d/pkg.dpkg-old", "0 * * * * root /usr/bin/old\n");

  ExecutableInspector inspector;
  std::optional<LaunchScan> scan = scan_launch_places(all_places(root), inspector);
  ASSERT_TRUE(scan);
  EXPECT_EQ(scan->unreadable, 0u);
  EXPECT_THAT(
      identifiers(*scan, root),
      ElementsAre("/home/alice/.config/systemd/user/a.service",
                  "/home/alice/.config/systemd/user/b.service",
                  "/home/alice/.config/autostart/tool.desktop", "/var/spool/cron/crontabs/alice:1",
                  "/etc/systemd/system/daemon.service", "/etc/crontab:2", "/etc/cron.d/pkg:1"));
  const auto& agent = scan->items[1];
  EXPECT_EQ(agent.kind(), velk::v1::LAUNCH_ITEM_KIND_USER_AGENT);
  EXPECT_EQ(agent.label(), "b.service");
  EXPECT_EQ(agent.program().path(), "/home/alice/.local/bin/agent");
  EXPECT_TRUE(agent.run_at_load());
  EXPECT_EQ(scan->items[2].kind(), velk::v1::LAUNCH_ITEM_KIND_LOGIN_ITEM);
  const auto& cron = scan->items[3];
  EXPECT_EQ(cron.kind(), velk::v1::LAUNCH_ITEM_KIND_USER_AGENT);
  EXPECT_EQ(cron.start_interval_seconds(), 120u);
  EXPECT_TRUE(cron.has_calendar_schedule());
  EXPECT_FALSE(cron.has_label());
  EXPECT_EQ(scan->items[4].kind(), velk::v1::LAUNCH_ITEM_KIND_DAEMON);
  EXPECT_EQ(scan->items[5].program().path(), "/usr/sbin/anacron");
}

TEST(LaunchItemScan, NothingAnywhereIsAnEmptyScan) {
  FixtureRoot root;
  ExecutableInspector inspector;
  std::optional<LaunchScan> scan = scan_launch_places(all_places(root), inspector);
  ASSERT_TRUE(scan);
  EXPECT_TRUE(scan->items.empty());
  EXPECT_EQ(scan->unreadable, 0u);
}

TEST(LaunchItemScan, UnreadableFilesAreCountedAndLeftOut) {
  FixtureRoot root;
  // The 27 bytes of unit text come on top of a filler that is already as long as the limit, so the
  // file is too large by 27 bytes.
  root.write("/etc/systemd/system/big.service",
             "[Service]\nExecStart=/bin/x\n" + std::string(kMaxLaunchFileBytes, '#'));
  // The unit text is 23 bytes long, so 1,048,553 newlines before it make exactly 1,048,576 bytes,
  // the largest size still read. Finding /y shows that the end of the file was read.
  root.write("/etc/systemd/system/fits.service",
             std::string(kMaxLaunchFileBytes - 23, '\n') + "[Service]\nExecStart=/y\n");
  ASSERT_EQ(std::filesystem::file_size(root.at("/etc/systemd/system/fits.service")),
            kMaxLaunchFileBytes);
  root.folder("/etc/systemd/system/folder.service");
  ASSERT_EQ(mkfifo(root.at("/etc/systemd/system/pipe.service").c_str(), 0600), 0);
  // A link to /dev/null is how systemd masks a unit. It yields a disabled item without a program
  // instead of adding to the unreadable count.
  std::filesystem::create_symlink("/dev/null", root.at("/etc/systemd/system/masked.service"));

  ExecutableInspector inspector;
  std::optional<LaunchScan> scan = scan_launch_places(daemon_launch_places(root.path()), inspector);
  ASSERT_TRUE(scan);
  // The three are big.service, folder.service and pipe.service.
  EXPECT_EQ(scan->unreadable, 3u);
  EXPECT_THAT(identifiers(*scan, root), ElementsAre("/etc/systemd/system/fits.service",
                                                    "/etc/systemd/system/masked.service"));
  EXPECT_EQ(scan->items[0].program().path(), "/y");
  EXPECT_TRUE(scan->items[1].disabled());
  EXPECT_FALSE(scan->items[1].has_program());
}

TEST(LaunchItemScan, AFolderThatCannotBeListedSpoilsTheWholeScan) {
  FixtureRoot root;
  // A readable unit in an earlier place, so the scan would have an item to return if it kept
  // partial results.
  root.write("/home/alice/.config/systemd/user/a.service", "[Service]\nExecStart=/bin/a\n");
  // A file where a folder belongs cannot be listed, whoever runs the test.
  root.write("/etc/systemd/system", "not a folder");
  ExecutableInspector inspector;
  EXPECT_FALSE(scan_launch_places(all_places(root), inspector));
  EXPECT_EQ(directory_state(root.at("/etc/systemd/system")), DirectoryState::kRefused);
  EXPECT_EQ(directory_state(root.at("/nowhere")), DirectoryState::kMissing);
  EXPECT_EQ(directory_state(root.path()), DirectoryState::kListable);
}

TEST(LaunchItemScan, UserNamesThatWouldLeaveTheSpoolAreNotUsed) {
  for (const char* name : {"", ".", "..", "a/b"}) {
    // With a name such as ".." the crontab path would point out of the spool folder, so that place
    // is left out and two remain.
    const auto places = user_launch_places("", "/home/x", name);
    EXPECT_EQ(places.size(), 2u) << name;
  }
  EXPECT_EQ(user_launch_places("", "/home/x", "x").back().path, "/var/spool/cron/crontabs/x");
}

}  // namespace
}  // namespace velk::inventory
