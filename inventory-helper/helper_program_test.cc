// The helper program itself: it listens on the socket it is given and, being unsigned in a
// build tree (no manifest names it), turns every peer away before serving anything.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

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

}  // namespace
}  // namespace velk::inventory
