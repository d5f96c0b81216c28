/*
 * Runs one Unix-socket connection on a thread of its own. resume(), or an invalidate() that comes
 * first, starts the thread; run() then dials if needed, checks the peer and enters loop(), while
 * finish() reports the end to pending calls and handlers. Other threads reach the shared fields
 * under mutex_ and hand work over through post(), which queues a task and signals wake_fd_. Tasks
 * and handlers are called with the mutex released, so they may call back into the connection.
 */
#include "platform/ipc/connection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/ipc/connection_scope.h"

// The connection's life: configuration, its thread, connecting and checking the peer, and
// the end events. The bytes on the socket are in connection_io.cc.

namespace velk::platform::ipc {
namespace {

// Weak, so being current does not keep a connection alive; current() gives null outside a
// CurrentScope.
thread_local std::weak_ptr<Connection> tls_current;

// How often an interrupted connection looks whether anyone still holds it.
constexpr int kOrphanCheckMs = 250;

}  // namespace

// Remembers what was current before, so nested scopes on one thread unwind to the outer
// connection.
CurrentScope::CurrentScope(const std::shared_ptr<Connection>& connection)
    : previous_(std::exchange(tls_current, connection)) {}

CurrentScope::~CurrentScope() { tls_current = std::move(previous_); }

Connection::Connection(ConnectionOptions options, std::string socket_path)
    : options_(std::move(options)), socket_path_(std::move(socket_path)) {
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

Connection::~Connection() {
  // A joinable std::thread must not be destroyed, and a thread cannot join itself, hence the two
  // branches. On another thread the join is short, because the connection's thread has dropped its
  // own reference by then.
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();  // the last reference went away on our own thread as it ended
    } else {
      thread_.join();
    }
  }
  // finish() leaves fd_ at -1, so this is for an accepted socket whose thread never started.
  if (fd_ >= 0) close(fd_);
  if (wake_fd_ >= 0) close(wake_fd_);
}

std::shared_ptr<Connection> Connection::connect_to(std::string socket_path,
                                                   ConnectionOptions options) {
  if (!options.resolver) options.resolver = identity::CodeIdentityResolver::shared();
  return std::shared_ptr<Connection>(new Connection(std::move(options), std::move(socket_path)));
}

std::shared_ptr<Connection> Connection::accepted(int fd, identity::PeerProcess peer,
                                                 std::optional<identity::CodeIdentity> identity,
                                                 ConnectionOptions options) {
  if (!options.resolver) options.resolver = identity::CodeIdentityResolver::shared();
  auto connection = std::shared_ptr<Connection>(new Connection(std::move(options), std::string()));
  connection->dials_out_ = false;
  // The connection owns the descriptor from here on and closes it.
  connection->fd_ = fd;
  connection->peer_ = std::move(peer);
  connection->peer_identity_ = std::move(identity);
  return connection;
}

bool Connection::set_code_signing_requirement(std::string_view text) {
  auto requirement = identity::CodeRequirement::compile(text);
  // Text that does not compile leaves an earlier requirement in force. check_peer() copies the
  // requirement while the connection is being established, so set it before resume().
  if (!requirement) return false;
  std::lock_guard lock(mutex_);
  requirement_ = std::move(requirement);
  return true;
}

void Connection::set_exported_interface(Interface interface) {
  std::lock_guard lock(mutex_);
  exported_interface_ = std::move(interface);
}

void Connection::set_exported_object(std::shared_ptr<ExportedObject> object) {
  std::lock_guard lock(mutex_);
  exported_object_ = std::move(object);
}

void Connection::set_remote_object_interface(Interface interface) {
  std::lock_guard lock(mutex_);
  remote_interface_ = std::move(interface);
}

void Connection::set_interruption_handler(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  interruption_handler_ = std::move(handler);
}

void Connection::set_invalidation_handler(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  invalidation_handler_ = std::move(handler);
}

