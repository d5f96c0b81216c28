#include "platform/command/command_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "platform/command/utf8_repair.h"

namespace velk::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kReadBlock = 64 * 1024;
// How often the child is looked at when the kernel gives no process descriptor to wait on.
constexpr int kFallbackTickMs = 10;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);  // a failure to close is of no use to anyone here
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Set when the child was reaped by someone else (SIGCHLD ignored in this process): its pid,
// and so its group id, may then belong to another process and must not be signalled.
thread_local bool child_lost = false;

// The child's exit, seen without reaping it: an unreaped child keeps its process id, so
// its process group id cannot pass to another process while we still signal the group.
bool child_has_ended(pid_t pid) {
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) {
      child_lost = true;
      return true;
    }
  }
  return info.si_pid == pid;
}

void signal_group(pid_t pid, int signal) {
  if (!child_lost) ::kill(-pid, signal);
}

int milliseconds_until(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp<int64_t>(left.count() + 1, 0, 60'000));
}

// Waits until the child ends or `deadline` passes; true when it ended.
bool wait_for_end(pid_t pid, int pidfd, Clock::time_point deadline) {
  while (!child_has_ended(pid)) {
    if (Clock::now() >= deadline) return false;
    int wait_ms = milliseconds_until(deadline);
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      ::poll(&p, 1, wait_ms);
    } else {
      ::poll(nullptr, 0, std::min(wait_ms, kFallbackTickMs));
    }
  }
  return true;
}

// SIGTERM to the group, SIGKILL to it once the child has ended or after the grace period;
// the child stays unreaped meanwhile.
void terminate_group(pid_t pid, int pidfd) {
  signal_group(pid, SIGTERM);
  wait_for_end(pid, pidfd, Clock::now() + kTerminationGracePeriod);
  signal_group(pid, SIGKILL);
}

Clock::time_point deadline_after(double seconds) {
  if (std::isnan(seconds) || seconds <= 0) return Clock::now();
  // Longer than a day is no time-out a caller means; capping keeps the arithmetic in range.
  const double capped = std::min(seconds, 86'400.0);
  return Clock::now() + std::chrono::microseconds(static_cast<int64_t>(capped * 1e6));
}

}  // namespace

std::optional<CommandResult> run_command(const std::string& executable_path,
                                         const std::vector<std::string>& arguments,
                                         double timeout_seconds, uint64_t output_limit) {
  if (executable_path.empty() || executable_path[0] != '/' ||
      executable_path.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  Fd read_end(pipe_fds[0]);
  Fd write_end(pipe_fds[1]);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDERR_FILENO);
  // Its own process group, every signal at its default action and none blocked: the tool
  // must die of SIGPIPE or SIGTERM however the calling program has set them up.
  sigset_t no_signals, all_signals;
  sigemptyset(&no_signals);
  sigfillset(&all_signals);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  posix_spawnattr_setsigdefault(&attributes, &all_signals);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(executable_path.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  char env_lang[] = "LANG=C";
  char env_lc_all[] = "LC_ALL=C";
  char env_path[] = "PATH=/usr/bin:/bin:/usr/sbin:/sbin";
  char* envp[] = {env_lang, env_lc_all, env_path, nullptr};

  pid_t pid = -1;
  const int spawn_error =
      posix_spawn(&pid, executable_path.c_str(), &actions, &attributes, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawn_error != 0) return std::nullopt;
  write_end.reset();

  child_lost = false;
  const Clock::time_point deadline = deadline_after(timeout_seconds);
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  ::fcntl(read_end.get(), F_SETFL, ::fcntl(read_end.get(), F_GETFL) | O_NONBLOCK);

  std::string buffer;
  bool cut_short = false;
  bool end_of_output = false;
  bool child_ended = false;
  auto drain = [&]() {
    // Reads what is there now; never more than one byte past the limit is kept.
    while (!end_of_output && buffer.size() <= output_limit) {
      const uint64_t left = output_limit - buffer.size();
      const uint64_t room = left == UINT64_MAX ? left : left + 1;
      const size_t want = static_cast<size_t>(std::min<uint64_t>(kReadBlock, room));
      const size_t old_size = buffer.size();
      buffer.resize(old_size + want);
      const ssize_t n = ::read(read_end.get(), buffer.data() + old_size, want);
      buffer.resize(old_size + (n > 0 ? static_cast<size_t>(n) : 0));
      if (n > 0) continue;
      if (n == 0) end_of_output = true;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) end_of_output = true;
      return;
    }
  };

  while (true) {
    drain();
    if (buffer.size() > output_limit) {
      cut_short = true;
      break;
    }
    if (end_of_output) break;
    if (child_has_ended(pid)) {
      // The tool is gone; what it wrote is in the pipe already. Whoever still holds the pipe
      // open is a descendant left behind, and must not keep the call waiting.
      child_ended = true;
      drain();
      cut_short = buffer.size() > output_limit;
      break;
    }
    if (Clock::now() >= deadline) {
      cut_short = true;
      break;
    }
    pollfd fds[2] = {{read_end.get(), POLLIN, 0}, {pidfd.get(), POLLIN, 0}};
    const int wait_ms = pidfd.get() >= 0 ? milliseconds_until(deadline)
                                         : std::min(milliseconds_until(deadline), kFallbackTickMs);
    ::poll(fds, pidfd.get() >= 0 ? 2 : 1, wait_ms);
  }

  if (cut_short) {
    read_end.reset();  // a tool still writing gets SIGPIPE
    terminate_group(pid, pidfd.get());
  } else if (!child_ended) {
    // End of output before the child's end: it may still be running, closing nothing more.
    if (!wait_for_end(pid, pidfd.get(), deadline)) {
      cut_short = true;
      terminate_group(pid, pidfd.get());
    }
  }
  // Descendants that outlive the tool in its group are ended with it.
  signal_group(pid, SIGKILL);

  int status = 0;
  pid_t reaped;
  while ((reaped = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  // Without the child's own status there is no telling success from failure.
  if (reaped != pid || child_lost) return std::nullopt;
  if (cut_short || !WIFEXITED(status)) return std::nullopt;
  return CommandResult{decode_utf8_repairing(buffer), static_cast<int32_t>(WEXITSTATUS(status))};
}

}  // namespace velk::platform
