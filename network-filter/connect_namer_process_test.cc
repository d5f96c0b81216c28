// The filter's naming of connects, on real processes: a copy of the shell stands in for a
// program that forks workers without exec, and each connect is given to the namer as the
// kernel hook captures it (id, start time, user, executable, kernel name).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "network-filter/connect_namer.h"
#include "network-filter/live_filter_test_fixture.h"
#include "network-filter/test_support.h"
#include "platform/process/process_facts.h"
#include "platform/process/process_token.h"

namespace velk::network_filter {
namespace {

using testing::TempFolder;

constexpr char kShell[] = "/bin/dash";

// A copy of the shell running from `program`, reading one command line at a time from its
// input and answering on its output. `prepare` runs in the new process before it starts
// `program` (to enter a namespace, say); a false result ends it.
class Shell {
 public:
  explicit Shell(const std::filesystem::path& program, const std::function<bool()>& prepare = {}) {
    int in[2];
    int out[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      if (prepare && !prepare()) _exit(126);
      execl(program.c_str(), "tool", "-s", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
    // Answered once the program runs: no connect is read while it is still this test's fork.
    started_ = Ask("echo $$") == std::to_string(pid_);
  }
  ~Shell() {
    close(in_);
    int status = 0;
    waitpid(pid_, &status, 0);
    close(out_);
  }
  pid_t pid() const { return pid_; }
  bool started() const { return started_; }

  // Runs `command` and gives the first line it prints ("" when the shell ended).
  std::string Ask(const std::string& command) {
    const std::string line = command + "\n";
    EXPECT_EQ(write(in_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    std::string answer;
    char c = 0;
    while (read(out_, &c, 1) == 1 && c != '\n') answer.push_back(c);
    return answer;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  bool started_ = false;
};

// A worker the shell forks, without exec, that blocks until released: it reads from a FIFO.
class Worker {
 public:
  Worker(Shell& shell, const std::filesystem::path& fifo) : shell_(shell), fifo_(fifo) {
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    pid_ = std::stoi(shell.Ask("read x < '" + fifo.string() + "' & echo $!"));
  }
  ~Worker() {
    if (pid_ > 0) End();
  }
  pid_t pid() const { return pid_; }
  // Lets it end and waits until the shell has reaped it: nothing is left of it in /proc.
  void End() {
    const int fd = open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) close(fd);
    EXPECT_EQ(shell_.Ask("wait " + std::to_string(pid_) + "; echo ended"), "ended");
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid_)));
    pid_ = -1;
  }

 private:
  Shell& shell_;
  std::filesystem::path fifo_;
  pid_t pid_ = -1;
};

// The connect of `pid` as the kernel hook reports it, read while the process runs.
RawConnect HookSaw(pid_t pid) {
  RawConnect raw;
  raw.tgid = static_cast<std::uint32_t>(pid);
  const std::string folder = "/proc/" + std::to_string(pid);
  struct stat st {};
  EXPECT_EQ(stat((folder + "/exe").c_str(), &st), 0) << pid;
  raw.exe = ExeKey::of(st);
  raw.start_time = platform::read_start_time(pid).value_or(0);
  EXPECT_NE(raw.start_time, 0u) << pid;
  EXPECT_EQ(stat(folder.c_str(), &st), 0);
  raw.uid = st.st_uid;
  raw.comm = ProcFs().Name(pid).value_or("");
  return raw;
}

// Named verified under `path`, by the namer and by the resolver for the token it gave.
void ExpectNamed(const NamedConnect& named, SourceProcessResolver& resolver,
                 const std::string& path, const std::string& what) {
  ASSERT_FALSE(named.token.empty()) << what;
  ASSERT_TRUE(named.process) << what;
  EXPECT_EQ(named.process->path.signed_path, path) << what;
  EXPECT_EQ(named.process->process_name, "tool") << what;
  const auto identity = resolver.ProcessForToken(named.token).CapturedIdentity();
  EXPECT_EQ(identity.executable_path(), path) << what;
  EXPECT_TRUE(identity.identified_by_audit_token()) << what;
}

// A new file put in place of `path` as a package upgrade does: written beside it, renamed
// over it.
void RenameOver(const std::filesystem::path& path) {
  const std::filesystem::path next = path.string() + ".new";
  CopyProgram(kShell, next);
  std::filesystem::rename(next, path);
}

// A package upgrade renames a new file over a program while it runs. The program, a worker it
// forks afterwards and a worker gone before its report still run the file they were started
// from, and are named under its path, verified, as before the upgrade.
TEST(ConnectNamerProcessTest, AProgramRenamedOverWhileItRunsKeepsNamingItsProcesses) {
  TempFolder folder;
  const std::filesystem::path program = folder.path() / "tool";
  CopyProgram(kShell, program);
  Shell shell(program);
  ASSERT_TRUE(shell.started());
  ProcFs proc;
  SourceProcessResolver resolver(proc, std::nullopt);
  ConnectNamer namer(proc, resolver);
  ExpectNamed(namer.Name(HookSaw(shell.pid())), resolver, program, "before the upgrade");

  RenameOver(program);
  Worker running(shell, folder.path() / "running");
  Worker gone(shell, folder.path() / "gone");
  const RawConnect gone_connect = HookSaw(gone.pid());
  gone.End();
  const struct {
    const char* name;
    RawConnect raw;
  } cases[] = {
      {"the program itself", HookSaw(shell.pid())},
      {"a worker forked after the upgrade", HookSaw(running.pid())},
      {"a worker gone before its report", gone_connect},
  };
  for (const auto& c : cases) ExpectNamed(namer.Name(c.raw), resolver, program, c.name);
}

// The resolver forgets every token once it holds 4,096. A program renamed over while it runs
// is still named under its path when it connects after that, with or without the hook's
// capture, and the resolver itself names the process afresh under that path: the kernel's
// name of a running file with no name left is where it was last linked.
TEST(ConnectNamerProcessTest, AProgramRenamedOverIsNamedAfterTheResolverForgotIt) {
  TempFolder folder;
  const std::filesystem::path program = folder.path() / "tool";
  CopyProgram(kShell, program);
  Shell shell(program);
  ASSERT_TRUE(shell.started());
  ProcFs proc;
  SourceProcessResolver resolver(proc, std::nullopt);
  ConnectNamer namer(proc, resolver);
  const RawConnect hooked = HookSaw(shell.pid());
  const NamedConnect first = namer.Name(hooked);
  ExpectNamed(first, resolver, program, "before the upgrade");
  RenameOver(program);
  for (std::uint32_t i = 0; i <= SourceProcessResolver::kCacheLimit; ++i) {
    resolver.Remember(
        platform::encode_process_token(platform::ProcessToken{1'000'000 + i, 0, 1, 1, 1}),
        ResolvedProcess{});
  }
  ASSERT_LT(resolver.CacheSize(), SourceProcessResolver::kCacheLimit);
  const ResolvedProcess afresh = resolver.ProcessForToken(first.token);
  EXPECT_EQ(afresh.path.signed_path, program) << "resolved again, now that its file has no name";
  EXPECT_EQ(afresh.path.by_process_id, std::nullopt);

  RawConnect unhooked = hooked;  // as read from the socket tables: no capture of the caller
  unhooked.start_time = 0;
  unhooked.comm.clear();
  ExpectNamed(namer.Name(hooked), resolver, program, "a connect the hook captured");
  ExpectNamed(namer.Name(unhooked), resolver, program, "a connect without the hook's capture");
}

// A program seen only in another mount namespace (a container, a sandbox, a FUSE mount of one
// user): its path does not lead to its file from the filter's namespace, yet the file it runs
// is reached through the process. Its workers, short-lived ones gone before their reports
// too, are named after it, verified, under the path it runs as.
TEST(ConnectNamerProcessTest, AProgramInAnotherMountNamespaceNamesItsWorkers) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a mount namespace";
  TempFolder folder;
  const std::filesystem::path mount_point = folder.path() / "private";
  std::filesystem::create_directories(mount_point);
  const std::filesystem::path program = mount_point / "tool";
  Shell shell(program, [&] {
    // Only this process's namespace sees the file system that holds the program.
    std::error_code error;
    return unshare(CLONE_NEWNS) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=4m") == 0 &&
           std::filesystem::copy_file(kShell, program, error) && chmod(program.c_str(), 0700) == 0;
  });
  ASSERT_TRUE(shell.started()) << "the shell did not start in a namespace of its own";
  ASSERT_FALSE(std::filesystem::exists(program)) << "seen from this namespace";
  ProcFs proc;
  SourceProcessResolver resolver(proc, std::nullopt);
  ConnectNamer namer(proc, resolver);
  ExpectNamed(namer.Name(HookSaw(shell.pid())), resolver, program, "the program");

