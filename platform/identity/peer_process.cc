#include "platform/identity/peer_process.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace velk::platform::identity {
namespace {

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

}  // namespace

PeerProcess::PeerProcess(pid_t pid_in, uid_t uid_in, gid_t gid_in, int pidfd_in)
    : pid(pid_in), uid(uid_in), gid(gid_in), pidfd(pidfd_in) {}

PeerProcess::PeerProcess(PeerProcess&& other) noexcept
    : pid(other.pid), uid(other.uid), gid(other.gid), pidfd(std::exchange(other.pidfd, -1)) {}

PeerProcess& PeerProcess::operator=(PeerProcess&& other) noexcept {
  if (this != &other) {
    if (pidfd >= 0) close(pidfd);
    pid = other.pid;
    uid = other.uid;
    gid = other.gid;
    pidfd = std::exchange(other.pidfd, -1);
  }
  return *this;
}

PeerProcess::~PeerProcess() {
  if (pidfd >= 0) close(pidfd);
}

bool PeerProcess::alive() const {
  if (pidfd < 0) return false;
  // A pidfd turns readable once the process has exited, zombie or reaped.
  pollfd pfd{pidfd, POLLIN, 0};
  int ready;
  do {
    ready = poll(&pfd, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready == 0;
}

std::optional<PeerProcess> peer_process_of_socket(int socket_fd, std::string* error) {
  ucred cred{};
  socklen_t length = sizeof cred;
  if (getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 ||
      length != sizeof cred || cred.pid <= 0) {
    if (error) *error = std::string("no peer credentials: ") + std::strerror(errno);
    return std::nullopt;
  }
  int pidfd = -1;
  length = sizeof pidfd;
  if (getsockopt(socket_fd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) != 0 ||
      length != sizeof pidfd || pidfd < 0) {
    // Older kernels: pin the process by id right away. The id was recorded when the peer
    // connected, so a peer that exits and is replaced in between could be mistaken; the
    // liveness checks after the identity is read narrow that window to the gap up to here.
    pidfd = open_pidfd(cred.pid);
    if (pidfd < 0) {
      if (error) *error = std::string("peer process is gone: ") + std::strerror(errno);
      return std::nullopt;
    }
  }
  return PeerProcess(cred.pid, cred.uid, cred.gid, pidfd);
}

std::optional<PeerProcess> process_of_pid(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  int pidfd = open_pidfd(pid);
  if (pidfd < 0) return std::nullopt;
  return PeerProcess(pid, static_cast<uid_t>(-1), static_cast<gid_t>(-1), pidfd);
}

}  // namespace velk::platform::identity
