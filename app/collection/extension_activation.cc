#include "app/collection/extension_activation.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/command/command_runner.h"

extern char** environ;

namespace velk::app::collection {
namespace {

PlatformError activation_error(int64_t code, std::string description) {
  return PlatformError{kActivationErrorDomain, code, std::move(description)};
}

bool socket_listening(const std::string& path) {
  sockaddr_un address{};
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

bool systemd_booted() {
  struct stat st {};
  return ::lstat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<PlatformError> systemctl_start(const std::string& unit) {
  std::optional<platform::CommandResult> result = platform::run_command(
      "/usr/bin/systemctl", {"start", "--no-ask-password", unit}, 60.0, size_t{64} << 10);
  if (!result) return activation_error(kActivationUnknown, "systemctl could not be run");
  if (result->exit_status == 0) return std::nullopt;
  // systemctl's status 4 is "insufficient privileges".
  const int64_t code = result->exit_status == 4   ? kActivationAuthorizationRequired
                       : result->exit_status == 5 ? kActivationExtensionNotFound
                                                  : kActivationUnknown;
  std::string output = result->output;
  if (output.size() > 512) output.resize(512);
  while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
  return activation_error(code, output.empty() ? "systemctl start failed" : output);
}

std::variant<int, PlatformError> spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return activation_error(kActivationExtensionNotFound, "no program");
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) {
    return activation_error(rc == ENOENT ? kActivationExtensionNotFound : kActivationUnknown,
                            std::strerror(rc));
  }
  // Taken before anything can reap the child, so the handle names this process even after
  // its pid is reused.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  // The filter outlives this request; reap it from a thread of its own when it ends.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  if (pidfd < 0) return activation_error(kActivationUnknown, std::strerror(errno));
  return pidfd;
}

// Waits up to `timeout_ms` for the process behind `pidfd` to end.
bool ended_within(int pidfd, int timeout_ms) {
  pollfd waiting{pidfd, POLLIN, 0};
  int rc;
  while ((rc = ::poll(&waiting, 1, timeout_ms)) < 0 && errno == EINTR) {
  }
  return rc > 0;
}

void stop_started(int pidfd) {
  if (pidfd < 0) return;
  if (::syscall(SYS_pidfd_send_signal, pidfd, SIGTERM, nullptr, 0) == 0 &&
      !ended_within(pidfd, 5'000)) {
    ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
    ended_within(pidfd, 5'000);
  }
  ::close(pidfd);
}

}  // namespace

FilterServiceHooks FilterServiceActivator::system_hooks() {
  FilterServiceHooks hooks;
  hooks.is_listening = socket_listening;
  hooks.systemd_running = systemd_booted;
  hooks.start_unit = systemctl_start;
  hooks.spawn = spawn_detached;
  hooks.stop = stop_started;
  hooks.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  return hooks;
}

FilterServiceActivator::FilterServiceActivator(FilterServiceOptions options,
                                               FilterServiceHooks hooks)
    : options_(std::move(options)) {
  FilterServiceHooks system = system_hooks();
  hooks_.is_listening = hooks.is_listening ? hooks.is_listening : system.is_listening;
  hooks_.systemd_running = hooks.systemd_running ? hooks.systemd_running : system.systemd_running;
  hooks_.start_unit = hooks.start_unit ? hooks.start_unit : system.start_unit;
  hooks_.spawn = hooks.spawn ? hooks.spawn : system.spawn;
  hooks_.stop = hooks.stop ? hooks.stop : system.stop;
  hooks_.sleep = hooks.sleep ? hooks.sleep : system.sleep;
}

FilterServiceActivator::~FilterServiceActivator() {
  wait_idle();
  // Quitting ends the staged filter this application started itself; one started by the run
  // command or by systemd is not ours to end.
  std::vector<int> started;
  {
    std::lock_guard lock(started_lock_);
    started.swap(started_);
  }
  for (int handle : started) hooks_.stop(handle);
}

void FilterServiceActivator::wait_idle() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(threads_lock_);
    threads.swap(threads_);
  }
  for (std::thread& t : threads) {
    if (!t.joinable()) continue;
    // The last owner may let go of this activator from inside a delegate call on one of its
    // own threads; that thread touches nothing of ours afterwards and cannot join itself.
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
}

void FilterServiceActivator::submitRequest(std::shared_ptr<ActivationRequest> request,
                                           std::weak_ptr<ActivationDelegate> delegate) {
  std::lock_guard lock(threads_lock_);
  threads_.emplace_back([this, request = std::move(request), delegate = std::move(delegate)] {
    // Not before this thread is on the list: an answer may end the activator, list and all.
    { std::lock_guard started(threads_lock_); }
    run(request, delegate);
  });
}

void FilterServiceActivator::run(std::shared_ptr<ActivationRequest> request,
                                 std::weak_ptr<ActivationDelegate> delegate) {
  auto fail = [&](const PlatformError& error) {
    if (auto d = delegate.lock()) d->requestDidFail(request, error);
  };
  if (hooks_.is_listening(options_.socket_path)) {
    if (auto d = delegate.lock()) d->requestDidFinish(request, kActivationCompleted);
    return;
  }
  std::optional<PlatformError> started;
  std::optional<int> spawned;
  if (hooks_.systemd_running() && options_.staged_program.empty()) {
    started = hooks_.start_unit(options_.unit);
  } else if (!options_.staged_program.empty()) {
    if (::geteuid() != 0) {
      // The filter reads every process's sockets and attaches to the cgroup root: it only
      // runs with root's rights, which an ordinary user cannot grant it from here.
      fail(activation_error(kActivationAuthorizationRequired,
                            "The network filter needs root privileges to start."));
      return;
    }
    std::vector<std::string> argv{options_.staged_program};
    argv.insert(argv.end(), options_.staged_arguments.begin(), options_.staged_arguments.end());
    std::variant<int, PlatformError> outcome = hooks_.spawn(argv);
    if (auto* error = std::get_if<PlatformError>(&outcome)) {
      started = std::move(*error);
    } else {
      spawned = std::get<int>(outcome);
      std::lock_guard lock(started_lock_);
      started_.push_back(*spawned);
    }
  } else {
    started =
        activation_error(kActivationExtensionNotFound, "No network filter service is installed.");
  }
  if (started) {
    fail(*started);
    return;
  }
  const auto interval =
      options_.poll_interval.count() > 0 ? options_.poll_interval : std::chrono::milliseconds(1);
  for (auto waited = std::chrono::milliseconds(0); waited < options_.start_timeout;
       waited += interval) {
    if (hooks_.is_listening(options_.socket_path)) {
      if (auto d = delegate.lock()) d->requestDidFinish(request, kActivationCompleted);
      return;
    }
    hooks_.sleep(interval);
  }
  if (hooks_.is_listening(options_.socket_path)) {
    if (auto d = delegate.lock()) d->requestDidFinish(request, kActivationCompleted);
    return;
  }
  // Giving up: a staged program this request started must not linger half started.
  if (spawned) {
    {
      std::lock_guard lock(started_lock_);
      std::erase(started_, *spawned);
    }
    hooks_.stop(*spawned);
  }
  fail(activation_error(kActivationUnknown, "The network filter did not start listening."));
}

}  // namespace velk::app::collection
