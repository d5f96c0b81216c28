// The readers behind the peer checks (a peer's memory map, loader vector and stat line) and
// the window's start-up hardening, in a child process so this one stays as it was.

#include "platform/identity/peer_trust.h"

#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/identity/peer_process.h"
#include "platform/identity/process_hardening.h"

namespace velk::platform::identity {
namespace {

using namespace std::string_literals;

TEST(PeerProcFiles, OnlyExecutableMappingsOfFilesAreListed) {
  const std::string maps =
      "55d0c8a00000-55d0c8a02000 r--p 00000000 fe:01 1835027                    /usr/bin/cat\n"
      "55d0c8a02000-55d0c8a07000 r-xp 00002000 fe:01 1835027                    /usr/bin/cat\n"
      "7f1c2e600000-7f1c2e626000 r-xp 00026000 103:02 42   /home/u/my lib.so (deleted)\n"
      "7f1c2e700000-7f1c2e701000 rwxp 00000000 00:00 0 \n"
      "7ffd1c9f0000-7ffd1c9f2000 r-xp 00000000 00:00 0                          [vdso]\n";
  auto mappings = executable_mappings_in_maps(maps);
  ASSERT_TRUE(mappings);
  ASSERT_EQ(mappings->size(), 2u);
  EXPECT_EQ((*mappings)[0].range, "55d0c8a02000-55d0c8a07000");
  EXPECT_EQ((*mappings)[0].device, makedev(0xfe, 0x01));
  EXPECT_EQ((*mappings)[0].inode, 1835027u);
  EXPECT_EQ((*mappings)[0].path, "/usr/bin/cat");
  EXPECT_EQ((*mappings)[1].device, makedev(0x103, 0x02));
  EXPECT_EQ((*mappings)[1].path, "/home/u/my lib.so (deleted)");
  // A line not in the kernel's form makes the whole map unusable: nothing is skipped.
  for (const char* broken : {"55d0c8a02000 r-xp 00002000 fe:01 1835027 /x\n",
                             "55d0c8a02000-55d0c8a07000 r-x 00002000 fe:01 1835027 /x\n",
                             "55d0c8a02000-55d0c8a07000 r-xp 00002000 fe01 1835027 /x\n",
                             "55d0c8a02000-55d0c8a07000 r-xp 00002000 fe:01 x /x\n"}) {
    EXPECT_FALSE(executable_mappings_in_maps(broken)) << broken;
  }
  EXPECT_EQ(executable_mappings_in_maps("")->size(), 0u);
}

TEST(PeerProcFiles, StartTimeIsReadPastAnyProgramName) {
  const struct {
    std::string stat;
    std::optional<uint64_t> start;
  } cases[] = {
      {"4242 (velk) S 1 4242 4242 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 123456 1000 10", 123456},
      // The name may hold spaces and parentheses; the last ')' ends it.
      {"4242 (a) b) S 1 4242 4242 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 987 1000 10", 987},
      {"4242 (velk) S 1 4242", std::nullopt},
      {"no parenthesis at all", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(start_time_in_stat(c.stat), c.start) << c.stat;
}

TEST(PeerProcFiles, LoaderVectorEntriesAreFoundUpToItsEnd) {
  auto vector_of = [](std::initializer_list<unsigned long> words) {
    std::string bytes(words.size() * sizeof(unsigned long), '\0');
    std::memcpy(bytes.data(), std::data(words), bytes.size());
    return bytes;
  };
  const std::string auxv = vector_of({AT_PAGESZ, 4096, AT_SECURE, 1, AT_NULL, 0, AT_UID, 7});
  EXPECT_EQ(auxv_value(auxv, AT_SECURE), 1u);
  EXPECT_EQ(auxv_value(auxv, AT_PAGESZ), 4096u);
  EXPECT_FALSE(auxv_value(auxv, AT_UID)) << "past AT_NULL";
  EXPECT_FALSE(auxv_value(auxv.substr(0, 20), AT_SECURE)) << "a pair cut short";
}

// The variables that load code are gone, the platform's name and a style's name stay, and
// the process is non-dumpable.
// Out of descriptors, the look for the process a peer may have been copied from cannot be
// made; that is a refusal, not a finding that no such process runs.
TEST(ForkedCopy, APeerIsRefusedWhenTheRunningProcessesCannotBeLookedThrough) {
  const PeerProcess self(getpid(), getuid(), getgid(), -1);
  const PeerImage image;
  ASSERT_EQ(forked_copy_refusal(self, image), std::nullopt);

  const int base = open("/dev/null", O_RDONLY);
  ASSERT_GE(base, 0);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  std::vector<int> filled;
  rlimit low = saved;
  low.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  for (int fd; (fd = dup(base)) >= 0;) filled.push_back(fd);
  const int dup_errno = errno;
  const std::optional<std::string> refusal = forked_copy_refusal(self, image);
  for (int fd : filled) close(fd);
  close(base);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_EQ(dup_errno, EMFILE);
  ASSERT_TRUE(refusal.has_value());
  EXPECT_NE(refusal->find("cannot look through the running processes"), std::string::npos)
      << *refusal;
}

// A process that runs the peer's executable and exits while it is looked at leaves a zombie
// until it is reaped, whose image can no longer be read: that is no original to refuse for.
TEST(ForkedCopy, AProcessThatEndedIsNoOriginalWhetherReapedOrNot) {
  const pid_t running = fork();
  ASSERT_GE(running, 0);
  if (running == 0) {
    pause();
    _exit(0);
  }
  const pid_t ended = fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) _exit(0);
  // Ended, not yet reaped: wait until the kernel shows it so, without reaping it.
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(ended), &info, WEXITED | WNOWAIT), 0);

