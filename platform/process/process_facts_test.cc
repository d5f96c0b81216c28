/*
 * Checks the process readers in two ways. Real child processes are compared with system calls and
 * with ps, which shows that the code fits the running kernel. A temporary folder shaped like
 * /proc, passed as proc_root, supplies cases that are hard to provoke for real, such as a stat
 * line for the wrong pid or a token with a stale start time. Children are killed and reaped by
 * their owner, and the folder is removed after each test that uses it.
 */
#include "platform/process/process_facts.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

namespace velk::platform {
namespace {
namespace fs = std::filesystem;

// A child that sleeps until the test ends it.
class Child {
 public:
  // The argument makes sleep end by itself after 30 seconds, should the test die before its
  // destructor runs.
  explicit Child(const std::string& program) {
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("30"), nullptr};
    // posix_spawn returns an error number and leaves the pid unspecified on failure, so it is
    // reset to -1 for end() and the tests to recognize.
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~Child() { end(); }
  void end() {
    // Makes a second call harmless and guards kill: a pid of 0 would signal the test's own process
    // group, and -1 every process it may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    // Reaps the child. Until then a killed process remains as a zombie with its /proc folder, and
    // EndedProcessHasNoFacts could still find it.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// What ps(1) says about a process: an oracle that reads /proc on its own.
std::string ps(pid_t pid, const char* columns) {
  std::string command = "ps -o " + std::string(columns) + " -p " + std::to_string(pid);
  std::FILE* pipe = popen(command.c_str(), "r");
  std::string text;
  char buffer[256];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  pclose(pipe);
  return text;
}

TEST(ProcessFactsTest, OwnChildMatchesWhatProcSays) {
  Child child("/bin/sleep");
  ASSERT_GT(child.pid(), 0);
  // Wait until the child has exec'd: before that it is still a copy of this test. A loaded
  // machine (two cores running the whole suite) can take seconds to get there.
  std::optional<ProcessFacts> facts;
  // Up to 5000 tries with pauses of 2 ms, so at least ten seconds before giving up. Running out is
  // not an error here; the checks below then fail.
  for (int i = 0; i < 5'000; ++i) {
    facts = read_process_facts(child.pid());
    if (facts && facts->name == "sleep") break;
    usleep(2000);
  }
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->pid, child.pid());
  EXPECT_EQ(facts->ppid, getpid());
  EXPECT_EQ(facts->name, "sleep");
  // The kernel's link gives the resolved path, so /bin/sleep must be resolved as well where /bin
  // or the program is a symbolic link.
  EXPECT_EQ(facts->path, fs::canonical("/bin/sleep").string());
  EXPECT_EQ(facts->real_uid, getuid());
  EXPECT_EQ(facts->effective_uid, geteuid());
  EXPECT_EQ(facts->real_gid, getgid());
  EXPECT_EQ(facts->effective_gid, getegid());
  // The child was spawned without asking for a new session and so shares the test's.
  EXPECT_EQ(facts->session, getsid(0));

  // The empty heading after each "=" keeps ps from printing a heading line, so the stream starts
  // with the first value. The reads below follow the order of these columns.
  std::istringstream columns(ps(child.pid(), "ppid=,euid=,egid=,comm=,etimes="));
  int ppid = 0, euid = -1, egid = -1;
  long elapsed_seconds = -1;
  std::string comm;
  columns >> ppid >> euid >> egid >> comm >> elapsed_seconds;
  EXPECT_EQ(ppid, facts->ppid);
  EXPECT_EQ(static_cast<uint32_t>(euid), facts->effective_uid);
  EXPECT_EQ(static_cast<uint32_t>(egid), facts->effective_gid);
  EXPECT_EQ(comm, facts->name);
  // Read after ps has ended, so the time between the two adds to the difference that the 3000 ms
  // tolerance has to cover.
  const int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  // Boot time is whole seconds in /proc/stat, and ps rounds elapsed time down.
  EXPECT_NEAR(static_cast<double>(facts->start_time_unix_ms),
              static_cast<double>(now_ms - elapsed_seconds * 1000), 3000.0);
}

TEST(ProcessFactsTest, DeletedExecutableKeepsItsPath) {
  // A private copy, since the test removes the file; the pid in its name keeps concurrent runs
  // apart.
  fs::path copy = fs::temp_directory_path() / ("velk-facts-sleep-" + std::to_string(getpid()));
  fs::copy_file("/bin/sleep", copy, fs::copy_options::overwrite_existing);
  fs::permissions(copy, fs::perms::owner_all);
  Child child(copy.string());
  ASSERT_GT(child.pid(), 0);
  std::optional<ProcessFacts> facts;
  // Waits, for about a second, until the link names the copy, so that the removal below hits the
  // file of a running process.
  for (int i = 0; i < 500; ++i) {
    facts = read_process_facts(child.pid());
    if (facts && facts->path == copy.string()) break;
    usleep(2000);
  }
  fs::remove(copy);
  // Must be read again after the removal: the kernel's link now ends in " (deleted)", and the
  // expected path comes from cutting that off.
  facts = read_process_facts(child.pid());
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->path, copy.string());
}

TEST(ProcessFactsTest, EndedProcessHasNoFacts) {
  Child child("/bin/sleep");
  // Taken before end(), which sets the child's own pid to -1.
  const pid_t pid = child.pid();
  child.end();
  EXPECT_EQ(read_process_facts(pid), std::nullopt);
  EXPECT_EQ(read_process_facts(0), std::nullopt);
  EXPECT_EQ(read_process_facts(-5), std::nullopt);
}

// Builds a small /proc of plain files. The root's stat file supplies the boot time, and add()
// makes one process folder in which the stat text and the link vary while the user, group and
// login ids are fixed.
class FakeProcTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("velk-fake-proc-" + std::to_string(getpid()));
    // Clears what an earlier run with the same pid may have left behind.
    fs::remove_all(root_);
    fs::create_directories(root_);
    std::ofstream(root_ / "stat") << "cpu 1 2 3\nbtime 1700000000\n";
  }
  void TearDown() override { fs::remove_all(root_); }
  void add(int pid, const std::string& stat, const std::string& exe_link) {
    fs::path dir = root_ / std::to_string(pid);
    fs::create_directories(dir);
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // test reads it.
    std::ofstream(dir / "stat") << stat;
    std::ofstream(dir / "status") << "Name:\tx\nUid:\t501\t501\t501\t501\nGid:\t20\t20\t20\t20\n";
    std::ofstream(dir / "loginuid") << "501";
    // Only the link's text is set; its target need not exist. An empty exe_link leaves the entry
    // out.
    if (!exe_link.empty()) fs::create_symlink(exe_link, dir / "exe");
  }
  fs::path root_;
};

