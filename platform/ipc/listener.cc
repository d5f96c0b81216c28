/*
 * Accepts peers on a Unix socket and hands the ones that pass its checks to a delegate as
 * connections. resume() binds a socket file or adopts a socket that already listens, then starts
 * one thread that polls, accepts and checks peers one at a time. That thread alone uses held_, the
 * list of accepted connections behind the limits and the registration time. Settings and the
 * running and stopped flags are shared with other threads under mutex_. invalidate() is final: it
 * removes the listener's own socket file and wakes the thread, which then closes the socket.
 */
#include "platform/ipc/listener.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/identity/peer_process.h"

namespace velk::platform::ipc {
namespace {

bool fill_address(const std::string& path, sockaddr_un* address) {
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  // The path must leave room for a closing zero, which the cleared struct already provides: with
  // Linux's 108-byte sun_path, 107 characters fit.
  if (path.empty() || path.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.data(), path.size());
  return true;
}

// True when `path` is a socket nobody accepts on any more (left by a process that died).
bool is_stale_socket(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  sockaddr_un address;
  if (!fill_address(path, &address)) return false;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Only a refused connection counts as stale. Any other failure, such as missing permission,
  // keeps the file in place.
  bool stale = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
               errno == ECONNREFUSED;
  close(fd);
  return stale;
}

}  // namespace

// The socket's mode follows from whether the group exists: 0660 lets its members connect, 0600
// leaves the file to its owner. `warning` may be null and is written only when the group is
// missing.
ListenerOptions root_service_listener_options(std::vector<std::string> trusted_programs,
                                              std::string* warning) {
  ListenerOptions options;
  identity::PeerTrustPolicy trust;
  trust.executables = std::move(trusted_programs);
  trust.group = identity::velk_group_id();
  if (trust.group) {
    options.socket_mode = 0660;
    options.socket_group = trust.group;
  } else {
    // Nobody but root could be admitted anyway; keep the socket file closed to match.
    options.socket_mode = 0600;
    if (warning) {
      *warning = std::string("group ") + identity::kVelkGroupName +
                 " does not exist: only root may connect";
    }
  }
  options.trust = std::move(trust);
  // The application holds one connection to each root program, two while it reconnects.
  options.max_connections_per_uid = 8;
  options.max_connections = 32;
  options.registration_timeout = std::chrono::seconds(5);
  return options;
}

Listener::Listener(std::string socket_path, ListenerOptions options)
    : socket_path_(std::move(socket_path)), options_(std::move(options)) {}

std::shared_ptr<Listener> Listener::create(std::string socket_path, ListenerOptions options) {
  if (!options.resolver) options.resolver = identity::CodeIdentityResolver::shared();
  return std::shared_ptr<Listener>(new Listener(std::move(socket_path), std::move(options)));
}

Listener::~Listener() {
  // invalidate() gives mutex_ back before the join below, which matters because the accept thread
  // needs that lock to see stopped_ and leave.
  invalidate();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  if (wake_fd_ >= 0) close(wake_fd_);
}

bool Listener::set_connection_code_signing_requirement(std::string_view text) {
  auto requirement = identity::CodeRequirement::compile(text);
  // Text that does not compile leaves the earlier requirement in force. A new one applies from the
  // next accepted peer, since handle() copies it at its start.
  if (!requirement) return false;
  std::lock_guard lock(mutex_);
  requirement_ = std::move(requirement);
  return true;
}

void Listener::set_delegate(Delegate delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

void Listener::set_refusal_handler(RefusalHandler handler) {
  std::lock_guard lock(mutex_);
  refusal_handler_ = std::move(handler);
}

bool Listener::resume(std::string* error) {
  auto fail = [&](std::string text) {
    if (error) *error = std::move(text);
    return false;
  };
  std::lock_guard lock(mutex_);
  // A listener runs once. A failed attempt leaves running_ false, so resume() may be tried again,
  // but not after invalidate().
  if (running_ || stopped_) return fail("listener already resumed or invalidated");
  if (options_.adopted_socket_fd >= 0) return adopt(error);
  sockaddr_un address;
  if (!fill_address(socket_path_, &address)) return fail("socket path is empty or too long");
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(std::string("socket: ") + std::strerror(errno));
  // The socket file takes its mode at bind time (less the umask); set it exactly after.
  (void)fchmod(fd, options_.socket_mode);
  int rc = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // bind() does not replace an existing file, so a socket left by a dead process is removed and
  // the bind tried once more. A file that a live listener still serves stays, and resume() fails.
  if (rc != 0 && errno == EADDRINUSE && is_stale_socket(socket_path_)) {
    unlink(socket_path_.c_str());
    rc = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  if (rc != 0) {
    std::string text = std::string("bind ") + socket_path_ + ": " + std::strerror(errno);
    close(fd);
    return fail(text);
  }
  struct stat st {};
  // listen() comes last so that nobody can connect before group and mode are set. The uid of -1
  // leaves the owner unchanged, and lstat() records which file is ours.
  if ((options_.socket_group &&
       chown(socket_path_.c_str(), static_cast<uid_t>(-1), *options_.socket_group) != 0) ||
      chmod(socket_path_.c_str(), options_.socket_mode) != 0 ||
      lstat(socket_path_.c_str(), &st) != 0 || listen(fd, 64) != 0) {
    std::string text = std::string("listen ") + socket_path_ + ": " + std::strerror(errno);
    unlink(socket_path_.c_str());
    close(fd);
    return fail(text);
  }
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) {
    unlink(socket_path_.c_str());
    close(fd);
    return fail("eventfd failed");
  }
  socket_device_ = st.st_dev;
  socket_inode_ = st.st_ino;
  owns_socket_file_ = true;
  listen_fd_ = fd;
  running_ = true;
  // The thread reads both descriptors without the lock, so they are set before it starts.
  thread_ = std::thread([this] { accept_loop(); });
  return true;
}

// Runs with mutex_ held by resume(). On failure the adopted descriptor is left open; on success
// the accept thread closes it at its end.
bool Listener::adopt(std::string* error) {
  auto fail = [&](std::string text) {
    if (error) *error = std::move(text);
    return false;
  };
  const int fd = options_.adopted_socket_fd;
  // Starting from zero makes a failed SO_TYPE or SO_ACCEPTCONN query look like a wrong socket,
  // which is refused below.
  int domain = 0, type = 0, listening = 0;
  socklen_t length = sizeof domain;
  if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0) {
    return fail(std::string("adopted socket: ") + std::strerror(errno));
  }
  length = sizeof type;
  (void)getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length);
  length = sizeof listening;
  (void)getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length);
  if (domain != AF_UNIX || type != SOCK_STREAM || !listening) {
    return fail("adopted socket is not a listening Unix stream socket");
  }
  // Listening again makes us, not whoever listened first (systemd), the process that peers
  // find in their peer credentials, so their checks of us see this program.
  const int flags = fcntl(fd, F_GETFL);
  // Non-blocking matters because a peer may vanish between poll() and accept4(), which could
  // otherwise hang the thread.
  if (listen(fd, 64) != 0 || flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 ||
      fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
    return fail(std::string("adopted socket: ") + std::strerror(errno));
  }
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) return fail("eventfd failed");
  owns_socket_file_ = false;
  listen_fd_ = fd;
  running_ = true;
  thread_ = std::thread([this] { accept_loop(); });
  return true;
}