  Worker running(shell, folder.path() / "running");
  ExpectNamed(namer.Name(HookSaw(running.pid())), resolver, program, "a running worker");
  constexpr int kShortLived = 20;
  int named = 0;
  for (int i = 0; i < kShortLived; ++i) {
    Worker worker(shell, folder.path() / ("worker-" + std::to_string(i)));
    const RawConnect raw = HookSaw(worker.pid());
    worker.End();
    const NamedConnect connect = namer.Name(raw);
    if (connect.process && connect.process->path.signed_path == program.string()) ++named;
  }
  EXPECT_EQ(named, kShortLived) << "short-lived workers named after the program";
}

// A file system hands a deleted file's inode number to the next new file. Once the program
// named before has ended and its file is deleted, a new program whose file took that inode is
// named as itself, and so are the workers it forks, also one gone before its report.
TEST(ConnectNamerProcessTest, AFileThatTookAnEndedProgramsInodeIsNamedAsItself) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a file system";
  TempFolder folder;
  SmallExt4 disk(folder.path());
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a loop ext4 file system here";
  const std::filesystem::path first = disk.path() / "first";
  const std::filesystem::path second = disk.path() / "tool";
  ProcFs proc;
  SourceProcessResolver resolver(proc, std::nullopt);
  ConnectNamer namer(proc, resolver);
  CopyProgram(kShell, first);
  {
    Shell shell(first);
    ASSERT_TRUE(shell.started());
    const NamedConnect named = namer.Name(HookSaw(shell.pid()));
    ASSERT_TRUE(named.process);
    EXPECT_EQ(named.process->path.signed_path, first);
  }
  const std::uint64_t inode = InodeOf(first);
  std::filesystem::remove(first);
  CopyProgram("/bin/bash", second);
  ASSERT_EQ(InodeOf(second), inode) << "the file system gave the new file another inode";

