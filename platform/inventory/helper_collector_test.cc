// The helper's three collections: on the test machine (a socket the test opens appears with
// its process) and on injected sources (statuses and details of every outcome).

#include "platform/inventory/helper_collector.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/inventory/test_fixture_root.h"
#include "platform/netlink/sock_diag_socket.h"
#include "platform/process/process_facts.h"

namespace velk::inventory {
namespace {

using Transport = NetstatListeningSocket::Transport;
using testing::FixtureRoot;
using velk::v1::HostInventory;

// A loopback IPv4 socket on a port the kernel picks: the zeroed address asks for port 0, and
// getsockname reads the real number back. The port stays 0 when a step failed, so a test checks it
// before use. The destructor closes the descriptor, so the object has to live until the collection
// is done.
struct BoundSocket {
  int fd = -1;
  uint16_t port = 0;
  BoundSocket(int type, bool listening) {
    fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    // The steps run in this order and stop at the first failure. Listening is left out for
    // datagram sockets, which do not support it.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        (listening && listen(fd, 4) != 0) ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    port = ntohs(address.sin_port);
  }
  ~BoundSocket() {
    if (fd >= 0) close(fd);
  }
};

// The transport is part of the match because TCP and UDP number their ports separately, so the
// kernel may give both test sockets the same port. The pointer leads into the inventory passed in
// and is valid only as long as that is; null means no such row.
const velk::v1::ListeningSocket* find_socket(const HostInventory& inventory, uint32_t port,
                                             velk::v1::TransportProtocol transport) {
  for (const auto& s : inventory.listening_sockets().sockets()) {
    if (s.local_port() == port && s.transport_protocol() == transport) return &s;
  }
  return nullptr;
}

TEST(HelperCollector, ASocketTheTestOpensAppearsWithItsProcess) {
  // The second argument is a mask with bit 10 set, for state 10, which is the listening state of
  // TCP on Linux. Where the kernel refuses the dump there is nothing to compare with, so the test
  // is skipped instead of failing.
  if (!platform::netlink::dump_sockets(IPPROTO_TCP, 1u << 10)) GTEST_SKIP() << "no sock_diag here";
  BoundSocket tcp(SOCK_STREAM, true);
  BoundSocket udp(SOCK_DGRAM, false);
  ASSERT_NE(tcp.port, 0);
  ASSERT_NE(udp.port, 0);

  HelperInventoryCollector collector;
  // Both sockets are still open here, as they live to the end of the test.
  const HostInventory inventory = collector.listening_sockets();
  EXPECT_EQ(inventory.status(), velk::v1::INVENTORY_STATUS_COMPLETE);
  EXPECT_FALSE(inventory.has_status_detail());
  const std::string self = velk::platform::read_own_executable_link().value_or("");
  for (auto [port, transport] : {std::pair{tcp.port, velk::v1::TRANSPORT_PROTOCOL_TCP},
                                 std::pair{udp.port, velk::v1::TRANSPORT_PROTOCOL_UDP}}) {
    const velk::v1::ListeningSocket* found = find_socket(inventory, port, transport);
    ASSERT_NE(found, nullptr) << port;
    // The test opened the sockets itself, so the owner must be this very process and the
    // executable the one its own link names.
    EXPECT_EQ(found->process_id(), static_cast<uint32_t>(getpid()));
    EXPECT_EQ(found->local_address(), "127.0.0.1");
    EXPECT_EQ(found->executable().path(), self);
  }
}

// One handmade dump is read once per transport, to pin down which records count as listening. For
// TCP, state 10 counts: ports 80, 82 and 22 come out in dump order, while port 81 in state 1, the
// record with local port 0 and port 53 in state 7 are dropped.
TEST(HelperCollector, ListeningRowsFromADump) {
  auto v4 = [](uint8_t state, uint16_t port, uint16_t remote_port, uint64_t inode) {
    platform::netlink::SocketRecord s;
    s.family = AF_INET;
    s.state = state;
    s.local_address = {127, 0, 0, 1};
    s.local_port = port;
    s.remote_port = remote_port;
    s.inode = inode;
    return s;
  };
  // Starts as a v4 record and then swaps family and address; the all-zero address must be printed
  // as "::".
  platform::netlink::SocketRecord v6 = v4(10, 22, 0, 5);
  v6.family = AF_INET6;
  v6.local_address = {};
  const std::vector<platform::netlink::SocketRecord> dump = {
      v4(10, 80, 0, 1), v4(1, 81, 443, 2), v4(10, 0, 0, 3), v4(10, 82, 0, 99), v4(7, 53, 0, 4), v6};
  // Maps socket inodes to process ids. Inode 99 is missing on purpose, so port 82 comes out with
  // process 0. Inode 3 has an owner, yet its record is still dropped because its port is 0.
  const std::unordered_map<uint64_t, int32_t> owners = {
      {1, 10}, {2, 10}, {3, 10}, {4, 11}, {5, 12}};
  EXPECT_THAT(listening_rows(dump, Transport::kTcp, owners),
              ::testing::ElementsAre(NetstatListeningSocket{Transport::kTcp, "127.0.0.1", 80, 10},
                                     // nobody we can see holds it: still listening
                                     NetstatListeningSocket{Transport::kTcp, "127.0.0.1", 82, 0},
                                     NetstatListeningSocket{Transport::kTcp, "::", 22, 12}));
  // The same records read as UDP: the state 10 ones no longer count, and only port 53 in state 7
  // is left, with process 11 through inode 4.
  EXPECT_THAT(listening_rows(dump, Transport::kUdp, owners),
              ::testing::ElementsAre(NetstatListeningSocket{Transport::kUdp, "127.0.0.1", 53, 11}));
}

// Four rows go in and four come out in the same order: two identical ones of this live process,
// one of a process that cannot exist and one without an owner. Only the first two can carry an
// executable.
TEST(HelperCollector, SocketsOfOneProcessShareOneLookUp) {
  HelperCollectorOptions options;
  const uint32_t self = static_cast<uint32_t>(getpid());
  options.listening_sockets = [self](Transport t) {
    std::vector<NetstatListeningSocket> rows;
    // For UDP the list stays empty but the optional is set, which means a successful look with no
    // sockets; an unset optional would fail the whole collection.
    if (t == Transport::kTcp) {
      // This process is certain to be alive during the look-up, while 999999999 is above the
      // largest process id Linux hands out, 4194304, so it can never belong to a running one.
      rows = {{t, "0.0.0.0", 1000, self},
              {t, "0.0.0.0", 1000, self},
              {t, "::", 1001, 999999999},
              {t, "::", 1002, 0}};
    }
    return std::optional(rows);
  };
  HelperInventoryCollector collector(options);
  const HostInventory inventory = collector.listening_sockets();
  ASSERT_EQ(inventory.listening_sockets().sockets_size(), 4) << "duplicates are kept";
  EXPECT_TRUE(inventory.listening_sockets().sockets(0).has_executable());
  EXPECT_TRUE(inventory.listening_sockets().sockets(1).has_executable());
  EXPECT_FALSE(inventory.listening_sockets().sockets(2).has_executable()) << "an exited process";
  EXPECT_FALSE(inventory.listening_sockets().sockets(3).has_executable()) << "no owner seen";
  // A row without an owner keeps its port and reports process 0, so the open port is not lost.
  EXPECT_EQ(inventory.listening_sockets().sockets(3).process_id(), 0u);
  EXPECT_EQ(inventory.listening_sockets().sockets(3).local_port(), 1002u);
}

// TCP delivers a row and UDP fails. The answer must then hold no rows at all, so that half a list
// is never taken for the whole one.
TEST(HelperCollector, AFailedTransportDiscardsTheOtherOne) {
  HelperCollectorOptions options;
  options.listening_sockets =
      [](Transport t) -> std::optional<std::vector<NetstatListeningSocket>> {
    if (t == Transport::kUdp) return std::nullopt;
    return std::vector<NetstatListeningSocket>{{t, "0.0.0.0", 1, 1}};
  };
  HelperInventoryCollector collector(options);
  const HostInventory inventory = collector.listening_sockets();
  EXPECT_EQ(inventory.status(), velk::v1::INVENTORY_STATUS_UNAVAILABLE);
  EXPECT_EQ(inventory.status_detail(), "netstat_failed");
  // The section is set although it is empty, which tells the reader which collection failed.
  EXPECT_TRUE(inventory.has_listening_sockets());
  EXPECT_EQ(inventory.listening_sockets().sockets_size(), 0);
}

// Each case replaces the command's result and checks how it is reported: no result or a second
// field of 1 is a failed tool, even with good output, while output that makes no sense has a
// detail of its own.
TEST(HelperCollector, SystemExtensionOutcomes) {
  struct Case {
    std::optional<platform::CommandResult> run;
    velk::v1::InventoryStatus status;
    const char* detail;
    int extensions;
  };
  // A count line, then one tab-separated row. The expected identifier is "com.example.a", without
  // the "(1)" that follows it in the same column.
  const std::string good =
      "1 extension(s)\n*\t*\tTEAM\tcom.example.a (1)\tA\t[activated enabled]\n";
  const Case cases[] = {
      {std::nullopt, velk::v1::INVENTORY_STATUS_UNAVAILABLE, "systemextensionsctl_failed", 0},
      {platform::CommandResult{good, 1}, velk::v1::INVENTORY_STATUS_UNAVAILABLE,
       "systemextensionsctl_failed", 0},
      {platform::CommandResult{"garbage", 0}, velk::v1::INVENTORY_STATUS_UNAVAILABLE,
       "systemextensionsctl_output_unparsable", 0},
      {platform::CommandResult{good, 0}, velk::v1::INVENTORY_STATUS_COMPLETE, "", 1},
  };
  for (const Case& c : cases) {
    HelperCollectorOptions options;
    std::vector<std::string> seen;
    options.run_command = [&](const std::string& tool, const std::vector<std::string>& args,
                              double timeout, uint64_t limit) {
      // Everything is turned into text so that one matcher checks the whole call. The cast makes
      // 15.0 read "15" and not "15.000000"; the limit 4194304 is 4 * 1024 * 1024, or 4 MiB.
      seen = {tool, args.at(0), std::to_string(static_cast<int>(timeout)), std::to_string(limit)};
      return c.run;
    };
    HelperInventoryCollector collector(options);
    const HostInventory inventory = collector.system_extensions();
    EXPECT_THAT(seen,
                ::testing::ElementsAre("/usr/bin/systemextensionsctl", "list", "15", "4194304"));
    EXPECT_EQ(inventory.status(), c.status);
    // An unset detail reads as an empty string, so the successful case can share this check.
    EXPECT_EQ(inventory.status_detail(), c.detail);
    EXPECT_TRUE(inventory.has_system_extensions());
    ASSERT_EQ(inventory.system_extensions().extensions_size(), c.extensions);
    if (c.extensions == 1) {
      const auto& e = inventory.system_extensions().extensions(0);
      EXPECT_EQ(e.identifier(), "com.example.a");
      EXPECT_EQ(e.team_identifier(), "TEAM");
      EXPECT_EQ(e.state(), velk::v1::SYSTEM_EXTENSION_STATE_ENABLED);
    }
  }
}

// With default options the real command is tried. The tool belongs to macOS, so here the attempt
// ends with the same detail as a failed run.
TEST(HelperCollector, OnLinuxTheExtensionToolIsAbsent) {
  HelperInventoryCollector collector;
  const HostInventory inventory = collector.system_extensions();
  EXPECT_EQ(inventory.status(), velk::v1::INVENTORY_STATUS_UNAVAILABLE);
  EXPECT_EQ(inventory.status_detail(), "systemextensionsctl_failed");
}

// Runs the launch item collection on a temporary tree with an injected account. Every call of
// collect builds a new collector, so a test can change files between two calls and compare the
// answers.
class HelperLaunchItems : public ::testing::Test {
 protected:
  // The home is read with the user's rights: as root the user is uid 1000, whose home the
  // fixture gives to that uid, as a machine's would be; otherwise it is ourselves.
  HostInventory collect(std::optional<UserAccount> account) {
    HelperCollectorOptions options;
    options.root = root.path();
    options.lookup_user = [account](uid_t) { return account; };
    HelperInventoryCollector collector(options);
    // As root the home is read as uid 1000, which must be able to pass through the fixture's top
    // folder to reach it.
    chmod(root.path().c_str(), 0755);
    // Only root may give files away, and an empty home names no folder to give.
    if (geteuid() == 0 && account && !account->home.empty()) {
      give_to_alice(account->home);
    }
    return collector.launch_items(alice_uid);
  }
  void give_to_alice(const std::string& absolute) {
    const std::string top = root.at(absolute);
    if (!std::filesystem::exists(top)) return;
    // lchown changes a link itself and not its target. With chown, a link in the home to a
    // root-only file would hand that file to the user and defeat the link test.
    lchown(top.c_str(), alice_uid, alice_gid);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(top)) {
      lchown(entry.path().c_str(), alice_uid, alice_gid);
    }
  }
  // A file only root may read, outside every launch place.
  std::string root_only(const std::string& absolute, const std::string& text) {
    // Closes both the file (0600) and its folder (0700) to everyone else, and returns the full
    // path so that a link can point at it.
    root.write(absolute, text);
    chmod(root.at(absolute).c_str(), 0600);
    chmod(std::filesystem::path(root.at(absolute)).parent_path().c_str(), 0700);
    return root.at(absolute);
  }
  FixtureRoot root;
  const uid_t alice_uid = geteuid() == 0 ? 1000 : geteuid();
  const gid_t alice_gid = geteuid() == 0 ? 1000 : getegid();
  // Initialised from alice_gid, so it must stay declared after it.
  const UserAccount alice{"alice", "/home/alice", alice_gid};
};

// The unit is there and readable, so an empty list shows that the collection stopped and not that
// there was nothing to find. A missing account and an account with an empty home end the same way.
TEST_F(HelperLaunchItems, WithoutAHomeNothingIsRead) {
  root.write("/etc/systemd/system/d.service", "[Service]\nExecStart=/usr/sbin/d\n");
  const HostInventory inventory = collect(std::nullopt);
  EXPECT_EQ(inventory.status(), velk::v1::INVENTORY_STATUS_UNAVAILABLE);
  EXPECT_EQ(inventory.status_detail(), "home_directory_unknown");
  EXPECT_TRUE(inventory.has_launch_items());
  EXPECT_EQ(inventory.launch_items().items_size(), 0);
  EXPECT_EQ(collect(UserAccount{"x", ""}).status_detail(), "home_directory_unknown");
}

// The three stages build on one tree: each adds a worse obstacle while the good unit stays in
// place.
TEST_F(HelperLaunchItems, CompletePartialAndUnreadable) {
  root.write("/etc/systemd/system/d.service", "[Service]\nExecStart=/usr/sbin/d\n");
  HostInventory inventory = collect(alice);
  EXPECT_EQ(inventory.status(), velk::v1::INVENTORY_STATUS_COMPLETE);
  EXPECT_FALSE(inventory.has_status_detail());
  EXPECT_EQ(inventory.launch_items().items_size(), 1);

  // A folder with a unit's name can be opened but is not a regular file, so it counts as
  // unreadable. The good unit is still reported, hence partial.
  root.folder("/home/alice/.config/systemd/user/broken.service");
  inventory = collect(alice);
  EXPECT_EQ(inventory.status(), velk::v1::INVENTORY_STATUS_PARTIAL);
  EXPECT_EQ(inventory.status_detail(), "launch_item_unreadable");
  EXPECT_EQ(inventory.launch_items().items_size(), 1);

  // Opening a file as a folder fails with ENOTDIR, which is not the same as a missing folder. That
  // voids the whole collection, so even the good unit is gone.
  root.write("/etc/xdg/autostart", "a file where a folder belongs");
  inventory = collect(alice);
  EXPECT_EQ(inventory.status(), velk::v1::INVENTORY_STATUS_UNAVAILABLE);
  EXPECT_EQ(inventory.status_detail(), "directory_unreadable");
  EXPECT_EQ(inventory.launch_items().items_size(), 0);
}

// The home holds links to files only root can read. The collection runs as root, so this proves
// that the home is read with the user's rights: the targets' text must not come back, while
// readable targets do.
TEST_F(HelperLaunchItems, LinksToRootOnlyFilesRevealNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to read as another user";
  // All three texts contain "/opt/secret", so one search finds a leak from any of them.
  const std::string secret_entry = root_only(
      "/secrets/a.desktop", "[Desktop Entry]\nType=Application\nExec=/opt/secret/entry\n");
  const std::string secret_unit =
      root_only("/secrets/a.service", "[Service]\nExecStart=/opt/secret/unit\n");
  const std::string secret_crontab = root_only("/secrets/crontab", "* * * * * /opt/secret/cron\n");
  // What the user may read comes back, through a link as well.
  root.write("/home/alice/.config/autostart/own.desktop",
             "[Desktop Entry]\nType=Application\nExec=/usr/bin/own-entry\n");
  root.write("/shared/b.desktop", "[Desktop Entry]\nType=Application\nExec=/usr/bin/shared\n");
  root.folder("/home/alice/.config/systemd/user");
  const std::string home = root.at("/home/alice/.config");
  std::filesystem::create_symlink(root.at("/shared/b.desktop"), home + "/autostart/shared.desktop");
  std::filesystem::create_symlink(secret_entry, home + "/autostart/evil.desktop");
  std::filesystem::create_symlink(secret_unit, home + "/systemd/user/evil.service");
  std::filesystem::create_directories(root.at("/var/spool/cron/crontabs"));
  std::filesystem::create_symlink(secret_crontab, root.at("/var/spool/cron/crontabs/alice"));
  // The machine's own places are still read as root, after the home.
  root_only("/etc/cron.d/rootjob", "* * * * * root /usr/sbin/root-job\n");

  // The links must exist by now, as collect first gives everything under the home to the user.
  HostInventory inventory = collect(alice);
  std::string all;
  // The whole text of each item is searched, so a leak in any field would show.
  for (const auto& item : inventory.launch_items().items()) all += item.DebugString();
  EXPECT_EQ(all.find("/opt/secret"), std::string::npos) << all;
  EXPECT_NE(all.find("/usr/bin/own-entry"), std::string::npos);
  EXPECT_NE(all.find("/usr/bin/shared"), std::string::npos);
  EXPECT_NE(all.find("/usr/sbin/root-job"), std::string::npos);
  // The links that could not be read are counted and do not fail the collection.
  EXPECT_EQ(inventory.status(), velk::v1::INVENTORY_STATUS_PARTIAL);
  EXPECT_EQ(inventory.status_detail(), "launch_item_unreadable");

  // The crontab is read only when it is the user's own regular file.
  const std::string crontab = root.at("/var/spool/cron/crontabs/alice");
  const struct {
    const char* name;
    uid_t owner;
    bool read;
  } cases[] = {{"root's file under the user's name", 0, false},
               {"the user's own file", alice_uid, true}};
  for (const auto& c : cases) {
    // Removes the link itself on the first round, not its target; otherwise the write below would
    // go through it into the root-only crontab.
    std::filesystem::remove(crontab);
    root.write("/var/spool/cron/crontabs/alice", "* * * * * /usr/bin/cron-job\n");
    chmod(crontab.c_str(), 0600);
    ASSERT_EQ(chown(crontab.c_str(), c.owner, c.owner), 0);
    inventory = collect(alice);
    all.clear();
    for (const auto& item : inventory.launch_items().items()) all += item.DebugString();
    EXPECT_EQ(all.find("/usr/bin/cron-job") != std::string::npos, c.read) << c.name;
  }
}

}  // namespace
}  // namespace velk::inventory

namespace velk::inventory {
namespace {

// Reads the real machine, where some unreadable files are to be expected, so a partial answer
// passes and only an unavailable one fails.
TEST(LiveMachine, TheMachinesUnitsAreLaunchItems) {
  HelperInventoryCollector collector;
  const HostInventory inventory = collector.launch_items(getuid());
  ASSERT_TRUE(inventory.has_launch_items());
  EXPECT_NE(inventory.status(), velk::v1::INVENTORY_STATUS_UNAVAILABLE)
      << inventory.status_detail();
  bool has_units = false;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/systemd/system")) {
    has_units |= entry.path().extension() == ".service";
  }
  if (!has_units) GTEST_SKIP() << "no systemd units on this machine";
  int daemons = 0;
  for (const auto& item : inventory.launch_items().items()) {
    daemons += item.kind() == velk::v1::LAUNCH_ITEM_KIND_DAEMON;
  }
  // How many daemons there are depends on the machine, so any number above zero will do.
  EXPECT_GT(daemons, 0);
}

}  // namespace
}  // namespace velk::inventory