// The caller holds mutex_. The new thread stops at that mutex in establish() until the caller lets
// go, so it sees the fields set here. thread_started_ is set first, so a second call does nothing.
void Connection::start_thread_locked() {
  if (thread_started_) return;
  thread_started_ = true;
  loop_running_ = true;
  state_ = State::kConnecting;
  // The thread keeps the connection alive until it is invalidated, as a live connection
  // must outlive whoever created it.
  thread_ = std::thread([self = shared_from_this()]() mutable {
    self->run();
    self.reset();
  });
}

void Connection::resume() {
  std::lock_guard lock(mutex_);
  if (state_ != State::kSuspended) return;
  start_thread_locked();
}

void Connection::invalidate() {
  std::lock_guard lock(mutex_);
  if (state_ == State::kInvalidated || invalidate_requested_) return;
  invalidate_requested_ = true;
  // Even a connection that was never resumed gets its thread, so that finish() can call the
  // invalidation handler there; establish() sees the request and does not dial.
  if (!thread_started_) {
    start_thread_locked();
  }
  uint64_t one = 1;
  if (wake_fd_ >= 0) (void)!write(wake_fd_, &one, sizeof one);
}

RemoteProxy Connection::remote_object_proxy_with_error_handler(
    std::function<void(const Error&)> handler) {
  RemoteProxy proxy;
  proxy.connection_ = weak_from_this();
  proxy.error_handler_ = std::move(handler);
  return proxy;
}

std::shared_ptr<Connection> Connection::current() { return tls_current.lock(); }

pid_t Connection::peer_pid() const {
  std::lock_guard lock(mutex_);
  return peer_ ? peer_->pid : -1;
}

uid_t Connection::peer_uid() const {
  std::lock_guard lock(mutex_);
  return peer_ ? peer_->uid : static_cast<uid_t>(-1);
}

std::optional<identity::CodeIdentity> Connection::peer_identity() const {
  std::lock_guard lock(mutex_);
  return peer_identity_;
}

// An interrupted connection still counts as valid. The answer turns false as soon as invalidate()
// is called, possibly before the invalidation handler has run.
bool Connection::is_valid() const {
  std::lock_guard lock(mutex_);
  return state_ != State::kInvalidated && !invalidate_requested_;
}

void Connection::wake() {
  uint64_t one = 1;
  // An eventfd adds up what is written, so several wakes before one read merge into a single
  // signal.
  if (wake_fd_ >= 0) (void)!write(wake_fd_, &one, sizeof one);
}

void Connection::post(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  // Tasks posted before the start wait in the queue for the thread. After its end they run here at
  // once, with the lock released because a task may need it.
  if (!loop_running_ && thread_started_) {
    lock.unlock();
    task();  // the connection's thread is gone; nothing else can run it
    return;
  }
  tasks_.push_back(std::move(task));
  lock.unlock();
  wake();
}

void Connection::run_tasks() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) return;
      // Tasks are taken one at a time and run unlocked, so one that posts another has it run in
      // this same pass.
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    CurrentScope scope(shared_from_this());
    task();
  }
}

void Connection::run() {
  // A failed dial or peer check ends the connection as invalid, without a call to the interruption
  // handler.
  if (!establish()) {
    finish(false);
    return;
  }
  loop();
}

bool Connection::establish() {
  {
    std::lock_guard lock(mutex_);
    if (invalidate_requested_) return false;
  }
  if (dials_out_) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zeroed address supplies the terminator, so one byte must stay free: with Linux's
    // 108-byte sun_path the longest path is 107 bytes.
    if (socket_path_.empty() || socket_path_.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, socket_path_.data(), socket_path_.size());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int rc;
    do {
      rc = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      close(fd);
      return false;
    }
    auto peer = identity::peer_process_of_socket(fd, nullptr);
    std::lock_guard lock(mutex_);
    // Stored before the peer is tested, so that finish() closes the socket when establish() fails
    // from here on.
    fd_ = fd;
    if (!peer) return false;
    peer_ = std::move(peer);
  }
  if (!check_peer()) return false;
  int flags = fcntl(fd_, F_GETFL);
  if (flags < 0 || fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  std::lock_guard lock(mutex_);
  // Looked at again because invalidate() may have been called during the dial or the peer check,
  // which run without the lock.
  if (invalidate_requested_) return false;
  state_ = State::kActive;
  return true;
}