  Shell shell(second);
  ASSERT_TRUE(shell.started());
  Worker running(shell, folder.path() / "running");
  Worker gone(shell, folder.path() / "gone");
  const RawConnect gone_connect = HookSaw(gone.pid());
  gone.End();
  const struct {
    const char* name;
    RawConnect raw;
    bool read_running;  // false: gone, and nothing running vouched for the new file yet
  } cases[] = {
      {"a worker gone before its report, before any other", gone_connect, false},
      {"the new program", HookSaw(shell.pid()), true},
      {"a worker of it", HookSaw(running.pid()), true},
  };
  for (const auto& c : cases) {
    const NamedConnect named = namer.Name(c.raw);
    EXPECT_EQ(named.process.has_value(), c.read_running) << c.name;
    if (!named.process) continue;
    EXPECT_EQ(named.process->path.signed_path, second) << c.name;
    EXPECT_EQ(resolver.ProcessForToken(named.token).path.signed_path, second) << c.name;
  }
  // Now known from a running process of its own: its workers gone before their reports are
  // named after it.
  Worker later(shell, folder.path() / "later");
  const RawConnect later_connect = HookSaw(later.pid());
  later.End();
  const NamedConnect named = namer.Name(later_connect);
  ASSERT_TRUE(named.process);
  EXPECT_EQ(named.process->path.signed_path, second);
}

}  // namespace
}  // namespace velk::network_filter