TEST_F(FakeProcTest, ReadsFixtureFolders) {
  // The start time, 250, is field 22 of this line. The name holds parentheses, and the link has
  // the ending that must not reach facts.path.
  add(42, "42 (tool (beta)) S 1 42 42 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 250 0 0 0 0 0 0 0 0 0 0\n",
      "/opt/tool (deleted)");
  auto facts = read_process_facts(42, root_);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->name, "tool (beta)");
  EXPECT_EQ(facts->path, "/opt/tool");
  EXPECT_EQ(facts->audit_uid, 501u);
  EXPECT_EQ(facts->real_uid, 501u);
  EXPECT_EQ(facts->start_time_ticks, 250u);
  // With 100 ticks per second this is 1700000000000 + 2500. The real rate is asked for, so the
  // test also holds on systems with another one.
  EXPECT_EQ(facts->start_time_unix_ms, 1'700'000'000'000 + 250 * 1000 / sysconf(_SC_CLK_TCK));
}

TEST_F(FakeProcTest, MismatchedOrBrokenFilesGiveNothing) {
  // Complete and well formed, with a good status file beside it, so the pid comparison alone turns
  // it away.
  add(43, "44 (other) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 250 0 0 0 0 0 0 0 0 0 0\n", "");
  add(45, "garbage", "");
  EXPECT_EQ(read_process_facts(43, root_), std::nullopt);
  EXPECT_EQ(read_process_facts(45, root_), std::nullopt);
  EXPECT_EQ(read_process_facts(46, root_), std::nullopt);
}

