// The in-application collectors on this machine's /proc and on fixture roots, with scripted
// tools and traffic readings.

#include "app/inventory/host_inventory_collector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "platform/inventory/launch_item_scan.h"
#include "platform/inventory/test_fixture_root.h"
#include "platform/process/process_facts.h"

namespace velk::inventory {
namespace {

using inventory::testing::FixtureRoot;
using platform::CommandResult;
using platform::HostControlState;
using velk::v1::HostInventory;

// Keeps an exited child unreaped while the list is taken, then checks that the child is left out
// and that this process appears with its own ids and path.
TEST(ProcessCollector, ThisProcessIsListedAndAZombieIsNot) {
  const pid_t zombie = fork();
  // _exit skips exit handlers and does not flush the stdio buffers copied from the parent, so the
  // child leaves no trace in the test output.
  if (zombie == 0) _exit(0);
  ASSERT_GT(zombie, 0);
  // Wait until the child is a zombie without reaping it.
  siginfo_t info{};
  // WNOWAIT reports the exit but leaves the child waitable. A plain wait would remove it from
  // /proc and the check below would prove nothing.
  ASSERT_EQ(waitid(P_PID, zombie, &info, WEXITED | WNOWAIT), 0);

  std::optional<std::vector<HostProcess>> processes = list_processes();
  // Reaped before the first assertion after the listing, because a failing ASSERT returns at once
  // and would leave the zombie behind.
  waitpid(zombie, nullptr, 0);
  ASSERT_TRUE(processes);
  const HostProcess* self = nullptr;
  for (const HostProcess& p : *processes) {
    EXPECT_GE(p.process_id, 1u);
    EXPECT_NE(p.process_id, static_cast<uint32_t>(zombie));
    if (p.process_id == static_cast<uint32_t>(getpid())) self = &p;
  }
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->parent_process_id, static_cast<uint32_t>(getppid()));
  EXPECT_EQ(self->effective_user_id, geteuid());
  EXPECT_EQ(self->path, velk::platform::read_own_executable_link().value_or(""));
  // Shows that the unit is milliseconds since the epoch: a value in seconds would be about a
  // thousand times smaller, and a time since boot would fall short too.
  EXPECT_GT(self->start_unix_ms, 1'600'000'000'000);