void Listener::invalidate() {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  stopped_ = true;
  if (!running_) return;
  // The file goes now, not when the accept thread gets to it: a program that exits right
  // after must not leave it behind.
  remove_own_socket_file();
  // An eventfd takes writes of 8 bytes. The accept loop does not read the counter back, so
  // wake_fd_ stays readable and also ends a poll that starts later, such as the wait after running
  // out of descriptors.
  uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof one);
}

void Listener::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int ready = poll(fds, 2, tend_held_connections());
    {
      std::lock_guard lock(mutex_);
      // Tested before the listening socket, so a peer that is seen together with the stop is not
      // handled.
      if (stopped_) break;
    }
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) continue;  // a registration time ran out
    if (fds[0].revents & POLLIN) {
      int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        handle(fd);
      } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors or memory: the pending peer stays queued, so wait a little (or
        // for invalidation) instead of spinning on a socket that stays readable.
        pollfd wake{wake_fd_, POLLIN, 0};
        poll(&wake, 1, 100);
      }
    }
  }
  {
    std::lock_guard lock(mutex_);
    remove_own_socket_file();
  }
  close(listen_fd_);
  listen_fd_ = -1;
}

// The checks run in order: peer identity, trust policy, code requirement, limits, delegate.
// Settings are copied under the lock and used after it is released, so a callback may call the
// setters or invalidate() without a deadlock. Until Connection::accepted takes `fd`, each refusal
// has to close it here.
void Listener::handle(int fd) {
  std::optional<identity::CodeRequirement> requirement;
  Delegate delegate;
  RefusalHandler refused;
  {
    std::lock_guard lock(mutex_);
    requirement = requirement_;
    delegate = delegate_;
    refused = refusal_handler_;
  }
  std::string error;
  auto peer = identity::peer_process_of_socket(fd, &error);
  if (!peer) {
    close(fd);
    if (refused) refused(-1, static_cast<uid_t>(-1), error);
    return;
  }
  // Copied because `peer` is moved into the connection before the last refusal needs them.
  const pid_t pid = peer->pid;
  const uid_t uid = peer->uid;
  ConnectionOptions connection_options;
  if (options_.trust) {
    struct Admitted {
      identity::PeerImage image;
      identity::VerifiedFiles verified;
    };
    // Shared ownership keeps the image and the verified files alive for the recheck, which runs
    // after handle() has returned.
    auto admitted = std::make_shared<Admitted>();
    if (auto refusal = identity::peer_trust_refusal(fd, *peer, *options_.trust, &admitted->image,
                                                    &admitted->verified)) {
      close(fd);
      if (refused) refused(pid, uid, "untrusted peer: " + *refusal);
      return;
    }
    // A copy of a window admitted before, forked without exec, also once that window is gone.
    if (auto refusal = exec_images_.admit(*peer, admitted->image)) {
      close(fd);
      if (refused) refused(pid, uid, "untrusted peer: " + *refusal);
      return;
    }
    // The connection's thread alone asks, so the state needs no lock.
    connection_options.peer_recheck = [admitted](const identity::PeerProcess& process) {
      return identity::peer_change_refusal(process, admitted->image, &admitted->verified);
    };
    connection_options.peer_cut = [refused](pid_t cut_pid, uid_t cut_uid,
                                            const std::string& reason) {
      if (refused) refused(cut_pid, cut_uid, "connection closed: " + reason);
    };
  }
  std::optional<identity::CodeIdentity> identity;
  if (requirement) {
    identity = options_.resolver->identity_of_process(*peer);
    identity::CodeStatus status = requirement->check(*identity);
    if (status != identity::kCodeStatusValid) {
      close(fd);
      if (refused) {
        refused(pid, uid,
                "peer " + identity->path + " does not satisfy the requirement (status " +
                    std::to_string(status) + ")");
      }
      return;
    }
  }
  // Room is made only after the trust and requirement checks, so a peer they refuse cannot push
  // out a waiting connection.
  if (auto full = make_room_for(peer->uid)) {
    close(fd);
    if (refused) refused(pid, uid, *full);
    return;
  }
  connection_options.resolver = options_.resolver;
  connection_options.max_outgoing_bytes = options_.max_outgoing_bytes;
  auto connection =
      Connection::accepted(fd, std::move(*peer), std::move(identity), connection_options);
  if (!delegate || !delegate(connection)) {
    // Never resumed: dropping it closes the socket without any handler running.
    if (refused) refused(pid, uid, "refused by the delegate");
    return;
  }
  // Added at the end, which keeps held_ in order of acceptance. The reference is weak, so the list
  // does not keep a connection alive.
  held_.push_back({connection, connection->peer_uid(), std::chrono::steady_clock::now()});
}

