// The uid boundary in front of the code identity, with peers in other processes run as other
// users: the group, the installed program, a clean loader and the hardening of our programs.

#include <gtest/gtest.h>

#include "platform/ipc/testing/peer_test_fixture.h"

namespace velk::platform::ipc {
namespace {

// The uid boundary in front of the code identity: only root or a member of our group may
// talk to us, and only while running the installed program itself with a clean loader.
class TrustedPeerTest : public PeerTest {
 protected:
  static constexpr uid_t kNobody = 65534;
  static constexpr gid_t kVelkGroup = 64999;  // any id nobody is not in

  void SetUp() override {
    PeerTest::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run peers as other users";
    // Folders a user may enter, as an install's are.
    ASSERT_EQ(chmod(folder_.path().c_str(), 0755), 0);
    installed_ = install_copy("installed");
    // As the install lays the window out: a user's exec of it runs the loader in secure mode.
    ASSERT_TRUE(testing::set_secure_mode_capability(installed_)) << std::strerror(errno);
    writable_ = install_copy("writable");
    ASSERT_EQ(chmod(writable_.c_str(), 0757), 0);
    without_capability_ = install_copy("without-capability");
    // The library that hides its own preloading, laid out as a system library is.
    fs::create_directories(folder_.path() + "/lib");
    chmod((folder_.path() + "/lib").c_str(), 0755);
    hiding_library_ = folder_.path() + "/lib/libhiding.so";
    fs::copy_file(VELK_IPC_TEST_HIDING_PRELOAD, hiding_library_);
    chmod(hiding_library_.c_str(), 0755);
  }

  // The peer program as an install lays it out: root-owned, 0755, in a root-owned folder.
  std::string install_copy(const std::string& folder_name) {
    const std::string folder = folder_.path() + "/" + folder_name;
    fs::create_directories(folder);
    chmod(folder.c_str(), 0755);
    const std::string path = folder + "/" + fs::path(VELK_IPC_TEST_PEER).filename().string();
    fs::copy_file(VELK_IPC_TEST_PEER, path, fs::copy_options::overwrite_existing);
    chmod(path.c_str(), 0755);
    return path;
  }

  ListenerOptions trusting_options(mode_t mode) {
    ListenerOptions options;
    options.socket_mode = mode;
    options.socket_group = kVelkGroup;
    // This test program too, so that it may be a peer of its own listener.
    options.trust =
        identity::PeerTrustPolicy{kVelkGroup, {installed_, writable_, without_capability_, self_}};
    return options;
  }

  // A peer's outcome: its line and exit code, and the listener's last refusal if it was
  // refused (empty when it was served).
  std::string refusal_after(const std::string& line, int exit_code, int* refusals) {
    if (line == "reply 1000" && exit_code == 0) return {};
    if (!refused_.wait_for_count(++*refusals)) return "no refusal reported";
    std::lock_guard lock(mutex_);
    return refusals_.back();
  }

  static testing::SpawnOptions group_member(std::vector<std::string> environment = {}) {
    testing::SpawnOptions options;
    options.uid = kNobody;
    options.groups = {kVelkGroup};
    options.environment_additions = std::move(environment);
    return options;
  }