bool Connection::check_peer() {
  std::optional<identity::CodeRequirement> requirement;
  const identity::PeerProcess* peer = nullptr;
  {
    std::lock_guard lock(mutex_);
    requirement = requirement_;
    peer = peer_ ? &*peer_ : nullptr;
  }
  if (!requirement) return true;
  if (peer == nullptr) return false;
  // peer_ is written only before the thread starts (or above, on this thread).
  identity::CodeIdentity identity = options_.resolver->identity_of_process(*peer);
  identity::CodeStatus status = requirement->check(identity);
  std::lock_guard lock(mutex_);
  // Kept even when the check fails, so the invalidation handler can still ask who the peer was.
  peer_identity_ = std::move(identity);
  return status == identity::kCodeStatusValid;
}

void Connection::finish(bool peer_gone) {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (peer_gone) {
    std::unordered_map<uint64_t, PendingCall> pending;
    std::function<void()> interruption;
    {
      std::lock_guard lock(mutex_);
      state_ = State::kInterrupted;
      // Swapped out under the lock and failed after it is released, so an error callback may start
      // a new call without disturbing the loop below.
      pending.swap(pending_);
      outgoing_.clear();
      outgoing_bytes_ = 0;
      write_offset_ = 0;
      interruption = interruption_handler_;
    }
    {
      CurrentScope scope(shared_from_this());
      for (auto& [id, call] : pending) {
        if (call.error) call.error(make_error(kErrorInterrupted));
      }
      if (interruption) interruption();
    }
    // A connection we made stays interrupted until its owner invalidates it; messages sent
    // meanwhile fail at once. One we accepted can never hear from its peer again.
    while (dials_out_) {
      run_tasks();
      {
        std::lock_guard lock(mutex_);
        if (invalidate_requested_) break;
      }
      // Once nobody but this thread holds the connection, nobody can invalidate it: end it
      // here rather than keep a thread for it forever.
      if (weak_from_this().use_count() <= 1) break;
      pollfd wake{wake_fd_, POLLIN, 0};
      if (poll(&wake, 1, kOrphanCheckMs) > 0) {
        // Reading resets the eventfd's counter; left unread, it would make every later poll()
        // return at once.
        uint64_t count;
        (void)!read(wake_fd_, &count, sizeof count);
      }
    }
  }
  std::unordered_map<uint64_t, PendingCall> pending;
  std::function<void()> invalidation;
  std::function<void()> interruption;
  std::shared_ptr<ExportedObject> object;
  {
    std::lock_guard lock(mutex_);
    state_ = State::kInvalidated;
    invalidate_requested_ = true;
    pending.swap(pending_);
    outgoing_.clear();
    outgoing_bytes_ = 0;
    invalidation = std::move(invalidation_handler_);
    // Not called here, only taken out with the others, so that whatever the handlers hold is
    // released outside the lock, even a reference to this connection.
    interruption = std::move(interruption_handler_);
    object = std::move(exported_object_);
  }
  CurrentScope scope(shared_from_this());
  // After an interruption these are just the calls registered since, as the earlier ones have
  // already failed with kErrorInterrupted.
  for (auto& [id, call] : pending) {
    if (call.error) call.error(make_error(kErrorInvalid));
  }
  run_tasks();
  if (invalidation) invalidation();
  // From here on, failures are reported on the caller's thread.
  {
    std::lock_guard lock(mutex_);
    loop_running_ = false;
  }
  // Picks up tasks queued between the previous run_tasks() and the change of the flag. post()
  // queues nothing after that change, so no task is left behind.
  run_tasks();
}

}  // namespace velk::platform::ipc