void Listener::remove_own_socket_file() {
  // Only if it is still ours (a newer listener may have replaced it).
  struct stat st {};
  if (owns_socket_file_ && lstat(socket_path_.c_str(), &st) == 0 && st.st_dev == socket_device_ &&
      st.st_ino == socket_inode_) {
    unlink(socket_path_.c_str());
  }
}

// Drops dead connections, closes those that did not register in time, and returns the poll timeout
// in milliseconds until the next deadline, or -1 to wait without limit. With a limit of 5 s and
// one unregistered connection accepted 3.2 s ago, the result is 1800.
int Listener::tend_held_connections() {
  std::erase_if(held_, [](const Held& held) {
    auto connection = held.connection.lock();
    return !connection || !connection->is_valid();
  });
  if (options_.registration_timeout.count() <= 0) return -1;
  const auto now = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> next;
  std::erase_if(held_, [&](const Held& held) {
    auto connection = held.connection.lock();
    if (!connection) return true;
    if (connection->registered()) return false;
    const auto deadline = held.accepted + options_.registration_timeout;
    if (deadline <= now) {
      connection->invalidate();
      return true;
    }
    if (!next || deadline < *next) next = deadline;
    return false;
  });
  if (!next) return -1;
  // Rounded up, because 0.4 ms cut to 0 would make poll() return at once and spin until the
  // deadline. A wait over a minute is cut to 60000, after which the loop simply computes it again.
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
  return static_cast<int>(std::clamp<long long>(wait, 1, 60'000));
}

// Returns nothing when the new peer fits, or the reason for refusing it. A limit of 0 is not
// applied.
std::optional<std::string> Listener::make_room_for(uid_t uid) {
  tend_held_connections();
  if (options_.max_connections_per_uid > 0) {
    size_t same_uid = 0;
    auto oldest_unregistered = held_.end();
    for (auto it = held_.begin(); it != held_.end(); ++it) {
      if (it->uid != uid) continue;
      ++same_uid;
      auto connection = it->connection.lock();
      if (oldest_unregistered == held_.end() && connection && !connection->registered()) {
        oldest_unregistered = it;  // held_ is in order of acceptance
      }
    }
    if (same_uid >= options_.max_connections_per_uid) {
      if (oldest_unregistered == held_.end()) {
        return "uid " + std::to_string(uid) + " already holds " + std::to_string(same_uid) +
               " connections";
      }
      // With a limit of 8 and 8 held, the oldest connection that has not registered gives way,
      // leaving 7 plus the new one. Registered connections are not closed for a newcomer.
      if (auto connection = oldest_unregistered->connection.lock()) connection->invalidate();
      held_.erase(oldest_unregistered);
    }
  }
  // Counted after the step above, so a place freed there helps: 32 held become 31, and the peer
  // fits under a limit of 32. This limit itself closes nothing.
  if (options_.max_connections > 0 && held_.size() >= options_.max_connections) {
    return std::to_string(held_.size()) + " connections are held already";
  }
  return std::nullopt;
}

}  // namespace velk::platform::ipc
