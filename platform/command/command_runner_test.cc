/*
 * Runs real system tools through run_command and checks the result, the time taken and whether the
 * processes are gone afterwards. The fixture gives each test a scratch directory, where scripts
 * that must be cut off write their shell's pid before they block. Once the call has returned, the
 * test reads that pid and looks it up in /proc. Long sleeps in the scripts make a missed kill show
 * up as a broken time bound.
 */
#include "platform/command/command_runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace velk::platform {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// The script travels as one argument after -c, so only this shell interprets it. The default limit
// is 4 << 20 = 4,194,304 bytes, far above what the scripts relying on it print.
std::optional<CommandResult> sh(const std::string& script, double timeout = 10,
                                uint64_t limit = 4 << 20) {
  return run_command("/bin/sh", {"-c", script}, timeout, limit);
}

// True when `pid` names no live process (absent or a zombie nobody reaped yet).
bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name stands in parentheses and may itself contain a closing one, so the last is
  // taken. In "12 (a) b) Z 1" it is at index 8, and the state letter Z at index 10.
  size_t paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() &&
         (text[paren + 2] == 'Z' || text[paren + 2] == 'X');
}

bool eventually_gone(pid_t pid) {
  // Checks up to 200 times, 10 ms apart, so about 2 s at most. This is for processes that are not
  // our children: SIGKILL takes effect a little later, and someone else reaps them.
  for (int i = 0; i < 200 && !process_gone(pid); ++i) usleep(10'000);
  return process_gone(pid);
}

class CommandRunnerTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep test processes running side by side out of each other's
    // files.
    dir_ = std::filesystem::temp_directory_path() /
           ("velk-runner-" + std::to_string(getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  pid_t read_pid(const std::string& name) {
    std::ifstream in(dir_ / name);
    // Stays 0 when the file is absent or does not start with a number.
    pid_t pid = 0;
    in >> pid;
    return pid;
  }
  std::filesystem::path dir_;
};

TEST_F(CommandRunnerTest, ResultsTable) {
  struct Case {
    const char* name;
    std::string script;
    std::optional<CommandResult> result;
  };
  // The shell's printf turns \377 and \300 into the raw bytes 0xFF and 0xC0, each of which comes
  // back as one U+FFFD. $$ is the shell's own pid, so the kill cases end the direct child by a
  // signal, and output it had already printed is dropped.
  const Case cases[] = {
      {"exit 0 with output", "printf 'hello\\n'", CommandResult{"hello\n", 0}},
      {"exit 1 keeps the message", "echo 'no such thing'; exit 1",
       CommandResult{"no such thing\n", 1}},
      {"standard error only", "echo oops >&2; exit 3", CommandResult{"oops\n", 3}},
      {"streams interleaved in order", "echo a; echo b >&2; echo c", CommandResult{"a\nb\nc\n", 0}},
      {"standard input is the null device", "cat; echo end", CommandResult{"end\n", 0}},
      {"invalid UTF-8 repaired", "printf '\\377ok\\300'",
       CommandResult{"\xEF\xBF\xBDok\xEF\xBF\xBD", 0}},
      {"crash gives nothing", "kill -SEGV $$", std::nullopt},
      {"killed by a signal after output gives nothing", "echo partial; kill -KILL $$",
       std::nullopt},
      {"no output", "exit 0", CommandResult{"", 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sh(c.script), c.result) << c.name;
  }
}

TEST_F(CommandRunnerTest, ArgumentsPassWithoutAShell) {
  // A shell would expand $HOME and * and squeeze the double space. The empty last argument still
  // counts: echo puts a space before it, hence the blank ahead of the newline.
  auto result = run_command("/bin/echo", {"$HOME", "a  b", "*", ""}, 10, 1024);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->output, "$HOME a  b * \n");
}

TEST_F(CommandRunnerTest, ChildSeesExactlyTheFixedEnvironment) {
  // Set in the parent only, to show that the child does not inherit it.
  setenv("VELK_RUNNER_SECRET", "leak", 1);
  auto result = run_command("/usr/bin/env", {}, 10, 4096);
  unsetenv("VELK_RUNNER_SECRET");
  ASSERT_TRUE(result);
  std::vector<std::string> lines;
  std::istringstream in(result->output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines,
            (std::vector<std::string>{"LANG=C", "LC_ALL=C", "PATH=/usr/bin:/bin:/usr/sbin:/sbin"}));
}

TEST_F(CommandRunnerTest, ToolsThatCannotStartGiveNothing) {
  // The file is created without execute permission, so its valid script line does not help. The
  // temporary stream closes at the end of this statement, before any run. The last three paths
  // below are refused before a process is spawned, as they do not begin with a slash.
  std::ofstream(dir_ / "plain.txt") << "#!/bin/sh\necho hi\n";
  const std::string cases[] = {
      "/nonexistent/tool", (dir_ / "plain.txt").string(), dir_.string(), "sh", "bin/sh", "",
  };
  for (const auto& path : cases) {
    EXPECT_EQ(run_command(path, {}, 5, 1024), std::nullopt) << path;
  }
}

TEST_F(CommandRunnerTest, OutputExactlyAtTheLimitIsKept) {
  // The runner reads up to one byte past the limit to tell full from too much. Here 4096 bytes
  // arrive, the extra one-byte read meets end of file, and 4096 > 4096 is false, so the output
  // stands.
  auto result = sh("head -c 4096 /dev/zero | tr '\\0' x", 10, 4096);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->output, std::string(4096, 'x'));
  EXPECT_EQ(result->exit_status, 0);
}

TEST_F(CommandRunnerTest, OneByteOverTheLimitGivesNothingAndEndsTheTool) {
  const std::string pid_file = (dir_ / "pid").string();
  auto start = Clock::now();
  // The pid is written before the excess output, so it is on disk when the tool is cut off. The
  // 4097th byte trips the limit; without the kill, the sleep would break the 5 s bound.
  auto result = sh("echo $$ > " + pid_file + "; head -c 4097 /dev/zero; sleep 30", 20, 4096);
  EXPECT_EQ(result, std::nullopt);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  pid_t pid = read_pid("pid");
  ASSERT_GT(pid, 0);
  // No polling is needed: run_command reaps its direct child before it returns.
  EXPECT_TRUE(process_gone(pid));
}

TEST_F(CommandRunnerTest, EndlessOutputIsCutAtTheLimit) {
  auto start = Clock::now();
  EXPECT_EQ(run_command("/usr/bin/yes", {}, 20, 100'000), std::nullopt);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

TEST_F(CommandRunnerTest, TimeOutTerminatesPolitely) {
  const std::string pid_file = (dir_ / "pid").string();
  auto start = Clock::now();
  // The shell and its sleep share one process group, so SIGTERM reaches both and neither holds up
  // the end.
  auto result = sh("echo $$ > " + pid_file + "; echo started; sleep 30", 0.3);
  auto elapsed = Clock::now() - start;
  EXPECT_EQ(result, std::nullopt);
  EXPECT_GE(elapsed, milliseconds(300));
  EXPECT_LT(elapsed, milliseconds(1500));  // SIGTERM was enough; no 2 s wait
  EXPECT_TRUE(process_gone(read_pid("pid")));
}

TEST_F(CommandRunnerTest, ChildIgnoringTerminateIsKilledTwoSecondsLater) {
  const std::string pid_file = (dir_ / "pid").string();
  auto start = Clock::now();
  // An ignored signal stays ignored across exec, so the sleeps disregard SIGTERM just as the shell
  // does. Only SIGKILL ends them, which puts the return between 0.3 + 2 = 2.3 s and 3.8 s.
  auto result = sh("trap '' TERM; echo $$ > " + pid_file + "; sleep 30 & wait; sleep 30", 0.3);
  auto elapsed = Clock::now() - start;
  EXPECT_EQ(result, std::nullopt);
  EXPECT_GE(elapsed, milliseconds(300) + kTerminationGracePeriod);
  EXPECT_LT(elapsed, milliseconds(300) + kTerminationGracePeriod + milliseconds(1500));
  EXPECT_TRUE(process_gone(read_pid("pid")));
}

TEST_F(CommandRunnerTest, FinishingBeforeTheTimeOutReturnsAtOnce) {
  auto start = Clock::now();
  auto result = sh("echo quick", 30);
  EXPECT_EQ(result, (CommandResult{"quick\n", 0}));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
}

TEST_F(CommandRunnerTest, GrandchildHoldingThePipeDoesNotHangTheCall) {
  auto start = Clock::now();
  // The background sleep inherits the pipe, so end of file does not come when the shell exits. The
  // call has to return on the shell's exit instead, with $! as the output, and then kills what is
  // left in the group.
  auto result = sh("sleep 30 & echo $!", 20);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->exit_status, 0);
  pid_t grandchild = static_cast<pid_t>(std::stol(result->output));
  EXPECT_TRUE(eventually_gone(grandchild));
}

TEST_F(CommandRunnerTest, ChildReapedElsewhereGivesNothingAndSignalsNoOne) {
  // With SIGCHLD ignored the kernel reaps children itself: the exit status is lost.
  struct sigaction ignore {
  }, saved{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGCHLD, &ignore, &saved);
  auto result = sh("echo hi", 10);
  // The disposition holds for the whole process, so it is restored before the check; left ignored,
  // it would make later runs lose their exit status too.
  sigaction(SIGCHLD, &saved, nullptr);
  EXPECT_EQ(result, std::nullopt);
}

TEST_F(CommandRunnerTest, ConcurrentRunsKeepTheirOwnOutput) {
  std::vector<std::thread> threads;
  std::vector<std::optional<CommandResult>> results(6);
  for (size_t i = 0; i < results.size(); ++i) {
    // The index is copied because the loop variable moves on while threads run. Each thread writes
    // its own element of a vector sized beforehand, so no lock is needed, and the results are read
    // only after the joins.
    threads.emplace_back([&, i] { results[i] = sh("echo run" + std::to_string(i), 10); });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i], (CommandResult{"run" + std::to_string(i) + "\n", 0}));
  }
}

}  // namespace
}  // namespace velk::platform
