#include "platform/identity/peer_trust.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/identity/peer_process.h"

namespace velk::platform::identity {
namespace {

constexpr std::array<std::string_view, 3> kLoaderVariables = {"LD_PRELOAD", "LD_LIBRARY_PATH",
                                                              "LD_AUDIT"};

// Reads at most `limit` + 1 bytes, so the caller can tell a file that is longer than `limit`.
std::optional<std::string> read_bounded(const std::string& path, size_t limit) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buffer[16384];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
    if (bytes.size() > limit) break;
  }
  close(fd);
  return bytes;
}

std::optional<std::string> real_path(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string text = resolved;
  std::free(resolved);
  return text;
}

std::optional<std::string> read_link(const std::string& path) {
  std::string buffer(PATH_MAX, '\0');
  ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return std::nullopt;
  buffer.resize(static_cast<size_t>(n));
  return buffer;
}

std::optional<std::string> executable_refusal(const PeerProcess& peer,
                                              const std::vector<std::string>& executables) {
  const std::string link = "/proc/" + std::to_string(peer.pid) + "/exe";
  int fd = open(link.c_str(), O_RDONLY | O_CLOEXEC);
  std::optional<std::string> path = read_link(link);
  struct stat st {};
  bool opened = fd >= 0 && fstat(fd, &st) == 0;
  if (fd >= 0) close(fd);
  if (!opened || !path) return "cannot read the peer's executable";
  if (!S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return "peer runs " + *path + ", which is not a root-owned file closed to others";
  }
  for (const auto& allowed : executables) {
    auto installed = real_path(allowed);
    struct stat installed_st {};
    if (!installed || *installed != *path || stat(installed->c_str(), &installed_st) != 0) {
      continue;
    }
    if (installed_st.st_dev == st.st_dev && installed_st.st_ino == st.st_ino) {
      return std::nullopt;
    }
  }
  return "peer runs " + *path + ", not the installed program";
}

}  // namespace

std::optional<std::string> loader_variable_in_environment(std::string_view environment) {
  size_t start = 0;
  while (start < environment.size()) {
    size_t end = environment.find('\0', start);
    if (end == std::string_view::npos) end = environment.size();
    std::string_view entry = environment.substr(start, end - start);
    for (std::string_view name : kLoaderVariables) {
      if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
        return std::string(name);
      }
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::vector<gid_t> peer_groups_of_socket(int socket_fd) {
  std::vector<gid_t> groups(64);
  for (int attempt = 0; attempt < 2; ++attempt) {
    socklen_t length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (getsockopt(socket_fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) == 0) {
      groups.resize(length / sizeof(gid_t));
      return groups;
    }
    // The kernel says how much room the list needs; NGROUPS_MAX bounds it.
    if (errno != ERANGE || length / sizeof(gid_t) > 65536) break;
    groups.resize(length / sizeof(gid_t));
  }
  return {};
}

std::optional<std::string> peer_trust_refusal(int socket_fd, const PeerProcess& peer,
                                              const PeerTrustPolicy& policy) {
  if (peer.uid != 0) {
    bool member = false;
    if (policy.group) {
      member = peer.gid == *policy.group;
      if (!member) {
        auto groups = peer_groups_of_socket(socket_fd);
        member = std::find(groups.begin(), groups.end(), *policy.group) != groups.end();
      }
    }
    if (!member) {
      return "uid " + std::to_string(peer.uid) + " is neither root nor in group " + kVelkGroupName;
    }
  }
  if (auto refusal = executable_refusal(peer, policy.executables)) return refusal;
  auto environment =
      read_bounded("/proc/" + std::to_string(peer.pid) + "/environ", kMaxPeerEnvironmentBytes);
  if (!environment) return "cannot read the peer's environment";
  if (environment->size() > kMaxPeerEnvironmentBytes) {
    return "peer's environment is larger than " + std::to_string(kMaxPeerEnvironmentBytes) +
           " bytes";
  }
  if (auto variable = loader_variable_in_environment(*environment)) {
    return "peer's environment sets " + *variable;
  }
  // Everything above must describe the process that connected, not one that reused its id.
  if (!peer.alive()) return "peer exited while it was checked";
  return std::nullopt;
}

std::optional<gid_t> velk_group_id() {
  std::vector<char> buffer(16384);
  group entry{};
  group* found = nullptr;
  if (getgrnam_r(kVelkGroupName, &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    return std::nullopt;
  }
  return found->gr_gid;
}

std::string application_beside(const std::string& executable) {
  std::string folder = executable.substr(0, executable.rfind('/') + 1);
  return folder + "../../bin/velk";
}

}  // namespace velk::platform::identity
