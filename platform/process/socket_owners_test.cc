// Socket owners and executable keys on a /proc tree of links laid out as the kernel does, and
// on this process.

#include "platform/process/socket_owners.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/process/exe_key.h"
#include "platform/process/process_facts.h"

namespace velk::platform {
namespace {
namespace fs = std::filesystem;

class SocketOwnersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "velk-owners-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }
  // /proc/<pid>/fd/<fd> → `target`, a link as the kernel shows a descriptor.
  void descriptor(const std::string& pid, int fd, const std::string& target) {
    fs::create_directories(root_ / pid / "fd");
    fs::create_symlink(target, root_ / pid / "fd" / std::to_string(fd));
  }
  fs::path root_;
};

TEST_F(SocketOwnersTest, TheLowestHolderOfEachSocket) {
  descriptor("40", 3, "socket:[77]");  // a child holding its parent's socket
  descriptor("12", 4, "socket:[77]");
  descriptor("12", 5, "pipe:[3]");
  descriptor("12", 6, "/dev/null");
  descriptor("300", 0, "socket:[88]");
  descriptor("300", 1, "socket:[" + std::string(80, '9') + "]");  // longer than any inode
  descriptor("self", 7, "socket:[99]");                           // not a process id
  fs::create_directories(root_ / "41");                           // no fd folder to read

  const auto owners = socket_owners(root_);
  EXPECT_EQ(owners.size(), 2u);
  EXPECT_EQ(owners.at(77), 12);
  EXPECT_EQ(owners.at(88), 300);
}

TEST_F(SocketOwnersTest, ThisProcessHoldsItsSocket) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  struct stat st {};
  ASSERT_EQ(fstat(fds[0], &st), 0);
  bool seen = false;
  for_each_socket_inode("/proc", getpid(), [&](uint64_t inode) { seen |= inode == st.st_ino; });
  EXPECT_TRUE(seen);
  close(fds[0]);
  close(fds[1]);
}

TEST(ExeKeyTest, KeysOfFilesAndTheKernelsDeviceNumbers) {
  struct stat st {};
  ASSERT_EQ(stat(kOwnExecutableLink, &st), 0);
  EXPECT_EQ(exe_key_of(kOwnExecutableLink), ExeKey::of(st));
  EXPECT_FALSE(exe_key_of("/nonexistent/velk").has_value());

  struct Case {
    unsigned major, minor;
    std::uint64_t kernel;
  };
  const Case cases[] = {
      {8, 1, (8u << 20) | 1},
      {259, 3, (259u << 20) | 3},
      {0, 0x12345, 0x12345},  // a large minor keeps its 20 bits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kernel_device(makedev(c.major, c.minor)), c.kernel) << c.major << ":" << c.minor;
  }
}

}  // namespace
}  // namespace velk::platform
