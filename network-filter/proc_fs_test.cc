#include "network-filter/proc_fs.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace velk::network_filter {
namespace {

TEST(ProcFsTest, OwnProcess) {
  ProcFs proc;
  auto token = proc.TokenFor(getpid());
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(token->pid, static_cast<std::uint32_t>(getpid()));
  EXPECT_EQ(token->uid, getuid());
  EXPECT_GT(token->start_time, 0u);
  auto exe = proc.ExeIdentity(getpid());
  ASSERT_TRUE(exe.has_value());
  EXPECT_EQ(token->exe_device, exe->dev);
  EXPECT_EQ(token->exe_inode, exe->ino);
  auto path = proc.ExePath(getpid());
  ASSERT_TRUE(path.has_value());
  EXPECT_NE(path->find("velk_network_filter_test"), std::string::npos);
  EXPECT_EQ(proc.Name(getpid()), path->substr(path->rfind('/') + 1).substr(0, 15));
  EXPECT_FALSE(proc.TokenFor(0).has_value());
  EXPECT_FALSE(proc.TokenFor(-1).has_value());
}

}  // namespace
}  // namespace velk::network_filter
