// The filter program run on its own (not by systemd): stopped, it leaves no socket behind.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/ipc/testing/ipc_test_support.h"

namespace velk::network_filter {
namespace {

namespace ipc = platform::ipc;

TEST(FilterProgram, RemovesItsSocketWhenStopped) {
  if (geteuid() != 0) GTEST_SKIP() << "the filter runs only as root";
  ipc::testing::ScratchFolder folder;
  const std::string socket = folder.path() + "/run/network-filter.sock";
  for (int signal_number : {SIGTERM, SIGINT}) {
    ipc::testing::Child filter;
    // Without the kernel hooks: this is about the socket, not about refusing connections.
    ipc::testing::spawn(&filter,
                        {VELK_NETWORK_FILTER, "--no-bpf", "--state-dir=" + folder.path() + "/state",
                         "--socket=" + socket, "--app=/nonexistent/bin/velk"});
    struct stat st {};
    for (int i = 0; i < 400 && stat(socket.c_str(), &st) != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));  // bounded wait for startup
    }
    ASSERT_EQ(stat(socket.c_str(), &st), 0) << "the filter never listened";
    kill(filter.pid, signal_number);
    EXPECT_EQ(filter.wait(), 0) << signal_number;
    EXPECT_NE(lstat(socket.c_str(), &st), 0) << "the socket outlived the filter: " << signal_number;
  }
}

}  // namespace
}  // namespace velk::network_filter
