// The helper program itself: it listens on the socket it is given and, being unsigned in a
// build tree (no manifest names it), turns every peer away before serving anything.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/identity/peer_trust.h"
#include "platform/ipc/connection.h"
#include "platform/ipc/protocols.h"
#include "platform/ipc/testing/ipc_test_support.h"

namespace velk::inventory {
namespace {

namespace ipc = platform::ipc;

TEST(HelperProgram, ListensAndRefusesPeersWithoutATeamIdentity) {
  ipc::testing::ScratchFolder folder;
  const std::string socket = folder.path() + "/run/inventory-helper.sock";
  ipc::testing::Child helper;
  ipc::testing::spawn(&helper, {VELK_INVENTORY_HELPER, "--socket=" + socket});
  ASSERT_GT(helper.pid, 0);
  struct stat st {};
  for (int i = 0; i < 400 && stat(socket.c_str(), &st) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));  // bounded wait for startup
  }
  ASSERT_EQ(stat(socket.c_str(), &st), 0) << "the helper never listened";
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // Root and the velk group may open it; without the group, root alone.
  if (auto group = platform::identity::velk_group_id()) {
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    EXPECT_EQ(st.st_gid, *group);
  } else {
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }

  auto connection = ipc::Connection::connect_to(socket);
  connection->set_remote_object_interface(ipc::inventory_helper_protocol());
  ipc::testing::Events errors, replies;
  connection->resume();
  auto proxy =
      connection->remote_object_proxy_with_error_handler([&](const ipc::Error&) { errors.add(); });
  proxy.call("collectInventory:reply:", ipc::Value::int64(2), [&](ipc::Value) { replies.add(); });
  EXPECT_TRUE(errors.wait_for_count(1));
  EXPECT_EQ(replies.count(), 0);
  connection->invalidate();
  kill(helper.pid, SIGTERM);
  helper.wait();
}

// Installed, systemd binds the socket and starts the helper on the first connection, handing
// the socket over as descriptor 3 with LISTEN_FDS=1 and LISTEN_PID set to the helper's pid.
TEST(HelperProgram, TakesOverTheSocketSystemdPassesItAndBindsNoneOfItsOwn) {
  ipc::testing::ScratchFolder folder;
  const std::string activated = folder.path() + "/activated.sock";
  const std::string own = folder.path() + "/own/inventory-helper.sock";
  int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listening, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, activated.data(), activated.size());
  ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listening, 8), 0);

  // Everything the child needs is made before fork: after it, only async-signal-safe calls.
  std::string program = VELK_INVENTORY_HELPER, socket_arg = "--socket=" + own;
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "LISTEN_", 7) != 0) environment.emplace_back(*entry);
  }
  environment.emplace_back("LISTEN_FDS=1");
  environment.emplace_back("LISTEN_PID=" + std::string(20, ' '));
  char* pid_digits = environment.back().data() + std::strlen("LISTEN_PID=");
  std::vector<char*> argv = {program.data(), socket_arg.data(), nullptr}, envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    char digits[20];
    int n = 0;
    for (pid_t self = getpid(); self > 0; self /= 10)
      digits[n++] = static_cast<char>('0' + self % 10);
    for (int i = 0; i < n; ++i) pid_digits[i] = digits[n - 1 - i];
    pid_digits[n] = '\0';
    if (listening == 3) {
      if (fcntl(3, F_SETFD, 0) != 0) _exit(126);
    } else if (dup2(listening, 3) != 3) {
      _exit(126);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  ipc::testing::Child helper;  // ends the helper however the test ends
  helper.pid = pid;
  // From here only the helper holds the socket: a connection is answered by it or by nobody.
  close(listening);

  // Unsigned in a build tree, it turns the test away, which it can do only by accepting.
  auto connection = ipc::Connection::connect_to(activated);
  connection->set_remote_object_interface(ipc::inventory_helper_protocol());
  ipc::testing::Events errors, replies;
  connection->resume();
  auto proxy =
      connection->remote_object_proxy_with_error_handler([&](const ipc::Error&) { errors.add(); });
  proxy.call("collectInventory:reply:", ipc::Value::int64(2), [&](ipc::Value) { replies.add(); });
  EXPECT_TRUE(errors.wait_for_count(1)) << "the helper never accepted on the inherited socket";
  EXPECT_EQ(replies.count(), 0);
  connection->invalidate();
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the helper exited";

  struct stat st {};
  EXPECT_NE(lstat(own.c_str(), &st), 0) << "the helper bound its own socket too";
  EXPECT_NE(lstat((folder.path() + "/own").c_str(), &st), 0) << "the helper made its own folder";
  ASSERT_EQ(lstat(activated.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  kill(helper.pid, SIGTERM);
  EXPECT_EQ(helper.wait(), 0);
  EXPECT_EQ(lstat(activated.c_str(), &st), 0) << "the socket systemd bound is systemd's to remove";
}

// Run on its own (not by systemd), the helper removes the socket it bound when it is stopped.
TEST(HelperProgram, RemovesItsOwnSocketWhenStopped) {
  ipc::testing::ScratchFolder folder;
  const std::string socket = folder.path() + "/run/inventory-helper.sock";
  for (int signal_number : {SIGTERM, SIGINT}) {
    ipc::testing::Child helper;
    ipc::testing::spawn(&helper, {VELK_INVENTORY_HELPER, "--socket=" + socket});
    struct stat st {};
    for (int i = 0; i < 400 && stat(socket.c_str(), &st) != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));  // bounded wait for startup
    }
    ASSERT_EQ(stat(socket.c_str(), &st), 0) << "the helper never listened";
    kill(helper.pid, signal_number);
    EXPECT_EQ(helper.wait(), 0) << signal_number;
    EXPECT_NE(lstat(socket.c_str(), &st), 0) << "the socket outlived the helper: " << signal_number;
  }
}

}  // namespace
}  // namespace velk::inventory