  // The fixture holds no /proc folder. An unreadable source must give nothing, not an empty list.
  FixtureRoot nowhere;
  EXPECT_FALSE(list_processes(nowhere.at("/proc")));
}

TEST(ProcessCollector, ProcessInventoryRecords) {
  HostInventoryCollector collector;
  const std::string self = velk::platform::read_own_executable_link().value_or("");
  // The entries are made up, so the ids need not exist. Effective and real user ids differ (501
  // and 502) so that swapping them would show, and the second process has no path.
  const std::vector<HostProcess> list = {{7, 0, 501, 502, "tool", 1234, self},
                                         {8, 7, 0, 0, "kworker", 55, std::nullopt}};
  const HostInventory inventory = collector.process_inventory(list);
  EXPECT_EQ(inventory.status(), velk::v1::INVENTORY_STATUS_COMPLETE);
  EXPECT_FALSE(inventory.has_status_detail());
  ASSERT_EQ(inventory.processes().processes_size(), 2);
  const auto& p = inventory.processes().processes(0);
  EXPECT_EQ(p.process_id(), 7u);
  // The parent id is 0 here, so presence is checked apart from the value.
  EXPECT_TRUE(p.has_parent_process_id());
  EXPECT_EQ(p.parent_process_id(), 0u);
  EXPECT_EQ(p.effective_user_id(), 501u);
  EXPECT_EQ(p.real_user_id(), 502u);
  EXPECT_EQ(p.name(), "tool");
  EXPECT_EQ(p.start_unix_ms(), 1234);
  EXPECT_EQ(p.executable().path(), self);
  EXPECT_FALSE(inventory.processes().processes(1).has_executable());

  const HostInventory failed = collector.process_inventory(std::nullopt);
  EXPECT_EQ(failed.status(), velk::v1::INVENTORY_STATUS_UNAVAILABLE);
  EXPECT_EQ(failed.status_detail(), "sysctl_kern_proc_failed");
  // Even a failed inventory carries its empty section, which tells a reader which collector
  // failed.
  EXPECT_TRUE(failed.has_processes());
}

// A process running a changed copy of a packaged program, mounted over it in the process's own
// mount namespace, is listed under the packaged name but judged by the file it runs, as the
// filter judges it: invalid, not trusted. An intact run of the same program stays trusted.
TEST(ProcessCollector, AChangedCopyMountedOverAPackagedProgramIsInvalid) {
  // Creating a mount namespace and binding over a system file both need privileges that an
  // ordinary user lacks.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount over a packaged program";
  // The judgement compares against package records, so the test needs the record of coreutils, the
  // package that ships timeout.
  if (!std::filesystem::exists("/var/lib/dpkg/info/coreutils.md5sums")) {
    GTEST_SKIP() << "no package records here";
  }
  FixtureRoot root;
  // timeout runs until its own limit, so a child left behind stops by itself.
  const std::string changed = root.at("/changed-timeout");
  std::filesystem::create_directories(std::filesystem::path(changed).parent_path());
  std::filesystem::copy_file("/usr/bin/timeout", changed);
  // One byte appended to the end changes the content, yet the program still runs, since the loader
  // ignores data beyond what the ELF headers describe.
  std::ofstream(changed, std::ios::binary | std::ios::app) << '\0';
  std::filesystem::permissions(changed, std::filesystem::perms::owner_all);

  // Returns the child's id in the parent. The child never returns from here: it becomes timeout or
  // leaves with 3 when the mount fails and 4 when the exec fails.
  auto start = [&](bool mount_changed) -> pid_t {
    const pid_t child = fork();
    if (child == 0) {
      // The order matters. The child first gets its own mount namespace, then makes all mounts
      // private, and only then binds the copy. Without the middle step the bind could spread back
      // to the host through shared mounts and replace timeout for everyone.
      if (mount_changed &&
          (unshare(CLONE_NEWNS) != 0 ||
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
           mount(changed.c_str(), "/usr/bin/timeout", nullptr, MS_BIND, nullptr) != 0)) {
        _exit(3);
      }
      execl("/usr/bin/timeout", "timeout", "30", "/bin/sleep", "30", static_cast<char*>(nullptr));
      _exit(4);
    }
    return child;
  };
  const pid_t changed_run = start(true);
  const pid_t intact_run = start(false);
  ASSERT_GT(changed_run, 0);
  ASSERT_GT(intact_run, 0);
  // Both must have exec'd before they are judged; the loop ends as soon as they have.
  auto runs_timeout = [](pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name == "timeout";
  };
  // A steady clock keeps the ten seconds independent of changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((!runs_timeout(changed_run) || !runs_timeout(intact_run)) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Checked again because the loop may have ended by its deadline. The result is asserted further
  // down, once the children are gone.
  const bool both_run = runs_timeout(changed_run) && runs_timeout(intact_run);

  HostInventoryCollector collector;
  // The list and the judgement must both be taken while the children are alive, since their /proc
  // entries vanish with them.
  const HostInventory inventory = collector.process_inventory(collector.list_processes());
  for (pid_t pid : {changed_run, intact_run}) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  ASSERT_TRUE(both_run) << "the children never ran timeout (mount refused?)";
  std::map<uint32_t, velk::v1::SigningStatus> judged;
  for (const auto& p : inventory.processes().processes()) {
    if (p.process_id() == static_cast<uint32_t>(changed_run) ||
        p.process_id() == static_cast<uint32_t>(intact_run)) {
      // Both processes show the same path, so the path alone cannot explain the different verdicts
      // below.
      EXPECT_EQ(p.executable().path(), "/usr/bin/timeout");
      judged[p.process_id()] = p.executable().signature().status();
    }
  }
  EXPECT_EQ(judged[static_cast<uint32_t>(changed_run)], velk::v1::SIGNING_STATUS_INVALID);
  EXPECT_EQ(judged[static_cast<uint32_t>(intact_run)], velk::v1::SIGNING_STATUS_TRUSTED);
}

// Drives one collector through each outcome with a scripted source. Denial has to come last,
// because the collector remembers it and would answer all later cases with it.
TEST(TrafficCollector, Outcomes) {
  int readings = 0;
  TrafficReading next;
  CollectorOptions options;
  // Captured by reference, so assigning to next changes what the collector already built will
  // read, and readings counts its calls.
  options.traffic = [&] {
    ++readings;
    return next;
  };
  HostInventoryCollector collector(options);
  // Process id 10 appears twice with different start times and paths, so the results show which of
  // the two was used.
  const std::vector<HostProcess> list = {{10, 1, 0, 0, "a", 111, "/bin/sh"},
                                         {10, 1, 0, 0, "dup", 999, std::nullopt},
                                         {11, 1, 0, 0, "b", 222, std::nullopt}};

  EXPECT_EQ(collector.process_traffic_inventory(std::nullopt).status_detail(),
            "sysctl_kern_proc_failed");
  // Without a process list the source must not be read at all.
  EXPECT_EQ(readings, 0);

  next = {std::nullopt, TrafficFailure::kFailed};
  EXPECT_EQ(collector.process_traffic_inventory(list).status_detail(), "nettop_failed");
  // Neither rows nor a failure stands for a source that answered without a usable table.
  next = {std::nullopt, std::nullopt};
  EXPECT_EQ(collector.process_traffic_inventory(list).status_detail(), "nettop_output_unparsable");

  // Process 99 is not in the list, as if it had ended before the list was taken. Its row is
  // dropped, but the inventory is still complete.
  next = {std::vector<platform::NettopProcessCounters>{{99, 1, 2}}, std::nullopt};
  HostInventory exited = collector.process_traffic_inventory(list);
  EXPECT_EQ(exited.status(), velk::v1::INVENTORY_STATUS_COMPLETE);
  EXPECT_EQ(exited.process_traffic().processes_size(), 0);

  // The rows are deliberately not in id order: the output follows the source, 11 before 10, and
  // not the process list.
  next = {std::vector<platform::NettopProcessCounters>{{11, 5, 6}, {10, 7, 8}}, std::nullopt};
  HostInventory rows = collector.process_traffic_inventory(list);
  ASSERT_EQ(rows.process_traffic().processes_size(), 2);
  EXPECT_EQ(rows.process_traffic().processes(0).process_id(), 11u);
  EXPECT_FALSE(rows.process_traffic().processes(0).has_executable());
  const auto& first = rows.process_traffic().processes(1);
  EXPECT_EQ(first.process_start_unix_ms(), 111) << "the first process of a repeated id wins";
  EXPECT_EQ(first.bytes_received(), 7u);
  EXPECT_EQ(first.bytes_sent(), 8u);
  EXPECT_EQ(first.executable().path(), "/bin/sh");

  next = {std::nullopt, TrafficFailure::kDenied};
  // Counted before the loop: the first of the three calls reads once and is denied, and the other
  // two must answer from memory.
  const int before = readings;
  for (int tick = 0; tick < 3; ++tick) {
    HostInventory denied = collector.process_traffic_inventory(list);
    EXPECT_EQ(denied.status(), velk::v1::INVENTORY_STATUS_PERMISSION_DENIED);
    EXPECT_EQ(denied.status_detail(), "app_sandbox");
  }
  EXPECT_EQ(readings, before + 1) << "never read again once denied";
  EXPECT_TRUE(collector.process_traffic_denied());
}

// Runs against the real kernel tables. Their content varies and may be empty, so only a property
// that holds for any row is checked.
TEST(TrafficCollector, SocketTrafficOfThisMachine) {
  const TrafficReading reading = socket_traffic();
  if (reading.failure) GTEST_SKIP() << "no sock_diag here";
  ASSERT_TRUE(reading.rows);
  for (const auto& row : *reading.rows) EXPECT_GE(row.process_id, 1u);
}

TEST(NetworkConfigurationCollector, FromFixtureFiles) {
  FixtureRoot root;
  // The kernel prints addresses as little-endian hex on common machines: 0101A8C0 read from its
  // last byte gives C0, A8, 01, 01, which is 192.168.1.1. An all-zero destination and mask mark
  // the default route.
  root.write("/proc/net/route",
             "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
             "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n");
  // Four lines should leave two servers: the zone "%eth0" is cut off, the repeated address is
  // dropped, and "dns.example" is dropped because it is a name and not an address.
  root.write("/etc/resolv.conf",
             "nameserver 192.168.1.1\nnameserver fe80::1%eth0\n"
             "nameserver 192.168.1.1\nnameserver dns.example\n");
  CollectorOptions options;
  options.root = root.path();
  options.proc_root = root.at("/proc");
  HostInventoryCollector collector(options);
  const HostInventory inventory = collector.network_configuration_inventory();
  EXPECT_EQ(inventory.status(), velk::v1::INVENTORY_STATUS_COMPLETE);
  const auto& config = inventory.network_configuration();
  EXPECT_EQ(config.primary_interface(), "eth0");
  EXPECT_EQ(config.router(), "192.168.1.1");
  EXPECT_THAT(config.dns_servers(), ::testing::ElementsAre("192.168.1.1", "fe80::1"));
  EXPECT_FALSE(config.proxy_auto_config_enabled());
}

// Tells a machine without any routing table from one that is merely offline. The same collector
// serves both halves, which also shows that the files are read afresh on each call.
TEST(NetworkConfigurationCollector, NoRoutingTable) {
  FixtureRoot root;
  CollectorOptions options;
  options.root = root.path();
  options.proc_root = root.at("/proc");
  HostInventoryCollector collector(options);
  const HostInventory inventory = collector.network_configuration_inventory();
  EXPECT_EQ(inventory.status(), velk::v1::INVENTORY_STATUS_UNAVAILABLE);
  EXPECT_EQ(inventory.status_detail(), "scdynamicstore_unavailable");
  EXPECT_TRUE(inventory.has_network_configuration());
  EXPECT_FALSE(inventory.network_configuration().has_router());

  // A table with just a header line can be read but holds no route, so the inventory is complete
  // and names no interface.
  root.write("/proc/net/route", "Iface\tDestination\n");
  const HostInventory offline = collector.network_configuration_inventory();
  EXPECT_EQ(offline.status(), velk::v1::INVENTORY_STATUS_COMPLETE);
  EXPECT_FALSE(offline.network_configuration().has_primary_interface());
}

// Goes from an empty root, to one with units, to one with a broken folder. An empty root is
// partial, not unavailable, so missing folders do not fail the scan.
TEST(LaunchItemFallback, GlobalPlacesOnlyAndAlwaysPartial) {
  FixtureRoot root;
  CollectorOptions options;
  options.root = root.path();
  HostInventoryCollector collector(options);
  HostInventory empty = collector.global_launch_item_inventory();
  EXPECT_EQ(empty.status(), velk::v1::INVENTORY_STATUS_PARTIAL);
  EXPECT_EQ(empty.status_detail(), "user_launch_agents_sandboxed");
  EXPECT_TRUE(empty.has_launch_items());

  root.write("/etc/systemd/user/g.service", "[Service]\nExecStart=/usr/bin/g\n");
  root.write("/etc/systemd/system/d.service", "[Service]\nExecStart=/usr/sbin/d\n");
  // A unit in a user's own home. It must not appear, which is why two items are expected from
  // three files.
  root.write("/home/alice/.config/systemd/user/u.service", "[Service]\nExecStart=/x\n");
  HostInventory items = collector.global_launch_item_inventory();
  ASSERT_EQ(items.launch_items().items_size(), 2);
  // Agent places are scanned before daemon places, so the order is fixed.
  EXPECT_EQ(items.launch_items().items(0).kind(), velk::v1::LAUNCH_ITEM_KIND_GLOBAL_AGENT);
  EXPECT_EQ(items.launch_items().items(1).kind(), velk::v1::LAUNCH_ITEM_KIND_DAEMON);

  // The path exists but cannot be listed as a folder. That fails the scan as a whole, and the two
  // items found before are no longer reported.
  root.write("/etc/cron.d", "a file where a folder belongs");
  HostInventory unreadable = collector.global_launch_item_inventory();
  EXPECT_EQ(unreadable.status(), velk::v1::INVENTORY_STATUS_UNAVAILABLE);
  EXPECT_EQ(unreadable.status_detail(), "directory_unreadable");
  EXPECT_EQ(unreadable.launch_items().items_size(), 0);
}

// Gives each test its own fixture root and a collector that sees only that root and a scripted
// home folder.
class ApplicationCollector : public ::testing::Test {
 protected:
  // Builds a new collector for each call, so tests can change files between calls. Passing nothing
  // stands for a user whose home is unknown.
  HostInventory collect(std::optional<std::string> home = "/home/alice") {
    CollectorOptions options;
    options.root = root.path();
    options.home = [home] { return home; };
    HostInventoryCollector collector(options);
    return collector.application_inventory();
  }
  std::vector<std::string> paths(const HostInventory& inventory) {
    std::vector<std::string> out;
    for (const auto& app : inventory.applications().applications()) {
      // Cuts off the root prefix, so expectations do not depend on where the fixture lives.
      out.push_back(app.bundle_path().substr(root.path().size()));
    }
    return out;
  }
  FixtureRoot root;
};

// Of the six entries two survive: b, and c one folder down. The others fall out for a leading dot,
// for lying two folders deep, for Type=Link and for Hidden=true.
TEST_F(ApplicationCollector, EntriesOneLevelDeepAndTheUserFolder) {
  root.write("/usr/share/applications/b.desktop", "[Desktop Entry]\nType=Application\nExec=b\n");
  root.write("/usr/share/applications/.a.desktop", "[Desktop Entry]\nExec=a\n");
  root.write("/usr/share/applications/kde/c.desktop", "[Desktop Entry]\nExec=c\n");
  root.write("/usr/share/applications/kde/deep/d.desktop", "[Desktop Entry]\nExec=d\n");
  root.write("/usr/share/applications/link.desktop", "[Desktop Entry]\nType=Link\n");
  root.write("/usr/share/applications/gone.desktop", "[Desktop Entry]\nHidden=true\n");
  root.write("/usr/bin/b", "#!/bin/sh\n");
  // The bare name "b" is found only if the file is executable. Entry c has no such program, which
  // is why it ends up without a signature below.
  std::filesystem::permissions(root.at("/usr/bin/b"), std::filesystem::perms::owner_all);
  HostInventory inventory = collect();
  EXPECT_EQ(inventory.status(), velk::v1::INVENTORY_STATUS_COMPLETE) << "no user folder";
  EXPECT_THAT(paths(inventory), ::testing::ElementsAre("/usr/share/applications/b.desktop",
                                                       "/usr/share/applications/kde/c.desktop"));
  EXPECT_EQ(inventory.applications().applications(0).bundle_id(), "b");
  EXPECT_EQ(inventory.applications().applications(0).signature().status(),
            velk::v1::SIGNING_STATUS_UNSIGNED);
  EXPECT_FALSE(inventory.applications().applications(1).has_signature());

  // User folders are read after the system ones, so this entry is expected at the end.
  root.write("/home/alice/.local/share/applications/mine.desktop", "[Desktop Entry]\nExec=m\n");
  inventory = collect();
  EXPECT_EQ(inventory.status(), velk::v1::INVENTORY_STATUS_COMPLETE);
  EXPECT_EQ(paths(inventory).back(), "/home/alice/.local/share/applications/mine.desktop");

  // An unknown home makes the listing partial, unlike a known home without the folders, which was
  // complete above.
  EXPECT_EQ(collect(std::nullopt).status_detail(), "user_applications_sandboxed");
  // A file where a folder belongs counts as refused rather than missing. The status drops to
  // partial, but the three applications found elsewhere (b, c and mine) are kept.
  root.write("/home/alice/.local/share/flatpak/exports/share/applications", "not a folder");
  inventory = collect();
  EXPECT_EQ(inventory.status(), velk::v1::INVENTORY_STATUS_PARTIAL);
  EXPECT_EQ(inventory.status_detail(), "user_applications_sandboxed");
  EXPECT_EQ(inventory.applications().applications_size(), 3);
}

// This folder is the required one, so its failure makes the whole section unavailable, where a
// refused user folder gives only a partial result.
TEST_F(ApplicationCollector, TheSystemFolderUnreadable) {
  root.write("/usr/share/applications", "not a folder");
  const HostInventory inventory = collect();
  EXPECT_EQ(inventory.status(), velk::v1::INVENTORY_STATUS_UNAVAILABLE);
  EXPECT_EQ(inventory.status_detail(), "directory_unreadable");
  EXPECT_TRUE(inventory.has_applications());
}

TEST(PostureCollector, SystemIntegrityProtectionText) {
  struct Case {
    const char* output;
    int32_t status;
    HostControlState state;
  };
  // The third case repeats the enabled text with exit status 1, showing that the status outweighs
  // the text. The fourth shows that a custom configuration counts as neither enabled nor disabled.
  const Case cases[] = {
      {"System Integrity Protection status: enabled.\n", 0, HostControlState::kEnabled},
      {"System Integrity Protection status: disabled.\n", 0, HostControlState::kDisabled},
      {"System Integrity Protection status: enabled.\n", 1, HostControlState::kUnknown},
      {"System Integrity Protection status: enabled (Custom Configuration).\n", 0,
       HostControlState::kUnknown},
      {"something else\n", 0, HostControlState::kUnknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(system_integrity_protection_state(c.output, c.status), c.state) << c.output;
  }
}

// Each case scripts the three tool results and expects a status, a detail and the states in
// running order. Between them the cases have none, one and three unknown controls, which gives
// complete, partial and unavailable.
TEST(PostureCollector, ControlsFromTheTools) {
  using R = std::optional<CommandResult>;
  struct Case {
    R sip, gatekeeper, filevault;
    velk::v1::InventoryStatus status;
    const char* detail;
    std::vector<velk::v1::SecurityControlState> states;
  };
  const R sip_on = CommandResult{"System Integrity Protection status: enabled.\n", 0};
  // The exit status is 1, yet disabled is expected. Gatekeeper's text is believed here, whereas a
  // nonzero status makes the integrity protection state unknown.
  const R gk_off = CommandResult{"assessments disabled\n", 1};
  const R fv_on = CommandResult{"FileVault is On.\n", 0};
  // Expected as unknown and not as disabled, because the collector accepts just the "on" reading
  // of FileVault.
  const R fv_off = CommandResult{"FileVault is Off.\n", 0};
  using S = velk::v1::SecurityControlState;
  const Case cases[] = {
      {sip_on,
       gk_off,
       fv_on,
       velk::v1::INVENTORY_STATUS_COMPLETE,
       "",
       {S::SECURITY_CONTROL_STATE_ENABLED, S::SECURITY_CONTROL_STATE_DISABLED,
        S::SECURITY_CONTROL_STATE_ENABLED}},
      {sip_on,
       gk_off,
       fv_off,
       velk::v1::INVENTORY_STATUS_PARTIAL,
       "controls_unknown",
       {S::SECURITY_CONTROL_STATE_ENABLED, S::SECURITY_CONTROL_STATE_DISABLED,
        S::SECURITY_CONTROL_STATE_UNKNOWN}},
      {std::nullopt,
       std::nullopt,
       std::nullopt,
       velk::v1::INVENTORY_STATUS_UNAVAILABLE,
       "posture_commands_failed",
       {}},
  };
  for (const Case& c : cases) {
    CollectorOptions options;
    std::vector<std::string> tools;
    // Records each call and checks the time and output limits, so a change to either constant in
    // the collector has to be repeated here.
    options.run_command = [&](const std::string& tool, const std::vector<std::string>& args,
                              double timeout, uint64_t limit) -> R {
      tools.push_back(tool + " " + args.at(0));
      EXPECT_EQ(timeout, 15);
      EXPECT_EQ(limit, 4'194'304u);
      if (tool == "/usr/bin/csrutil") return c.sip;
      if (tool == "/usr/sbin/spctl") return c.gatekeeper;
      // Any other tool gets the FileVault answer. The list of recorded calls checked below makes
      // sure that this was fdesetup.
      return c.filevault;
    };
    HostInventoryCollector collector(options);
    const HostInventory inventory = collector.security_posture_inventory();
    EXPECT_THAT(tools, ::testing::ElementsAre("/usr/bin/csrutil status", "/usr/sbin/spctl --status",
                                              "/usr/bin/fdesetup status"));
    EXPECT_EQ(inventory.status(), c.status);
    EXPECT_EQ(inventory.status_detail(), c.detail);
    // An ASSERT, because the loop below indexes the controls and would run out of range if some
    // were absent. When all tools fail, the list is empty.
    ASSERT_EQ(inventory.security_posture().controls_size(), static_cast<int>(c.states.size()));
    for (size_t i = 0; i < c.states.size(); ++i) {
      EXPECT_EQ(inventory.security_posture().controls(static_cast<int>(i)).state(), c.states[i]);
      // Ties the running order to the enum: the first control must have kind 1, the second 2 and
      // the third 3.
      EXPECT_EQ(inventory.security_posture().controls(static_cast<int>(i)).kind(),
                static_cast<velk::v1::SecurityControlKind>(i + 1));
    }
  }
}

// Covers a yes, a no and three ways to get no answer: a failing exit status, text without the
// expected line, and a tool that could not run.
TEST(DeviceManagementCollector, Enrolment) {
  struct Case {
    std::optional<CommandResult> run;
    std::optional<bool> enrolled;
  };
  // In the first case a line ending in "No" comes before the enrolment line, so a parser that took
  // the first yes or no it met would fail.
  const Case cases[] = {
      {CommandResult{"Enrolled via DEP: No\nMDM enrollment: Yes (User Approved)\n", 0}, true},
      {CommandResult{"MDM enrollment: No\n", 0}, false},
      {CommandResult{"MDM enrollment: No\n", 1}, std::nullopt},
      {CommandResult{"nothing\n", 0}, std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    CollectorOptions options;
    options.run_command = [&](const std::string& tool, const std::vector<std::string>& args, double,
                              uint64_t) {
      EXPECT_EQ(tool, "/usr/bin/profiles");
      // The full argument list is pinned, so a change to how the tool is called shows up here.
      EXPECT_THAT(args, ::testing::ElementsAre("status", "-type", "enrollment"));
      return c.run;
    };
    HostInventoryCollector collector(options);
    const HostInventory inventory = collector.device_management_inventory();
    EXPECT_TRUE(inventory.has_device_management());
    // Profile identifiers are never filled in, which is why even a clear answer is reported as
    // partial below.
    EXPECT_EQ(inventory.device_management().profile_identifiers_size(), 0);
    if (c.enrolled) {
      EXPECT_EQ(inventory.status(), velk::v1::INVENTORY_STATUS_PARTIAL);
      EXPECT_EQ(inventory.status_detail(), "profile_identifiers_not_collected");
      EXPECT_EQ(inventory.device_management().mdm_enrolled(), *c.enrolled);
    } else {
      EXPECT_EQ(inventory.status(), velk::v1::INVENTORY_STATUS_UNAVAILABLE);
      EXPECT_EQ(inventory.status_detail(), "profiles_status_failed");
      // The field must be absent and not false, so that an unanswered question is not read as "not
      // enrolled".
      EXPECT_FALSE(inventory.device_management().has_mdm_enrolled());
    }
  }
}

}  // namespace
}  // namespace velk::inventory

namespace velk::inventory {
namespace {

// The live machine's own files: procfs reports a size of 0 for its files, so this catches a
// reader that trusts the size.
TEST(LiveMachine, RoutingTableAndProcessesAreRead) {
  // Default options, so the collector uses the real root, the real /proc and its built-in sources.
  HostInventoryCollector collector;
  const HostInventory config = collector.network_configuration_inventory();
  EXPECT_EQ(config.status(), velk::v1::INVENTORY_STATUS_COMPLETE);
  // Reads the table again on its own, up to 1 << 20 bytes (1 MiB), to have something to compare
  // the collector's result with.
  std::optional<std::string> route = read_bounded_file("/proc/net/route", 1 << 20);
  ASSERT_TRUE(route);
  // An interface is demanded only if the table has an all-zero column, so a machine with an empty
  // table passes too. The table is printed on failure.
  if (route->find("\t00000000\t") != std::string::npos) {
    EXPECT_TRUE(config.network_configuration().has_primary_interface()) << *route;
  }
  const HostInventory processes = collector.process_inventory(collector.list_processes());
  EXPECT_EQ(processes.status(), velk::v1::INVENTORY_STATUS_COMPLETE);
  // At least this test's own process is running, so an empty list would mean that reading /proc
  // went wrong.
  EXPECT_GT(processes.processes().processes_size(), 0);
}

}  // namespace
}  // namespace velk::inventory
