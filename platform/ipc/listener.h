#pragma once

// A listener on a Unix socket path. Each new peer is pinned (pidfd) and, when the listener
// has a code-signing requirement, checked against it before the delegate ever sees the
// connection; a refused peer is closed without a byte read or written. The delegate
// decides on the rest: it configures and resumes the connection and returns true, or
// returns false and the connection is closed without any handler running.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/identity/code_identity.h"
#include "platform/identity/code_requirement.h"
#include "platform/identity/peer_trust.h"
#include "platform/ipc/connection.h"

namespace velk::platform::ipc {

struct ListenerOptions {
  std::shared_ptr<identity::CodeIdentityResolver> resolver;  // empty: the process-wide one
  // Mode of the socket file. The root programs narrow it to root and the velk group
  // (root_service_listener_options below); the default suits listeners whose peers are
  // decided by the code requirement alone.
  mode_t socket_mode = 0666;
  // Group of the socket file; none: the group we run with.
  std::optional<gid_t> socket_group;
  // Who may talk to us at all (uid, installed program, loader environment), checked with
  // the peer's credentials before the code requirement; none: anyone the file mode lets in.
  std::optional<identity::PeerTrustPolicy> trust;
  size_t max_outgoing_bytes = size_t{64} << 20;
  // Each held connection costs a thread and three descriptors, so their number is capped
  // per peer uid and in all (0: no cap). A peer over its uid's cap displaces that uid's
  // oldest connection that has not registered, or else is turned away; a peer over the
  // total is turned away.
  size_t max_connections_per_uid = 0;
  size_t max_connections = 0;
  // A connection that has not registered within this long is closed; zero: never.
  std::chrono::milliseconds registration_timeout{0};
  // A Unix stream socket already bound and listening (one systemd hands over), or -1. The
  // listener takes it over instead of binding its path: the file's mode and group are the
  // binder's business, and the file is left in place when the listener stops, since it
  // belongs to whoever bound it. Every check on peers applies as to a socket of our own.
  int adopted_socket_fd = -1;
};

// The options of a root program's listener: the socket is root:velk 0660 and each peer must
// be root or in the group and run one of `trusted_programs` as installed. Without the group
// the socket is root's alone (0600) and `warning` says why.
ListenerOptions root_service_listener_options(std::vector<std::string> trusted_programs,
                                              std::string* warning);

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  using Delegate = std::function<bool(const std::shared_ptr<Connection>&)>;
  // Why a peer was turned away before the delegate, or cut off later because it is no longer
  // what was admitted: for logging and tests. Called from the accept thread or from the
  // connection's thread. uid is -1 when the kernel gave no credentials.
  using RefusalHandler = std::function<void(pid_t pid, uid_t uid, const std::string& reason)>;

  static std::shared_ptr<Listener> create(std::string socket_path, ListenerOptions options = {});
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // False (and the earlier requirement kept) when the text does not compile.
  bool set_connection_code_signing_requirement(std::string_view text);
  void set_delegate(Delegate delegate);
  void set_refusal_handler(RefusalHandler handler);

  // Binds and starts accepting. A stale socket file nobody listens on is replaced; any
  // other file at the path is left alone and the listener fails. With an adopted socket,
  // fails unless it is a listening Unix stream socket.
  bool resume(std::string* error);
  // Stops accepting and removes the socket file it bound (before it returns); accepted
  // connections carry on.
  void invalidate();

  const std::string& socket_path() const { return socket_path_; }

 private:
  Listener(std::string socket_path, ListenerOptions options);
  bool adopt(std::string* error);
  void accept_loop();
  void handle(int fd);
  // With mutex_ held.
  void remove_own_socket_file();
  // Accept thread only: forget ended connections, close those whose registration time ran
  // out, and say how long until the next one does (-1: none waits).
  int tend_held_connections();
  // Accept thread only: room for one more connection of `uid`, or why there is none.
  std::optional<std::string> make_room_for(uid_t uid);

  struct Held {
    std::weak_ptr<Connection> connection;
    uid_t uid;
    std::chrono::steady_clock::time_point accepted;
  };

  const std::string socket_path_;
  const ListenerOptions options_;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  dev_t socket_device_ = 0;
  ino_t socket_inode_ = 0;
  bool owns_socket_file_ = false;

  mutable std::mutex mutex_;
  bool running_ = false;
  bool stopped_ = false;
  std::optional<identity::CodeRequirement> requirement_;
  Delegate delegate_;
  RefusalHandler refusal_handler_;
  std::thread thread_;
  std::vector<Held> held_;  // accept thread only
  // The first process admitted with each image, for telling its forked copies.
  identity::ExecImageRecord exec_images_;
};

}  // namespace velk::platform::ipc
