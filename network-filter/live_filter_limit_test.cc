// Blocking at the edge of the filter's descriptors, against the real kernel: with as many blocked
// programs as the list takes and a descriptor limit the filter cannot raise, every listed program
// is still refused, the list is saved, and the log names the programs it could not hold open. And
// a process table that cannot be read is never taken for one where nothing runs a blocked file.
// Needs root and a kernel that loads the hooks.

#include <gtest/gtest.h>
#include <spawn.h>

#include <algorithm>
#include <cstdio>

#include "network-filter/descriptor_limit.h"
#include "network-filter/live_filter_test_fixture.h"

namespace velk::network_filter {
namespace {

// Sets the descriptor limits for the test's scope and puts the old ones back after it (root may
// raise a hard limit again).
class DescriptorLimitScope {
 public:
  DescriptorLimitScope(rlim_t soft, rlim_t hard) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    const rlimit limit{soft, hard};
    set_ = setrlimit(RLIMIT_NOFILE, &limit) == 0;
  }
  ~DescriptorLimitScope() { setrlimit(RLIMIT_NOFILE, &saved_); }
  bool set() const { return set_; }

 private:
  rlimit saved_{};
  bool set_ = false;
};

// The probe at `path` run once: its exit status (0 connected, 1 EPERM, 2 other; -1 not run).
// Spawned without copying this (large, sanitized) process, a thousand times over.
int RunProbe(const std::filesystem::path& path, int port) {
  const std::string port_text = std::to_string(port);
  char* const argv[] = {const_cast<char*>("probe"), const_cast<char*>(port_text.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Whether a line of the log holds `part`.
bool Logged(const testing::CapturedLog& log, std::string_view part) {
  const auto lines = log.Lines();
  return std::any_of(lines.begin(), lines.end(), [&](const testing::LoggedLine& line) {
    return line.line.find(part) != std::string::npos;
  });
}

// A probe that runs until told to connect, once.
class WaitingProbe {
 public:
  WaitingProbe(const std::filesystem::path& path, int port) {
    int in[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      const std::string port_text = std::to_string(port);
      execl(path.c_str(), "probe", port_text.c_str(), "wait", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    stdin_ = in[1];
  }
  ~WaitingProbe() {
    if (pid_ > 0) Connect();
  }
  // Lets it connect; its exit status as RunProbe() tells it.
  int Connect() {
    EXPECT_EQ(write(stdin_, "x", 1), 1);
    close(stdin_);
    int status = 0;
    const bool ended = waitpid(pid_, &status, 0) == pid_;
    pid_ = -1;
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Whether the process runs its program by now (it has left the fork and exec'd).
  bool Running(const std::filesystem::path& path) const {
    for (int i = 0; i < 400; ++i) {
      struct stat exe {};
      struct stat file {};
      if (stat(("/proc/" + std::to_string(pid_) + "/exe").c_str(), &exe) == 0 &&
          stat(path.c_str(), &file) == 0 && exe.st_ino == file.st_ino && exe.st_dev == file.st_dev)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
};

// `path` replaced by a fresh copy of the probe, as an update does: a new file renamed over it.
void ReplaceProgram(const std::filesystem::path& path) {
  const std::filesystem::path fresh = path.string() + ".new";
  CopyProgram(VELK_CONNECT_PROBE, fresh);
  std::filesystem::rename(fresh, path);
}

velk::macos::v1::EnforcementReport LastReport(const std::vector<std::string>& reports) {
  velk::macos::v1::EnforcementReport report;
  if (!reports.empty()) EXPECT_TRUE(velk::schema::decode(reports.back(), report));
  return report;
}

// As many blocked programs as the list takes, with descriptor limits of 1,024 the filter cannot
// raise: not all of them can be held open, yet every one is refused, among them one that runs
// while its file is replaced (its old file and its new one); the list is saved; the log and the
// report to the application name what is not held.
TEST_F(LiveFilterTest, EveryBlockedProgramIsRefusedAtADescriptorLimitBelowTheListsLength) {
  const DescriptorLimitScope limits(1024, 1024);
  ASSERT_TRUE(limits.set());
  EXPECT_EQ(RaiseDescriptorLimit(), 1024u) << "the hard limit holds";

  std::vector<std::filesystem::path> programs;
  const std::filesystem::path folder = folder_.path() / "programs";
  std::filesystem::create_directories(folder);
  for (std::size_t i = 0; i + 1 < kMaxBlockedPrograms; ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "program-%04zu", i);
    programs.push_back(folder / name);
    CopyProgram(VELK_CONNECT_PROBE, programs.back());
  }
  // Last in order: the one held open last, so the one left without a descriptor.
  const std::filesystem::path running = folder / "zz-running";
  CopyProgram(VELK_CONNECT_PROBE, running);
  programs.push_back(running);
  ASSERT_EQ(RunProbe(running, port_), 0) << "the probe connects while nothing is blocked";
  if (const int accepted = Accept(); accepted >= 0) close(accepted);

  StartProvider(true, std::nullopt,
                [](FilterConfig& config) { config.running_scan_interval_ms = 0; });
  if (provider_->mode() != EnforcementMode::kKernelHooks) GTEST_SKIP() << "BPF hooks unavailable";
  WaitingProbe waiting(running, port_);
  ASSERT_TRUE(waiting.Running(running));

  velk::macos::v1::EnforcementPolicy policy;
  for (const auto& program : programs) policy.add_blocked_executable_paths(program.string());
  ASSERT_TRUE(store_->Apply(*velk::schema::encode(policy)));
  provider_->PollOnce();

  // Replaced while it runs: the running process keeps the old file, the path names a new one.
  ReplaceProgram(running);
  for (int i = 0; i < 3; ++i) provider_->PollOnce();
  EXPECT_EQ(waiting.Connect(), 1) << "the running program got through after its file was replaced";
  for (const auto& program : programs) {
    ASSERT_EQ(RunProbe(program, port_), 1) << program << " was not refused";
  }
  pollfd ready{listener_, POLLIN, 0};
  EXPECT_EQ(poll(&ready, 1, 0), 0) << "a blocked program reached the listener";

  // Saved: a store started anew from the folder restores the whole list.
  for (const testing::LoggedLine& line : log_.Lines()) {
    EXPECT_EQ(line.line.find("Failed to save"), std::string::npos) << line.line;
    EXPECT_EQ(line.line.find("Failed to update the kernel block list"), std::string::npos)
        << line.line;
  }
  ManualTaskRunner other_runner;
  const EnforcementPolicyStore restored(PolicyFile(folder_.path() / "state"), other_runner, UnixMs);
  EXPECT_EQ(restored.Blocked().size(), kMaxBlockedPrograms);

  // What is not held is said, by name: the log lists every such program, the report the first.
  EXPECT_TRUE(Logged(log_, "Blocking is degraded"));
  bool running_named = false;
  for (const testing::LoggedLine& line : log_.Lines()) {
    if (line.line.find("Blocked programs not held open") != std::string::npos &&
        line.line.find(running.string()) != std::string::npos)
      running_named = true;
  }
  EXPECT_TRUE(running_named) << "the log does not name the program left without a descriptor";
  runner_.Advance(1000);
  const velk::macos::v1::EnforcementReport report = LastReport(reports_);
  EXPECT_GT(report.degraded_blocked_programs(), 0u);
  EXPECT_LT(report.degraded_blocked_programs(), kMaxBlockedPrograms) << "nothing was held";
  EXPECT_LE(static_cast<std::size_t>(report.degraded_blocked_paths_size()),
            kMaxDegradedPathsReported);
}

// A blocked program runs while its file is replaced, and the process table cannot be read
// (as a filter out of descriptors finds /proc): not knowing what runs the old file is not
// "nothing runs it", so the running program stays refused, held open or not. Once the table
// can be read again and the program has ended, its old file is let go.
TEST_F(LiveFilterTest, AnUnreadableProcessTableKeepsAReplacedProgramRefused) {
  struct Case {
    const char* name;
    std::optional<std::size_t> held_files_limit;
  };
  for (const Case& c : {Case{"held open", std::nullopt}, Case{"not held", 0}}) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path program = folder_.path() / (std::string("probe-") + c.name);
    CopyProgram(VELK_CONNECT_PROBE, program);
    StartProvider(true, std::nullopt, [&](FilterConfig& config) {
      config.running_scan_interval_ms = 0;
      config.held_files_limit = c.held_files_limit;
    });
    if (provider_->mode() != EnforcementMode::kKernelHooks) GTEST_SKIP() << "BPF hooks unavailable";
    WaitingProbe waiting(program, port_);
    ASSERT_TRUE(waiting.Running(program));
    Block(program);
    EXPECT_EQ(Logged(log_, "Blocking is degraded"), c.held_files_limit == std::size_t{0});

    proc_.unreadable = true;
    ReplaceProgram(program);
    for (int i = 0; i < 3; ++i) provider_->PollOnce();
    EXPECT_TRUE(Logged(log_, "Cannot look through the running processes"));
    EXPECT_EQ(waiting.Connect(), 1) << "the running program got through";
    EXPECT_EQ(RunProbe(program, port_), 1) << "the new file is not refused";
    proc_.unreadable = false;
    provider_.reset();
  }
}

}  // namespace
}  // namespace velk::network_filter
