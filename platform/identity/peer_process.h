#pragma once

// The process on the other end of a Unix socket, pinned by a pidfd taken when the socket
// was connected (SO_PEERPIDFD) or, on kernels without it, at once from SO_PEERCRED. Holding
// the pidfd lets later checks tell our peer from a process that reused its id.

#include <sys/types.h>

#include <optional>
#include <string>

namespace velk::platform::identity {

struct PeerProcess {
  PeerProcess() = default;
  PeerProcess(pid_t pid, uid_t uid, gid_t gid, int pidfd);
  PeerProcess(PeerProcess&& other) noexcept;
  PeerProcess& operator=(PeerProcess&& other) noexcept;
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  ~PeerProcess();

  // True while the pinned process still exists (a zombie counts as gone).
  bool alive() const;

  pid_t pid = -1;
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
  int pidfd = -1;  // owned
};

std::optional<PeerProcess> peer_process_of_socket(int socket_fd, std::string* error);
// A pidfd for `pid` taken now; for look-ups by process id.
std::optional<PeerProcess> process_of_pid(pid_t pid);

}  // namespace velk::platform::identity
