#pragma once

// Shared pieces of the IPC tests: a scratch folder with a manifest that lists this test
// program as our app, counters that tests wait on with a bound, and child processes.

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/identity/code_identity.h"
#include "platform/identity/code_signature_manifest.h"
#include "platform/process/process_facts.h"

namespace velk::platform::ipc::testing {

inline constexpr char kTeam[] = "ABCDE12345";
inline constexpr char kHelperRequirement[] =
    "anchor apple generic and identifier \"org.velk.inventory-helper\" and certificate "
    "leaf[subject.OU] = \"ABCDE12345\"";
inline constexpr char kAppRequirement[] =
    "anchor apple generic and identifier \"org.velk\" and certificate leaf[subject.OU] = "
    "\"ABCDE12345\"";

// Counts events and lets a test wait for a count; waits are bounded, never slept through.
class Events {
 public:
  void add(int n = 1) {
    std::lock_guard lock(mutex_);
    count_ += n;
    changed_.notify_all();
  }
  int count() const {
    std::lock_guard lock(mutex_);
    return count_;
  }
  bool wait_for_count(int n, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return count_ >= n; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

class ScratchFolder {
 public:
  ScratchFolder() {
    char pattern[] = "/tmp/velk-ipc-XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline identity::ManifestRecord record_for(const std::string& path, std::string identifier) {
  identity::ManifestRecord record;
  record.file = std::filesystem::path(path).filename();
  record.identifier = std::move(identifier);
  record.team_identifier = kTeam;
  record.kind = identity::SigningKind::kDeveloperId;
  record.sha256 = identity::sha256_of_file(path).value_or(identity::Sha256Digest{});
  return record;
}

inline void write_manifest(const identity::Manifest& manifest, const std::string& path) {
  std::ofstream(path) << identity::serialize_manifest(manifest);
  chmod(path.c_str(), 0644);
}

// A manifest listing this test program as the app "org.velk" of team kTeam.
inline std::string write_self_manifest(const std::string& folder, identity::Manifest* manifest) {
  std::string self = read_own_executable_link().value_or("");
  manifest->upsert(record_for(self, "org.velk"));
  std::string path = folder + "/code-signatures.json";
  write_manifest(*manifest, path);
  return path;
}

// Gives `path` the file capability the install gives the window (one capability, in the
// permitted set only): a user's exec of it then runs the loader in secure mode. Root only.
inline bool set_secure_mode_capability(const std::string& path) {
  vfs_cap_data data{};
  data.magic_etc = VFS_CAP_REVISION_2;
  data.data[CAP_TO_INDEX(CAP_WAKE_ALARM)].permitted = CAP_TO_MASK(CAP_WAKE_ALARM);
  return setxattr(path.c_str(), "security.capability", &data, XATTR_CAPS_SZ_2, 0) == 0;
}

struct Child {
  pid_t pid = -1;
  int out = -1;  // the child's standard output

  // One line of output, or empty after `limit`.
  std::string read_line(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd pfd{out, POLLIN, 0};
      if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return line;
      char c;
      if (read(out, &c, 1) != 1 || c == '\n') return line;
      line.push_back(c);
    }
  }
  int wait() {
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid) pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void kill_now() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }
  ~Child() {
    kill_now();
    if (out >= 0) close(out);
  }
};

// How a child starts: as another user with the given groups, and with more environment.
struct SpawnOptions {
  uid_t uid = static_cast<uid_t>(-1);              // unset: our own user
  gid_t gid = static_cast<gid_t>(-1);              // unset: the same number as uid
  std::vector<gid_t> groups;                       // supplementary groups of the child
  std::vector<std::string> environment_additions;  // NAME=value entries added to ours
};

inline void spawn(Child* child, std::vector<std::string> args, const SpawnOptions& options) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  environment.insert(environment.end(), options.environment_additions.begin(),
                     options.environment_additions.end());
  std::vector<char*> argv, envp;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], STDOUT_FILENO);
    if (options.uid != static_cast<uid_t>(-1)) {
      gid_t gid = options.gid != static_cast<gid_t>(-1) ? options.gid : options.uid;
      if (setgroups(options.groups.size(), options.groups.data()) != 0 || setgid(gid) != 0 ||
          setuid(options.uid) != 0) {
        _exit(126);
      }
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  child->pid = pid;
  child->out = pipe_fds[0];
}

// Starts `args`; with `uid` set, the child runs as that user (and its group) instead.
inline void spawn(Child* child, std::vector<std::string> args, uid_t uid = static_cast<uid_t>(-1)) {
  SpawnOptions options;
  options.uid = uid;
  spawn(child, std::move(args), options);
}

}  // namespace velk::platform::ipc::testing
