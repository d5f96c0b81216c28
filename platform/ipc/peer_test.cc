// Peers in other processes: a small program of our own (testing/ipc_test_peer.cc), listed
// in the manifest as the inventory helper, and copies of it that must be refused.

#include <gtest/gtest.h>

#include "platform/ipc/testing/peer_test_fixture.h"

namespace velk::platform::ipc {
namespace {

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

}  // namespace
}  // namespace velk::platform::ipc
