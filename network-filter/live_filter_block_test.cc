// Blocking against the real kernel: a blocked program refused by the BPF hooks or its
// connections destroyed by the fallback, and the blocking kept while the filter program itself
// is killed and restarted. Needs root (CI runs as root); the BPF cases also need a kernel that
// loads the hooks.

#include <gtest/gtest.h>

#include "network-filter/live_filter_test_fixture.h"

namespace velk::network_filter {
namespace {

// A blocked program's datagrams sent without a connection are refused before they leave,
// counted as drops, and make no flow.
TEST_F(LiveFilterTest, ABlockedProgramsUnconnectedDatagramsAreRefusedWithHooks) {
  StartProvider(true);
  if (provider_->mode() != EnforcementMode::kKernelHooks) GTEST_SKIP() << "BPF hooks unavailable";
  const std::filesystem::path perl = PerlCopy();
  Block(perl);
  std::uint16_t port = 0;
  const int receiver = BoundDatagramSocket(&port);
  ASSERT_GE(receiver, 0);
  Child child(perl, kSendToEach, 0, {"PORTS=" + std::to_string(port)}, "-e");
  EXPECT_EQ(child.Wait(), 8);
  EXPECT_NE(child.Errors().find("Operation not permitted"), std::string::npos);
  pollfd ready{receiver, POLLIN, 0};
  EXPECT_EQ(poll(&ready, 1, 100), 0);
  provider_->PollOnce();
  EXPECT_EQ(ReportedDrops(perl), 1u);
  EXPECT_TRUE(ChildEvents(perl).empty());
  close(receiver);
}

TEST_F(LiveFilterTest, BlockedProgramIsRefusedBeforeAnyPacketWithHooks) {
  StartProvider(true);
  if (provider_->mode() != EnforcementMode::kKernelHooks) GTEST_SKIP() << "BPF hooks unavailable";
  Block();
  Child child(program_, kConnectSendClose, port_);
  EXPECT_EQ(child.Wait(), 7);
  EXPECT_NE(child.Errors().find("Operation not permitted"), std::string::npos);
  // Nothing reached the listener.
  pollfd ready{listener_, POLLIN, 0};
  EXPECT_EQ(poll(&ready, 1, 0), 0);

  // The original program is untouched: only the blocked copy's inode is in the kernel's list.
  Child original("/bin/bash", "exec 3<>/dev/tcp/127.0.0.1/$PORT || exit 7\nexec 3>&-\n", port_);
  EXPECT_EQ(original.Wait(), 0) << original.Errors();
  int accepted = Accept();
  EXPECT_GE(accepted, 0);
  if (accepted >= 0) close(accepted);

  provider_->PollOnce();
  EXPECT_EQ(ReportedDrops(), 1u);
  EXPECT_TRUE(ChildEvents().empty());
}

// A block list the store takes goes to the kernel at once, not at the loop's next poll (a
// minute away here): the blocked program's first connect after it is refused.
TEST_F(LiveFilterTest, AStoredBlockReachesTheKernelWithoutWaitingForAPoll) {
  StartProvider(true, std::nullopt, [](FilterConfig& config) {
    config.poll_interval_ms = 60'000;
    config.idle_read_interval_ms = 60'000;
  });
  if (provider_->mode() != EnforcementMode::kKernelHooks) GTEST_SKIP() << "BPF hooks unavailable";
  RunLoop();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the loop's first poll is over
  velk::macos::v1::EnforcementPolicy policy;
  policy.add_blocked_executable_paths(program_.string());
  ASSERT_TRUE(store_->Apply(*velk::schema::encode(policy)));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // far less than a poll interval
  Child child(program_, "exec 3<>/dev/tcp/127.0.0.1/$PORT || exit 7\nexec 3>&-\n", port_);
  EXPECT_EQ(child.Wait(), 7) << "the blocked program still connects";
}

TEST_F(LiveFilterTest, ReplacedFileOfAListedPathIsRefusedToo) {
  StartProvider(true);
  if (provider_->mode() != EnforcementMode::kKernelHooks) GTEST_SKIP() << "BPF hooks unavailable";
  Block();
  // A new file under the same path (a new inode), as an update would leave it.
  std::filesystem::path staged = folder_.path() / "tool.new";
  std::filesystem::copy_file("/bin/bash", staged);
  std::filesystem::rename(staged, program_);
  provider_->PollOnce();
  Child child(program_, kConnectSendClose, port_);
  EXPECT_EQ(child.Wait(), 7);
}

// The hooks refuse by (device, inode), and a file system hands a deleted file's inode to the
// next new file. A listed program deleted while a copy of it still runs stays refused for as
// long as that copy runs; once nothing runs it, a new file that takes its inode is another
// program and connects.
TEST_F(LiveFilterTest, AFileThatTakesABlockedProgramsInodeIsNotRefusedForIt) {
  StartProvider(true, std::nullopt,
                [](FilterConfig& config) { config.running_scan_interval_ms = 0; });
  if (provider_->mode() != EnforcementMode::kKernelHooks) GTEST_SKIP() << "BPF hooks unavailable";
  SmallExt4 disk(folder_.path());
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a loop ext4 file system here";
  const std::filesystem::path blocked = disk.path() / "blocked";
  CopyProgram("/bin/bash", blocked);
  const std::uint64_t inode = InodeOf(blocked);
  Block(blocked);
  Child running(blocked, "read go\nexec 3<>/dev/tcp/127.0.0.1/$PORT || exit 7\n", port_);
  const std::string exe = "/proc/" + std::to_string(running.pid()) + "/exe";
  for (int i = 0; i < 2000 && InodeOf(exe) != inode; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // until it runs the file
  }
  std::filesystem::remove(blocked);
  provider_->PollOnce();
  running.Step();
  EXPECT_EQ(running.Wait(), 7) << "a deleted blocked program that still runs connects";
  provider_->PollOnce();  // nothing runs it now

  const std::filesystem::path other = disk.path() / "other";
  CopyProgram("/usr/bin/perl", other);
  ASSERT_EQ(InodeOf(other), inode) << "the file system gave the new file another inode";
  Child child(other,
              "use IO::Socket::INET; IO::Socket::INET->new(\"127.0.0.1:$ENV{PORT}\") or exit 7;",
              port_, {}, "-e");
  EXPECT_EQ(child.Wait(), 0) << "refused as the deleted blocked program";
  const int accepted = Accept();
  EXPECT_GE(accepted, 0);
  if (accepted >= 0) close(accepted);
}

// An upgrade puts a new file where a listed program was, whichever way it writes it: the new
// file is refused too.
TEST_F(LiveFilterTest, AListedPathStaysBlockedThroughAnUpgrade) {
  StartProvider(true, std::nullopt,
                [](FilterConfig& config) { config.running_scan_interval_ms = 0; });
  if (provider_->mode() != EnforcementMode::kKernelHooks) GTEST_SKIP() << "BPF hooks unavailable";
  SmallExt4 disk(folder_.path());
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a loop ext4 file system here";
  const std::filesystem::path tool = disk.path() / "tool";
  const struct {
    const char* name;
    std::function<void()> upgrade;
  } cases[] = {
      {"written beside it and renamed over it",
       [&] {
         CopyProgram("/bin/bash", disk.path() / "tool.new");
         std::filesystem::rename(disk.path() / "tool.new", tool);
       }},
      {"deleted, then written anew under its name",
       [&] {
         std::filesystem::remove(tool);
         CopyProgram("/bin/bash", tool);
       }},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(tool);
    CopyProgram("/bin/bash", tool);
    Block(tool);
    c.upgrade();
    provider_->PollOnce();
    Child child(tool, "exec 3<>/dev/tcp/127.0.0.1/$PORT || exit 7\n", port_);
    EXPECT_EQ(child.Wait(), 7) << c.name;
  }
}

TEST_F(LiveFilterTest, FallbackDestroysABlockedProgramsConnection) {
  StartProvider(false);
  ASSERT_EQ(provider_->mode(), EnforcementMode::kSocketDestroy);
  EXPECT_TRUE(log_.Contains(
      "Blocking by destroying sockets at each poll (kernel hooks unavailable: disabled by the "
      "setting)"));
  Block();
  Child child(program_,
              "exec 3<>/dev/tcp/127.0.0.1/$PORT || exit 7\n"
              "read go\n"
              "printf '%s' \"$DATA\" >&3 || exit 9\n"
              "exit 0\n",
              port_);
  int server = Accept();
  ASSERT_GE(server, 0);  // the fallback lets the connect through
  provider_->PollOnce();
  child.Step();
  EXPECT_EQ(child.Wait(), 9);  // its connection was destroyed
  char buffer[8];
  EXPECT_LE(read(server, buffer, sizeof(buffer)), 0);
  close(server);
  EXPECT_EQ(ReportedDrops(), 1u);
  provider_->PollOnce();
  EXPECT_TRUE(ChildEvents().empty());
}

TEST_F(LiveFilterTest, TheApplicationItselfIsNeverRefused) {
  struct stat st {};
  ASSERT_EQ(stat(program_.c_str(), &st), 0);
  for (bool bpf : {true, false}) {
    StartProvider(bpf, ExeKey::of(st));
    Block();
    Child child(program_, kConnectSendClose, port_);
    int server = Accept();
    ASSERT_GE(server, 0) << "bpf " << bpf << ": " << child.Errors();
    RunFlowLife(this, child, server, [this](auto kind) { return PollUntil(kind); });
    EXPECT_EQ(ReportedDrops(), 0u);
    provider_.reset();
  }
}

TEST_F(LiveFilterTest, WithoutAVisibleCgroupMountTheFallbackSaysHowToNameOne) {
  // What /proc/self/mountinfo shows under `ip netns exec`: a fresh sysfs, no cgroup2.
  const std::filesystem::path mountinfo = folder_.path() / "mountinfo";
  std::ofstream(mountinfo) << "22 1 0:21 / / rw,relatime shared:1 - ext4 /dev/vda1 rw\n"
                              "300 22 0:60 / /sys rw,relatime - sysfs ip-netns rw\n";
  store_ = std::make_unique<EnforcementPolicyStore>(std::nullopt, runner_, UnixMs);
  resolver_ = std::make_unique<SourceProcessResolver>(proc_, std::nullopt);
  FilterConfig config;
  config.mountinfo = mountinfo.string();
  provider_ = std::make_unique<FilterDataProvider>(
      config, *store_, *resolver_, proc_, [](const CapturedFlowEvent&) {}, UnixMs, std::nullopt);
  ASSERT_TRUE(provider_->Start());
  EXPECT_EQ(provider_->mode(), EnforcementMode::kSocketDestroy);
  EXPECT_TRUE(log_.Contains(
      "Blocking by destroying sockets at each poll (kernel hooks unavailable: no cgroup v2 "
      "mount is visible here (as under ip netns exec); name one with --cgroup=PATH)"));
}

// The filter program itself, run as the unit runs it, with its hooks pinned in a BPF file
// system of the test's own (so nothing of it touches the machine's /sys/fs/bpf).
class FilterProcess {
 public:
  FilterProcess(std::vector<std::string> args, const std::filesystem::path& log) {
    pid_ = fork();
    if (pid_ == 0) {
      int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
      }
      std::vector<char*> argv;
      for (auto& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~FilterProcess() { Signal(SIGKILL); }
  // Sends `signal` and waits for the process to end; its wait status.
  int Signal(int signal) {
    if (pid_ <= 0) return -1;
    kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
};

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(LiveFilterTest, BlockingHoldsWhileTheFilterIsKilledAndRestarted) {
  const std::filesystem::path bpf = folder_.path() / "bpf";
  std::filesystem::create_directories(bpf);
  if (mount("bpf", bpf.c_str(), "bpf", 0, "mode=0700") != 0) {
    GTEST_SKIP() << "cannot mount a BPF file system: " << std::strerror(errno);
  }
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{bpf.string()};
  const std::filesystem::path pins = bpf / "velk";
  const std::filesystem::path state = folder_.path() / "state";
  velk::macos::v1::EnforcementPolicy policy;
  policy.add_blocked_executable_paths(program_.string());
  ASSERT_FALSE(PolicyFile(state).Save(*velk::schema::encode(policy)));
  const std::filesystem::path log = folder_.path() / "filter.log";
  const std::vector<std::string> args = {
      VELK_NETWORK_FILTER, "--state-dir=" + state.string(), "--pin-dir=" + pins.string(),
      "--socket=" + (folder_.path() / "f.sock").string(), "--poll-interval-ms=50"};
  // Ready once its hooks are pinned (or it said it has none).
  auto wait_until_pinned = [&](std::size_t starts) {
    for (int i = 0; i < 1000; ++i) {
      const std::string text = ReadText(log);
      std::size_t count = 0;
      for (std::size_t at = text.find("Metadata-only network filter started");
           at != std::string::npos;
           at = text.find("Metadata-only network filter started", at + 1)) {
        ++count;
      }
      if (count >= starts) return std::filesystem::exists(pins / "link_velk_connect4");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  auto first = std::make_unique<FilterProcess>(args, log);
  if (!wait_until_pinned(1)) {
    if (ReadText(log).find("kernel hooks unavailable") != std::string::npos) {
      GTEST_SKIP() << "BPF hooks unavailable: " << ReadText(log);
    }
    FAIL() << "the filter never pinned its hooks: " << ReadText(log);
  }
  // A fresh start has no pinned hooks to reuse, which is nothing to report.
  EXPECT_EQ(ReadText(log).find("failed to open link"), std::string::npos) << ReadText(log);

  // The blocked program tries to connect every 10 ms until the flag file goes.
  const std::filesystem::path flag = folder_.path() / "trying";
  std::ofstream(flag) << "";
  const std::string script = "while [ -e '" + flag.string() +
                             "' ]; do\n"
                             "  if (exec 3<>/dev/tcp/127.0.0.1/$PORT) 2>/dev/null; then\n"
                             "    echo through >&2\n"
                             "  else\n"
                             "    echo refused >&2\n"
                             "  fi\n"
                             "  sleep 0.01\n"
                             "done\n";
  Child child(program_, script, port_);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  first->Signal(SIGKILL);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the filter is down
  auto second = std::make_unique<FilterProcess>(args, log);
  ASSERT_TRUE(wait_until_pinned(2)) << ReadText(log);
  EXPECT_EQ(ReadText(log).find("libbpf:"), std::string::npos) << "the pins were reused quietly";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::filesystem::remove(flag);
  EXPECT_EQ(child.Wait(), 0);
  const std::string outcomes = child.Errors();
  std::size_t refused = 0;
  for (std::size_t at = outcomes.find("refused"); at != std::string::npos;
       at = outcomes.find("refused", at + 1)) {
    ++refused;
  }
  EXPECT_EQ(outcomes.find("through"), std::string::npos) << outcomes;
  EXPECT_GE(refused, 20u);  // it kept trying through the whole gap
  pollfd pending{listener_, POLLIN, 0};
  EXPECT_EQ(poll(&pending, 1, 0), 0) << "a connection reached the listener";

  // A clean stop takes the hooks and their pins away.
  const int status = second->Signal(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(std::filesystem::exists(pins / "link_velk_connect4"));
  Child after(program_, "exec 3<>/dev/tcp/127.0.0.1/$PORT || exit 7\n", port_);
  EXPECT_EQ(after.Wait(), 0) << after.Errors();
}

TEST_F(LiveFilterTest, AnUnusableSavedListKeepsThePinnedBlockingAfterACrash) {
  const std::filesystem::path bpf = folder_.path() / "bpf";
  std::filesystem::create_directories(bpf);
  if (mount("bpf", bpf.c_str(), "bpf", 0, "mode=0700") != 0) {
    GTEST_SKIP() << "cannot mount a BPF file system: " << std::strerror(errno);
  }
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{bpf.string()};
  const std::filesystem::path pins = bpf / "velk";
  const std::filesystem::path state = folder_.path() / "state";
  velk::macos::v1::EnforcementPolicy policy;
  policy.add_blocked_executable_paths(program_.string());
  ASSERT_FALSE(PolicyFile(state).Save(*velk::schema::encode(policy)));
  const std::filesystem::path log = folder_.path() / "filter.log";
  const std::vector<std::string> args = {
      VELK_NETWORK_FILTER, "--state-dir=" + state.string(), "--pin-dir=" + pins.string(),
      "--socket=" + (folder_.path() / "f.sock").string(), "--poll-interval-ms=50"};
  auto started = [&](std::size_t starts) {
    for (int i = 0; i < 1000; ++i) {
      const std::string text = ReadText(log);
      std::size_t count = 0;
      for (std::size_t at = text.find("Metadata-only network filter started");
           at != std::string::npos;
           at = text.find("Metadata-only network filter started", at + 1)) {
        ++count;
      }
      if (count >= starts) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  auto first = std::make_unique<FilterProcess>(args, log);
  ASSERT_TRUE(started(1)) << ReadText(log);
  if (!std::filesystem::exists(pins / "link_velk_connect4")) {
    GTEST_SKIP() << "BPF hooks unavailable: " << ReadText(log);
  }
  first->Signal(SIGKILL);
  // The saved list is spoiled while the filter is down.
  std::ofstream(state / "enforcement-policy.pb", std::ios::binary | std::ios::trunc) << "\xff\xff";
  auto second = std::make_unique<FilterProcess>(args, log);
  ASSERT_TRUE(started(2)) << ReadText(log);
  EXPECT_NE(ReadText(log).find("The saved block list cannot be used (it does not decode)"),
            std::string::npos)
      << ReadText(log);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a few polls
  Child child(program_, "exec 3<>/dev/tcp/127.0.0.1/$PORT || exit 7\n", port_);
  EXPECT_EQ(child.Wait(), 7) << "the program blocked before the crash got through";
  second->Signal(SIGTERM);
}

}  // namespace
}  // namespace velk::network_filter