  EXPECT_FALSE(process_has_ended(running));
  EXPECT_FALSE(process_has_ended(getpid()));
  EXPECT_TRUE(process_has_ended(ended));
  ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
  EXPECT_TRUE(process_has_ended(ended));

  kill(running, SIGKILL);
  ASSERT_EQ(waitpid(running, nullptr, 0), running);
  EXPECT_TRUE(process_has_ended(running));
}

TEST(ProcessHardening, TheWindowsStartUpClearsCodeLoadingVariablesAndClosesItself) {
  const struct {
    const char* name;
    const char* value;
    bool kept;
  } cases[] = {
      {"QT_PLUGIN_PATH", "/home/u/plugins", false},
      {"QT_QPA_PLATFORM_PLUGIN_PATH", "/home/u/platforms", false},
      {"QML_IMPORT_PATH", "/home/u/qml", false},
      {"QML2_IMPORT_PATH", "/home/u/qml", false},
      {"QT_QUICK_CONTROLS_STYLE_PATH", "/home/u/styles", false},
      {"LD_LIBRARY_PATH", "/home/u/lib", false},
      {"LIBGL_DRIVERS_PATH", "/home/u/dri", false},
      {"GIO_EXTRA_MODULES", "/home/u/gio", false},
      {"OPENSSL_CONF", "/home/u/openssl.cnf", false},
      {"QT_QUICK_CONTROLS_STYLE", "/home/u/MyStyle", false},
      {"QT_QPA_PLATFORM", "offscreen", true},
      {"HOME", "/home/u", true},
  };
  pid_t child = fork();
  if (child == 0) {
    for (const auto& c : cases) setenv(c.name, c.value, 1);
    HardeningOutcome outcome = harden_this_process();
    int failures = 0;
    for (const auto& c : cases) {
      const char* now = std::getenv(c.name);
      if (c.kept != (now != nullptr && std::strcmp(now, c.value) == 0)) ++failures;
    }
    if (outcome.cleared.size() != 10) ++failures;
    if (!outcome.non_dumpable || prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) failures += 16;
    const char* cache = std::getenv("QML_DISABLE_DISK_CACHE");
    if (cache == nullptr || std::strcmp(cache, "1") != 0) failures += 32;
    _exit(failures);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace velk::platform::identity
