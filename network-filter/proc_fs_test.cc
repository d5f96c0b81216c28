#include "network-filter/proc_fs.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <unordered_set>
#include <vector>

#include "network-filter/test_support.h"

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

// What every process runs, from a process table laid out as /proc is: a process gone (its exe
// link leads nowhere) and entries that are no process are passed over; a table that cannot be
// read for want of descriptors gives nothing, never an empty set ("nothing runs it").
TEST(ProcFsTest, RunningExecutablesKnowsWhenItCannotLook) {
  testing::TempFolder folder;
  const std::filesystem::path root = folder.path() / "proc";
  const std::filesystem::path program = folder.path() / "program";
  { std::ofstream(program) << "x"; }
  std::filesystem::create_directories(root / "12");
  std::filesystem::create_symlink(program, root / "12" / "exe");
  std::filesystem::create_directories(root / "13");
  std::filesystem::create_symlink(folder.path() / "gone", root / "13" / "exe");
  std::filesystem::create_directories(root / "self");
  std::filesystem::create_symlink(program, root / "self" / "exe");
  const ProcFs proc(root.string());

  struct stat st {};
  ASSERT_EQ(stat(program.c_str(), &st), 0);
  const auto running = proc.RunningExecutables();
  ASSERT_TRUE(running.has_value());
  EXPECT_EQ(*running, (std::unordered_set<ExeKey, ExeKeyHash>{ExeKey::of(st)}));

  EXPECT_FALSE(ProcFs((folder.path() / "missing").string()).RunningExecutables().has_value());

  // Out of descriptors: the listing cannot even be opened.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 256);  // a small table to fill
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> filler;
  for (int fd; (fd = dup(0)) >= 0;) filler.push_back(fd);  // fill what the limit allows
  const auto starved = proc.RunningExecutables();
  for (int fd : filler) close(fd);
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_FALSE(starved.has_value()) << "an unreadable table was taken for an empty one";
}

}  // namespace
}  // namespace velk::network_filter
