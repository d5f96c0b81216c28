// Peers in other processes: a small program of our own (testing/ipc_test_peer.cc), listed
// in the manifest as the inventory helper, and copies of it that must be refused.

#include <elf.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "platform/ipc/connection.h"
#include "platform/ipc/listener.h"
#include "platform/ipc/protocols.h"
#include "platform/ipc/testing/ipc_test_support.h"

namespace velk::platform::ipc {
namespace {

namespace fs = std::filesystem;
using testing::Child;
using testing::Events;

std::string pattern_bytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  return bytes;
}

class PeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manifest_.upsert(testing::record_for(VELK_IPC_TEST_PEER, "org.velk.inventory-helper"));
    manifest_path_ = testing::write_self_manifest(folder_.path(), &manifest_);
    resolver_ = std::make_shared<identity::CodeIdentityResolver>(
        identity::CodeIdentityOptions{manifest_path_, "/var/lib/dpkg/info"});
    socket_ = folder_.path() + "/helper.sock";
  }
  void TearDown() override {
    if (listener_) listener_->invalidate();
    std::lock_guard lock(mutex_);
    for (auto& connection : accepted_) connection->invalidate();
  }

  // A copy of the peer program with one byte of its marker text changed.
  std::string changed_copy(const std::string& folder, const std::string& name) {
    fs::create_directories(folder);
    std::ifstream in(VELK_IPC_TEST_PEER, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string marker = "VELK-PATCH-MARKER:0";
    size_t at = bytes.find(marker);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) bytes[at + marker.size() - 1] = '1';
    std::string path = folder + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  // Listens as the app does for the helper: only our inventory helper may come in.
  void listen_for_helper(ListenerOptions options = {},
                         const char* requirement = testing::kHelperRequirement) {
    options.resolver = resolver_;
    listener_ = Listener::create(socket_, options);
    ASSERT_TRUE(listener_->set_connection_code_signing_requirement(requirement));
    auto service = std::make_shared<ExportedObject>();
    service->on("collectInventory:reply:", [this](Invocation& call) {
      if (auto connection = Connection::current()) connection->mark_registered();
      served_.add();
      call.reply(Value::bytes(pattern_bytes(static_cast<size_t>(call.argument.integer))));
    });
    listener_->set_delegate([this, service](const std::shared_ptr<Connection>& connection) {
      delegated_.add();
      connection->set_exported_interface(inventory_helper_protocol());
      connection->set_exported_object(service);
      connection->resume();
      std::lock_guard lock(mutex_);
      if (keep_accepted_) accepted_.push_back(connection);
      return true;
    });
    listener_->set_refusal_handler([this](pid_t, uid_t, const std::string& reason) {
      std::lock_guard lock(mutex_);
      refusals_.push_back(reason);
      refused_.add();
    });
    std::string error;
    ASSERT_TRUE(listener_->resume(&error)) << error;
  }

  // `spawn_options` set: the client runs as given and leaves the listener (this test
  // program, which a user may not be able to open) unchecked; the tests of that check are
  // elsewhere.
  std::string run_client(const std::string& program, int* exit_code,
                         const std::optional<testing::SpawnOptions>& spawn_options = {}) {
    Child child;
    if (spawn_options) {
      testing::spawn(&child, {program, "client", socket_, manifest_path_, "1000", "unchecked"},
                     *spawn_options);
    } else {
      testing::spawn(&child, {program, "client", socket_, manifest_path_, "1000"});
    }
    std::string line = child.read_line();
    *exit_code = child.wait();
    return line;
  }

  testing::ScratchFolder folder_;
  identity::Manifest manifest_;
  std::string manifest_path_, socket_;
  std::shared_ptr<identity::CodeIdentityResolver> resolver_;
  std::shared_ptr<Listener> listener_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Connection>> accepted_;
  bool keep_accepted_ = true;  // false: held by the listener alone, as in our services
  std::vector<std::string> refusals_;
  Events served_, delegated_, refused_;
};