TEST_F(FakeProcTest, ListsOnlyNumericFolders) {
  // Empty stat files are enough, because the listing does not open them.
  add(7, "", "");
  add(12, "", "");
  fs::create_directories(root_ / "self");
  fs::create_directories(root_ / "0");
  fs::create_directories(root_ / "12a");
  EXPECT_EQ(list_process_ids(root_), (std::vector<int32_t>{7, 12}));
  // Without an error pointer a missing folder looks the same as an empty one.
  EXPECT_TRUE(list_process_ids(root_ / "missing").empty());
  // Asked, it says whether the table was read whole: an empty table is not an unreadable one.
  std::error_code error = std::make_error_code(std::errc::io_error);
  // `error` starts out set, so finding it false afterwards proves that success clears it.
  EXPECT_EQ(list_process_ids(root_, &error), (std::vector<int32_t>{7, 12}));
  EXPECT_FALSE(error);
  fs::create_directories(root_ / "empty");
  EXPECT_TRUE(list_process_ids(root_ / "empty", &error).empty());
  EXPECT_FALSE(error);
  EXPECT_TRUE(list_process_ids(root_ / "missing", &error).empty());
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

// The executable link, start time and token check of one fixture process, and what each gives
// for a removed executable, a process that is gone and an id that cannot name one.
TEST_F(FakeProcTest, ExecutableLinkStartTimeAndTokenCheck) {
  const fs::path program = root_ / "program";
  std::ofstream(program) << "#!/bin/sh\n";
  const std::string stat_of_300 =
      " (tool) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 300 0 0 0 0 0 0 0 0 0 0\n";
  // The two folders differ in their links. That of 50 has a readable text but leads to no file, so
  // its link and start time can be read while a token check fails. That of 51 leads to a real file
  // whose device and inode can be compared.
  add(50, "50" + stat_of_300, "/opt/tool (deleted)");
  add(51, "51" + stat_of_300, program.string());
  const ExeKey exe = *exe_key_of(program.string());

  const struct {
    int32_t pid;
    std::optional<std::string> link;
    std::optional<uint64_t> start;
  } reads[] = {
      {50, "/opt/tool (deleted)", 300}, {51, program.string(), 300},
      {52, std::nullopt, std::nullopt},  // gone
      {0, std::nullopt, std::nullopt},  {-1, std::nullopt, std::nullopt},
  };
  for (const auto& c : reads) {
    EXPECT_EQ(read_executable_link(c.pid, root_), c.link) << c.pid;
    EXPECT_EQ(read_start_time(c.pid, root_), c.start) << c.pid;
  }

  // The token's values are pid, user id, start time, device and inode. The first entry matches
  // process 51, and those after it mostly change one value, so a wrong answer points at the
  // comparison concerned. 0x80000033 has 51 in its low 31 bits: a conversion that dropped the top
  // bit would wrongly find the live process.
  const struct {
    const char* what;
    ProcessToken token;
    bool names;
  } tokens[] = {
      {"the same instance", {51, 501, 300, exe.dev, exe.ino}, true},
      {"another user id alone changes nothing", {51, 0, 300, exe.dev, exe.ino}, true},
      {"a reused pid starts later", {51, 501, 299, exe.dev, exe.ino}, false},
      {"an exec since runs another file", {51, 501, 300, exe.dev, exe.ino + 1}, false},
      {"an executable that cannot be read", {50, 501, 300, exe.dev, exe.ino}, false},
      {"a process that is gone", {52, 501, 300, exe.dev, exe.ino}, false},
      {"no process id", {0, 501, 300, exe.dev, exe.ino}, false},
      {"an id past the largest pid", {0x80000033u, 501, 300, exe.dev, exe.ino}, false},
  };
  for (const auto& c : tokens) {
    EXPECT_EQ(token_names_running_process(c.token, root_), c.names) << c.what;
  }
}

TEST(ExecutableLinkTest, OwnLinkIsThisProgramAndRemovedFilesAreTold) {
  EXPECT_EQ(read_own_executable_link(), read_executable_link(getpid()));
  EXPECT_EQ(executable_link_of(42), "/proc/42/exe");
  // The ending counts only at the very end and with its leading blank, so "/usr/bin/x(deleted)" is
  // an ordinary name. The ending on its own counts too.
  const struct {
    std::string_view link;
    bool removed;
  } cases[] = {
      {"/usr/bin/x (deleted)", true}, {" (deleted)", true},           {"/usr/bin/x", false},
      {"/a (deleted) b", false},      {"/usr/bin/x(deleted)", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(names_removed_file(c.link), c.removed) << c.link;
}

TEST(ListProcessIdsTest, RealProcHoldsThisProcess) {
  auto pids = list_process_ids();
  // binary_search needs ascending ids, so this relies on the sorting in list_process_ids as well
  // as on the pid being listed.
  EXPECT_TRUE(std::binary_search(pids.begin(), pids.end(), getpid()));
}

TEST(WithoutDeletedSuffixTest, Table) {
  EXPECT_EQ(without_deleted_suffix("/usr/bin/x (deleted)"), "/usr/bin/x");
  EXPECT_EQ(without_deleted_suffix("/usr/bin/x"), "/usr/bin/x");
  // A text that is nothing but the ending becomes empty.
  EXPECT_EQ(without_deleted_suffix(" (deleted)"), "");
  EXPECT_EQ(without_deleted_suffix("/a (deleted) b"), "/a (deleted) b");
}

}  // namespace
}  // namespace velk::platform