  std::string installed_, writable_, without_capability_, hiding_library_;
  const std::string self_ = read_own_executable_link().value_or("");
};

TEST_F(TrustedPeerTest, OnlyRootOrTheGroupRunningTheInstalledCleanProgramGetsIn) {
  // The socket is open to everyone here, so each peer reaches the check itself.
  listen_for_helper(trusting_options(0666));
  const std::string copy_elsewhere = install_copy("elsewhere");
  const std::string user_copy = install_copy("user-copy");
  ASSERT_EQ(chown(user_copy.c_str(), kNobody, kNobody), 0);
  testing::SpawnOptions nobody;
  nobody.uid = kNobody;
  testing::SpawnOptions nobody_in_group = nobody;
  nobody_in_group.groups = {kVelkGroup};
  testing::SpawnOptions nobody_primary_group = nobody;
  nobody_primary_group.gid = kVelkGroup;
  auto with_environment = [](testing::SpawnOptions options, std::string entry) {
    options.environment_additions.push_back(std::move(entry));
    return options;
  };
  const struct {
    const char* name;
    std::string program;
    testing::SpawnOptions spawn;
    const char* refusal;  // nullptr: served
  } cases[] = {
      {"root, installed program", installed_, {}, nullptr},
      {"group member, installed program", installed_, nobody_in_group, nullptr},
      {"primary group, installed program", installed_, nobody_primary_group, nullptr},
      {"another uid", installed_, nobody, "uid 65534 is neither root nor in group velk"},
      {"root-owned copy elsewhere", copy_elsewhere, {}, "not the installed program"},
      {"group member's own copy", user_copy, nobody_in_group, "not a root-owned file"},
      {"installed file writable by others", writable_, {}, "not a root-owned file"},
      {"LD_PRELOAD peer", installed_, with_environment(nobody_in_group, "LD_PRELOAD=libm.so.6"),
       "environment sets LD_PRELOAD"},
      {"empty LD_PRELOAD", installed_, with_environment({}, "LD_PRELOAD="),
       "environment sets LD_PRELOAD"},
      {"LD_LIBRARY_PATH peer", installed_,
       with_environment({}, "LD_LIBRARY_PATH=" + folder_.path()),
       "environment sets LD_LIBRARY_PATH"},
      {"LD_AUDIT peer", installed_, with_environment({}, "LD_AUDIT=libm.so.6"),
       "environment sets LD_AUDIT"},
      // Started without the loader's secure mode, its loader might have honoured anything.
      {"group member, program without the capability", without_capability_, nobody_in_group,
       "did not start in the loader's secure mode"},
  };
  int refusals = 0, served = 0;
  for (const auto& c : cases) {
    int exit_code = -1;
    std::string line = run_client(c.program, &exit_code, std::optional(c.spawn));
    if (c.refusal == nullptr) {
      EXPECT_EQ(line, "reply 1000") << c.name;
      EXPECT_EQ(exit_code, 0) << c.name;
      EXPECT_EQ(served_.count(), ++served) << c.name;
      continue;
    }
    EXPECT_EQ(exit_code, 3) << c.name << ": " << line;
    ASSERT_TRUE(refused_.wait_for_count(++refusals)) << c.name;
    std::lock_guard lock(mutex_);
    EXPECT_NE(refusals_.back().find(c.refusal), std::string::npos)
        << c.name << ": " << refusals_.back();
  }
  EXPECT_EQ(delegated_.count(), served);
}

TEST_F(TrustedPeerTest, SocketFileLetsOnlyRootAndTheGroupConnect) {
  listen_for_helper(trusting_options(0660));
  struct stat st {};
  ASSERT_EQ(stat(socket_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, kVelkGroup);

  testing::SpawnOptions outsider;
  outsider.uid = kNobody;
  testing::SpawnOptions member = outsider;
  member.groups = {kVelkGroup};
  int exit_code = -1;
  // The kernel turns the outsider away before our listener ever hears of it.
  EXPECT_NE(run_client(installed_, &exit_code, std::optional(outsider)), "reply 1000");
  EXPECT_EQ(exit_code, 3);
  EXPECT_EQ(refused_.count(), 0);
  EXPECT_EQ(served_.count(), 0);
  EXPECT_EQ(run_client(installed_, &exit_code, std::optional(member)), "reply 1000");
  EXPECT_EQ(exit_code, 0);
  EXPECT_EQ(served_.count(), 1);
}

size_t open_descriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

TEST_F(TrustedPeerTest, TwoThousandIdleConnectionsLeaveRoomForTheApplication) {
  keep_accepted_ = false;
  ListenerOptions options = trusting_options(0660);
  options.max_connections_per_uid = 4;
  options.max_connections = 8;
  options.registration_timeout = std::chrono::seconds(60);  // the caps alone, not the clock
  listen_for_helper(options);
  const size_t before = open_descriptors();

  testing::SpawnOptions member;
  member.uid = kNobody;
  member.groups = {kVelkGroup};
  Child flood;
  testing::spawn(&flood, {installed_, "hold", socket_, manifest_path_, "2000"}, member);
  ASSERT_EQ(flood.read_line(std::chrono::seconds(120)), "held 2000");
  // Each held connection costs us three descriptors, and the flood holds at most its uid's
  // cap (plus our pipe from it); displaced ones let go of theirs as their threads end.
  // The listener may still be working through the last queued connections: the count must
  // settle within the bound (ten samples in a row), and stay there.
  const size_t bound = before + 4 * 3 + 1;
  int settled = 0;
  size_t seen = 0;
  for (int i = 0; i < 400 && settled < 10; ++i) {
    seen = open_descriptors();
    settled = seen <= bound ? settled + 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(settled, 10) << seen << " descriptors open, at most " << bound << " expected";

  int exit_code = -1;
  // Root's application, and the flooding user's own application, still get served: the
  // latter displaces one of its idle connections.
  EXPECT_EQ(run_client(installed_, &exit_code, std::optional(testing::SpawnOptions{})),
            "reply 1000");
  EXPECT_EQ(run_client(installed_, &exit_code, std::optional(member)), "reply 1000");
  EXPECT_EQ(served_.count(), 2);
  flood.kill_now();
}

TEST_F(TrustedPeerTest, AConnectionThatNeverRegistersIsClosedAfterItsTime) {
  ListenerOptions options = trusting_options(0660);
  options.registration_timeout = std::chrono::milliseconds(300);
  // This test program is the app of the manifest: both peers below are this process.
  listen_for_helper(options, testing::kAppRequirement);

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socket_.data(), socket_.size());
  int idle = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(connect(idle, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const auto start = std::chrono::steady_clock::now();

  // A connection that made its request stays past the time, and is served again.
  auto app = Connection::connect_to(socket_, {resolver_});
  app->set_remote_object_interface(inventory_helper_protocol());
  app->resume();
  Events replies;
  auto call = [&] {
    app->remote_object_proxy_with_error_handler([](const Error&) {})
        .call("collectInventory:reply:", Value::int64(3), [&](Value) { replies.add(); });
  };
  call();
  ASSERT_TRUE(replies.wait_for_count(1));

  pollfd pfd{idle, POLLIN, 0};
  ASSERT_EQ(poll(&pfd, 1, 10'000), 1) << "the idle connection was never closed";
  char byte;
  EXPECT_EQ(read(idle, &byte, 1), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  close(idle);

  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // past the registered one's time
  call();
  ASSERT_TRUE(replies.wait_for_count(2));
  EXPECT_TRUE(app->is_valid());
  app->invalidate();
}

// The preload that hides itself: its constructor renames LD_PRELOAD in the environment block,
// so the environment shows nothing. Under the installed program's capability the loader never
// runs it (and the variable stays for all to see); a program without it is refused for not
// starting in secure mode, whatever its environment says now.
TEST_F(TrustedPeerTest, ASelfHidingPreloadIsRefused) {
  listen_for_helper(trusting_options(0660));
  const std::string preload = "LD_PRELOAD=" + hiding_library_;
  const struct {
    const char* name;
    std::string program;
    const char* refusal;
  } cases[] = {
      {"installed program", installed_, "environment sets LD_PRELOAD"},
      {"program without the capability", without_capability_,
       "did not start in the loader's secure mode"},
  };
  int refusals = 0;
  for (const auto& c : cases) {
    int exit_code = -1;
    std::string line = run_client(c.program, &exit_code, std::optional(group_member({preload})));
    std::string refusal = refusal_after(line, exit_code, &refusals);
    EXPECT_NE(refusal.find(c.refusal), std::string::npos) << c.name << ": " << refusal;
  }
  EXPECT_EQ(served_.count(), 0);
  EXPECT_EQ(delegated_.count(), 0);
}

// Once admitted, a peer is served only while it is the process that was admitted: one that
// execs, keeping the socket, is cut off before its next request, whether it runs another
// program or the same one again (a new loader vector).
TEST_F(TrustedPeerTest, APeerThatExecsAfterAcceptanceIsCutOffBeforeItsNextRequest) {
  listen_for_helper(trusting_options(0660));
  const struct {
    const char* name;
    std::string next_program;
  } cases[] = {
      {"another program", install_copy("other")},
      {"the same program again", installed_},
  };
  int refusals = 0;
  for (const auto& c : cases) {
    Child peer;
    testing::spawn(&peer, {installed_, "exec-after", socket_, manifest_path_, c.next_program},
                   group_member());
    EXPECT_EQ(peer.read_line(), "first reply 10") << c.name;
    EXPECT_EQ(peer.read_line(), "second closed") << c.name;
    EXPECT_EQ(peer.wait(), 0) << c.name;
    ASSERT_TRUE(refused_.wait_for_count(++refusals)) << c.name;
    std::lock_guard lock(mutex_);
    EXPECT_NE(refusals_.back().find("connection closed: peer executed another program"),
              std::string::npos)
        << c.name << ": " << refusals_.back();
  }
  EXPECT_EQ(served_.count(), 2) << "each peer was served once, before it exec'd";
}

// Fork is not exec: a child the window forks and that never execs is the window's own code
// running on, so it gets no connection of its own, neither while the window runs nor after it
// exited; the window keeps being served on new connections and the old one. A connection the
// child inherits is served while the process that made it still runs what was admitted, and
// closed once that process is gone.
TEST_F(TrustedPeerTest, AChildTheWindowForksWithoutExecGetsNoConnectionOfItsOwn) {
  listen_for_helper(trusting_options(0660));
  const struct {
    const char* variant;
    std::vector<std::string> lines;
    int refused;  // new connections refused as copies
  } cases[] = {
      {"wait",
       {"first reply 10", "child inherited reply 10", "child new closed",
        "parent inherited reply 10", "parent new reply 10"},
       1},
      {"outlive", {"first reply 10", "orphan inherited closed", "orphan new closed"}, 1},
      // The copy asks first, while the window that made it runs but has not connected yet.
      {"early", {"child new closed", "parent new reply 10"}, 1},
  };
  int refusals = 0, copies_refused = 0;
  for (const auto& c : cases) {
    Child peer;
    testing::spawn(&peer, {installed_, "fork-after", socket_, manifest_path_, c.variant},
                   group_member());
    for (const std::string& line : c.lines) EXPECT_EQ(peer.read_line(), line) << c.variant;
    EXPECT_EQ(peer.wait(), 0) << c.variant;
    // Each refused copy and, for the orphan, its inherited connection closed.
    const int expected = c.refused + (std::string(c.variant) == "outlive" ? 1 : 0);
    ASSERT_TRUE(refused_.wait_for_count(refusals += expected)) << c.variant;
    std::lock_guard lock(mutex_);
    const auto copies = std::count_if(refusals_.begin(), refusals_.end(), [](const auto& line) {
      return line.find("forked without exec") != std::string::npos;
    });
    EXPECT_EQ(copies, copies_refused += c.refused) << c.variant;
  }
  std::lock_guard lock(mutex_);
  for (const auto& line : refusals_) {
    EXPECT_TRUE(line.find("forked without exec") != std::string::npos ||
                line.find("connection closed: peer exited") != std::string::npos)
        << line;
  }
}

// A peer whose code comes from a file that its user (or anyone but root) may change is not
// served, root's own peers included: every file-backed executable mapping is looked at.
TEST_F(TrustedPeerTest, APeerWithAUserWritableMappedLibraryIsRefused) {
  listen_for_helper(trusting_options(0660));
  auto library_copy = [&](const std::string& name, uid_t owner, mode_t mode) {
    const std::string path = folder_.path() + "/lib/" + name;
    fs::copy_file(VELK_IPC_TEST_HIDING_PRELOAD, path);
    EXPECT_EQ(chown(path.c_str(), owner, 0), 0);
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    return path;
  };
  const struct {
    const char* name;
    std::string library;
    testing::SpawnOptions spawn;
    const char* refusal;  // nullptr: served
  } cases[] = {
      {"root's library closed to others", library_copy("libroot.so", 0, 0755), group_member(),
       nullptr},
      {"the user's own library", library_copy("libuser.so", kNobody, 0755), group_member(),
       "which is not a root-owned file closed to others"},
      {"root's library others may write",
       library_copy("libopen.so", 0, 0757),
       {},
       "which is not a root-owned file closed to others"},
  };
  int refusals = 0, served = 0;
  for (const auto& c : cases) {
    Child peer;
    testing::spawn(
        &peer, {installed_, "client-with", c.library, socket_, manifest_path_, "1000", "unchecked"},
        c.spawn);
    std::string line = peer.read_line();
    int exit_code = peer.wait();
    std::string refusal = refusal_after(line, exit_code, &refusals);
    if (c.refusal == nullptr) {
      EXPECT_EQ(refusal, "") << c.name << ": " << line << " " << exit_code;
      EXPECT_EQ(served_.count(), ++served) << c.name;
    } else {
      EXPECT_NE(refusal.find(c.refusal), std::string::npos) << c.name << ": " << refusal;
      EXPECT_NE(refusal.find(c.library), std::string::npos) << c.name << ": " << refusal;
    }
  }
}

// A peer that made itself dumpable again (its user may trace it) is refused.
TEST_F(TrustedPeerTest, ADumpablePeerIsRefused) {
  listen_for_helper(trusting_options(0660));
  Child peer;
  testing::spawn(&peer,
                 {installed_, "client-dumpable", socket_, manifest_path_, "1000", "unchecked"},
                 group_member());
  std::string line = peer.read_line();
  int exit_code = peer.wait();
  int refusals = 0;
  std::string refusal = refusal_after(line, exit_code, &refusals);
  EXPECT_NE(refusal.find("peer is dumpable"), std::string::npos) << refusal;
  EXPECT_EQ(served_.count(), 0);
}

// What the window does first: after it, a process of the same user can neither copy its
// descriptors, nor trace it, nor read its memory. The same program without it can be (unless
// the kernel restricts tracing on its own, as Yama does).
TEST_F(TrustedPeerTest, TheHardenedProgramsOwnUserCannotCopyItsDescriptorsOrTraceIt) {
  std::ifstream yama("/proc/sys/kernel/yama/ptrace_scope");
  int yama_scope = 0;
  const bool tracing_restricted = yama && (yama >> yama_scope) && yama_scope != 0;
  const struct {
    const char* name;
    const char* mode;
    bool reachable;
  } cases[] = {
      {"hardened", "harden", false},
      {"not hardened", "plain", true},
  };
  for (const auto& c : cases) {
    if (c.reachable && tracing_restricted) continue;
    Child target;
    testing::SpawnOptions user;
    user.uid = kNobody;
    testing::spawn(&target, {without_capability_, "wait", manifest_path_, c.mode}, user);
    std::string ready = target.read_line();
    ASSERT_TRUE(ready.starts_with("ready ")) << c.name << ": " << ready;
    const int target_fd = std::stoi(ready.substr(6, ready.find(' ', 6) - 6));
    // The attacker: a process of the same user, trying each way in; the exit code has one
    // bit per way that worked.
    pid_t attacker = fork();
    if (attacker == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(64);
      int worked = 0;
      int pidfd = static_cast<int>(syscall(SYS_pidfd_open, target.pid, 0));
      if (pidfd >= 0 && syscall(SYS_pidfd_getfd, pidfd, target_fd, 0) >= 0) worked |= 1;
      if (ptrace(PTRACE_ATTACH, target.pid, nullptr, nullptr) == 0) {
        worked |= 2;
        ptrace(PTRACE_DETACH, target.pid, nullptr, nullptr);
      }
      // The start of its first mapping, where its map can be read; any address otherwise.
      uintptr_t address = 0x400000;
      std::ifstream maps("/proc/" + std::to_string(target.pid) + "/maps");
      std::string first;
      if (maps >> first) address = std::stoull(first.substr(0, first.find('-')), nullptr, 16);
      char byte = 0;
      iovec local{&byte, 1};
      iovec remote{reinterpret_cast<void*>(address), 1};
      if (process_vm_readv(target.pid, &local, 1, &remote, 1, 0) == 1) worked |= 4;
      _exit(worked);
    }
    int status = 0;
    ASSERT_EQ(waitpid(attacker, &status, 0), attacker);
    ASSERT_TRUE(WIFEXITED(status)) << c.name;
    EXPECT_EQ(WEXITSTATUS(status), c.reachable ? 7 : 0) << c.name;
  }
}

// The installed program started by a user runs in the loader's secure mode, which the root
// programs read from the kernel; once hardened, its own copy no longer says so, so that GLib
// still finds the user's session bus (it refuses one from the environment of a setuid
// program).
TEST_F(TrustedPeerTest, TheKernelKeepsTheSecureModeWhileTheProgramsOwnCopyIsCleared) {
  Child target;
  testing::spawn(&target, {installed_, "wait", manifest_path_, "harden"}, group_member());
  std::string ready = target.read_line();
  ASSERT_TRUE(ready.starts_with("ready ")) << ready;
  EXPECT_TRUE(ready.ends_with(" secure 0")) << ready;
  std::ifstream in("/proc/" + std::to_string(target.pid) + "/auxv", std::ios::binary);
  std::string auxv((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(identity::auxv_value(auxv, AT_SECURE), 1u);
}

TEST(PeerEnvironmentTest, LoaderVariablesAreFoundWhereverTheyStand) {
  using namespace std::string_literals;
  const struct {
    std::string environment;
    std::optional<std::string> found;
  } cases[] = {
      {""s, std::nullopt},
      {"PATH=/usr/bin\0HOME=/root\0"s, std::nullopt},
      {"LD_PRELOAD=/tmp/x.so\0"s, "LD_PRELOAD"},
      {"A=1\0LD_AUDIT=a.so"s, "LD_AUDIT"},  // last entry without its NUL
      {"A=1\0LD_LIBRARY_PATH=\0"s, "LD_LIBRARY_PATH"},
      {"XLD_PRELOAD=1\0LD_PRELOADX=1\0LD_PRELOAD\0"s, std::nullopt},  // other names
      {"A=LD_PRELOAD=1\0"s, std::nullopt},                            // in a value, not a name
      {"\0\0LD_PRELOAD=\0"s, "LD_PRELOAD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(identity::loader_variable_in_environment(c.environment), c.found)
        << c.environment.size();
  }
}

}  // namespace
}  // namespace velk::platform::ipc