TEST_F(PeerTest, OurSignedHelperIsAccepted) {
  listen_for_helper();
  int exit_code = -1;
  EXPECT_EQ(run_client(VELK_IPC_TEST_PEER, &exit_code), "reply 1000");
  EXPECT_EQ(exit_code, 0);
  EXPECT_EQ(delegated_.count(), 1);
  EXPECT_EQ(served_.count(), 1);
  EXPECT_EQ(refused_.count(), 0);
  std::lock_guard lock(mutex_);
  ASSERT_EQ(accepted_.size(), 1u);
  auto identity = accepted_[0]->peer_identity();
  ASSERT_TRUE(identity && identity->info);
  EXPECT_EQ(identity->info->identifier, "org.velk.inventory-helper");
  EXPECT_EQ(identity->path, fs::canonical(VELK_IPC_TEST_PEER).string());
}

TEST_F(PeerTest, ChangedOrUnlistedProgramsAreRefusedBeforeTheServiceSeesThem) {
  listen_for_helper();
  const struct {
    const char* name;
    std::string program;
    identity::CodeStatus status;
    std::string client_saw;
  } cases[] = {
      // Our helper's name with one byte changed: its signature no longer holds.
      {"changed copy",
       changed_copy(folder_.path() + "/changed", fs::path(VELK_IPC_TEST_PEER).filename()),
       identity::kCodeStatusSignatureFailed,
       // It still claims our team, so it checked the listener and found our app.
       "error " + std::to_string(kErrorInterrupted) + " peer 0"},
      // A program the manifest does not know at all.
      {"unlisted program", changed_copy(folder_.path() + "/other", "some-other-program"),
       identity::kCodeStatusNotSigned,
       // Without a team it cannot check anyone; it tries anyway and is turned away.
       "error " + std::to_string(kErrorInterrupted)},
  };
  int expected_refusals = 0;
  for (const auto& c : cases) {
    int exit_code = -1;
    std::string line = run_client(c.program, &exit_code);
    EXPECT_EQ(line, c.client_saw) << c.name;
    EXPECT_EQ(exit_code, 3) << c.name;
    ASSERT_TRUE(refused_.wait_for_count(++expected_refusals)) << c.name;
    std::lock_guard lock(mutex_);
    EXPECT_NE(refusals_.back().find("status " + std::to_string(c.status)), std::string::npos)
        << c.name << ": " << refusals_.back();
  }
  EXPECT_EQ(delegated_.count(), 0);
  EXPECT_EQ(served_.count(), 0);
}

// A socket someone else bound and listened on, as systemd hands one over: the listener serves
// it under the same checks, leaves its mode alone, makes itself the process peers see, and
// leaves the file in place when it stops.
TEST_F(PeerTest, AnAdoptedSocketIsServedAndItsFileLeftInPlace) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socket_.data(), socket_.size());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(chmod(socket_.c_str(), 0640), 0);
  // Listened on by a process that is gone by the time a peer connects, as systemd is not the
  // program peers must find: their check of us fails unless the listener takes its place.
  pid_t binder = fork();
  if (binder == 0) _exit(listen(fd, 8) == 0 ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(binder, &status, 0), binder);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  ListenerOptions options;
  options.adopted_socket_fd = fd;
  listen_for_helper(options);
  int exit_code = -1;
  EXPECT_EQ(run_client(VELK_IPC_TEST_PEER, &exit_code), "reply 1000");
  EXPECT_EQ(exit_code, 0);
  EXPECT_EQ(served_.count(), 1);
  // The trust checks hold as on a socket of our own.
  EXPECT_EQ(
      run_client(changed_copy(folder_.path() + "/changed", fs::path(VELK_IPC_TEST_PEER).filename()),
                 &exit_code),
      "error " + std::to_string(kErrorInterrupted) + " peer 0");
  EXPECT_TRUE(refused_.wait_for_count(1));
  EXPECT_EQ(served_.count(), 1);

  struct stat st {};
  ASSERT_EQ(stat(socket_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  listener_->invalidate();
  listener_.reset();  // joins the accept thread, which would remove a file of its own
  ASSERT_EQ(lstat(socket_.c_str(), &st), 0) << "the adopted socket file was removed";
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
}

TEST_F(PeerTest, OnlyAListeningUnixStreamSocketIsAdopted) {
  auto bound_unix = [&](int type, const std::string& name) {
    int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = folder_.path() + "/" + name;
    std::memcpy(address.sun_path, path.data(), path.size());
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << name;
    return fd;
  };
  int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(tcp, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback), 0);
  EXPECT_EQ(listen(tcp, 8), 0);
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  const struct {
    const char* name;
    int fd;
  } cases[] = {
      {"bound, not listening", bound_unix(SOCK_STREAM, "idle.sock")},
      {"datagram", bound_unix(SOCK_DGRAM, "datagram.sock")},
      {"listening TCP", tcp},
      {"pipe", pipe_fds[0]},
  };
  for (const auto& c : cases) {
    ListenerOptions options;
    options.adopted_socket_fd = c.fd;
    auto listener = Listener::create(socket_, options);
    std::string error;
    EXPECT_FALSE(listener->resume(&error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
    listener.reset();
    // Refused, it is still the caller's.
    EXPECT_EQ(fcntl(c.fd, F_GETFD), FD_CLOEXEC) << c.name;
    close(c.fd);
  }
  close(pipe_fds[1]);
  struct stat st {};
  EXPECT_NE(lstat(socket_.c_str(), &st), 0) << "nothing was bound at the listener's own path";
}

// The app's side: connecting to a helper process, with the helper checked at connect.
class HelperServerTest : public PeerTest {
 protected:
  std::shared_ptr<Connection> connect_to_helper(Events* interrupted, Events* invalidated) {
    auto connection = Connection::connect_to(socket_, {resolver_});
    EXPECT_TRUE(connection->set_code_signing_requirement(testing::kHelperRequirement));
    connection->set_remote_object_interface(inventory_helper_protocol());
    connection->set_interruption_handler([interrupted] { interrupted->add(); });
    connection->set_invalidation_handler([invalidated] { invalidated->add(); });
    connection->resume();
    return connection;
  }
  struct Outcome {
    std::mutex mutex;
    int replies = 0;
    std::vector<int64_t> errors;
    std::string data;
    Events done;
  };
  static std::shared_ptr<Outcome> collect(const std::shared_ptr<Connection>& connection,
                                          int64_t kind) {
    auto outcome = std::make_shared<Outcome>();
    auto proxy = connection->remote_object_proxy_with_error_handler([outcome](const Error& e) {
      {
        std::lock_guard lock(outcome->mutex);
        outcome->errors.push_back(e.code);
      }
      outcome->done.add();
    });
    proxy.call("collectInventory:reply:", Value::int64(kind), [outcome](Value value) {
      {
        std::lock_guard lock(outcome->mutex);
        ++outcome->replies;
        outcome->data = std::move(value.data);
      }
      outcome->done.add();
    });
    return outcome;
  }
};

TEST_F(HelperServerTest, BigReplyArrivesAndKillingTheHelperGivesOneInterruption) {
  Child helper;
  testing::spawn(&helper, {VELK_IPC_TEST_PEER, "serve", socket_, manifest_path_});
  ASSERT_EQ(helper.read_line(), "ready");
  Events interrupted, invalidated;
  auto connection = connect_to_helper(&interrupted, &invalidated);

  const size_t size = (size_t{8} << 20) + 1;
  auto big = collect(connection, static_cast<int64_t>(size));
  ASSERT_TRUE(big->done.wait_for_count(1));
  EXPECT_EQ(big->replies, 1);
  EXPECT_TRUE(big->data == pattern_bytes(size));

  auto pending = collect(connection, -1);  // the helper holds this one
  auto second = collect(connection, -1);
  helper.kill_now();
  ASSERT_TRUE(interrupted.wait_for_count(1));
  ASSERT_TRUE(pending->done.wait_for_count(1));
  ASSERT_TRUE(second->done.wait_for_count(1));
  EXPECT_EQ(pending->errors, std::vector<int64_t>{kErrorInterrupted});
  EXPECT_EQ(second->errors, std::vector<int64_t>{kErrorInterrupted});
  EXPECT_EQ(invalidated.count(), 0);

  // Sends on an interrupted connection fail; closing it then gives one invalidation.
  auto late = collect(connection, 1);
  ASSERT_TRUE(late->done.wait_for_count(1));
  EXPECT_EQ(late->errors, std::vector<int64_t>{kErrorInterrupted});
  connection->invalidate();
  ASSERT_TRUE(invalidated.wait_for_count(1));
  EXPECT_EQ(interrupted.count(), 1);
  EXPECT_EQ(invalidated.count(), 1);
  EXPECT_EQ(pending->errors.size(), 1u);
}

TEST_F(HelperServerTest, ChangedHelperIsNeverSpokenTo) {
  // The changed helper still reads its team from the record its name claims, so it listens.
  std::string changed =
      changed_copy(folder_.path() + "/changed", fs::path(VELK_IPC_TEST_PEER).filename());
  Child helper;
  testing::spawn(&helper, {changed, "serve", socket_, manifest_path_});
  ASSERT_EQ(helper.read_line(), "ready");
  Events interrupted, invalidated;
  auto connection = connect_to_helper(&interrupted, &invalidated);
  auto outcome = collect(connection, 10);
  ASSERT_TRUE(outcome->done.wait_for_count(1));
  EXPECT_EQ(outcome->replies, 0);
  EXPECT_EQ(outcome->errors, std::vector<int64_t>{kErrorInvalid});
  ASSERT_TRUE(invalidated.wait_for_count(1));
  EXPECT_EQ(interrupted.count(), 0);
  auto identity = connection->peer_identity();
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->status, identity::kCodeStatusSignatureFailed);
}

TEST_F(PeerTest, UnprivilegedClientChecksAHelperRunningAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the two ends as different users";
  // The production shape: the app runs as a user, the helper as root, and the user may not
  // follow root's executable link. Everything the user needs is readable in a 0755 folder.
  constexpr uid_t kNobody = 65534;
  ASSERT_EQ(chmod(folder_.path().c_str(), 0755), 0);
  const std::string name = fs::path(VELK_IPC_TEST_PEER).filename();
  const std::string signed_copy = folder_.path() + "/signed/" + name;
  fs::create_directories(folder_.path() + "/signed");
  fs::copy_file(VELK_IPC_TEST_PEER, signed_copy);  // same bytes: same record
  const std::string changed = changed_copy(folder_.path() + "/changed", name);
  for (const auto& path : {signed_copy, changed}) {
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(fs::path(path).parent_path(),
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec);
  }
  const struct {
    const char* name;
    std::string server;
    std::string expected;
  } cases[] = {
      {"our helper", signed_copy, "reply 10"},
      {"changed helper", changed,
       "error " + std::to_string(kErrorInvalid) + " peer " +
           std::to_string(identity::kCodeStatusSignatureFailed)},
  };
  for (const auto& c : cases) {
    fs::remove(socket_);
    Child server;
    testing::spawn(&server,
                   {c.server, "serve", socket_, manifest_path_, "org.velk.inventory-helper"});
    ASSERT_EQ(server.read_line(), "ready") << c.name;
    Child client;
    testing::spawn(
        &client,
        {signed_copy, "client", socket_, manifest_path_, "10", "org.velk.inventory-helper"},
        kNobody);
    EXPECT_EQ(client.read_line(), c.expected) << c.name;
    client.wait();
  }
}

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
  const std::string self_ = fs::read_symlink("/proc/self/exe");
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
