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
#include <vector>

namespace velk::platform::ipc {
namespace {

thread_local std::weak_ptr<Connection> tls_current;

// How often an interrupted connection looks whether anyone still holds it.
constexpr int kOrphanCheckMs = 250;

std::string error_description(int64_t code) {
  switch (code) {
    case kErrorInterrupted:
      return "The connection was interrupted.";
    case kErrorInvalid:
      return "The connection is invalid.";
    case kErrorReplyInvalid:
      return "The reply did not have the declared type.";
    case kErrorNoSuchMethod:
      return "The method is not part of the interface.";
    case kErrorMessageTooLarge:
      return "The message is too large.";
    case kErrorQueueFull:
      return "Too many messages are waiting to be sent.";
    case kErrorNoReply:
      return "The peer did not reply.";
    default:
      return "The connection failed.";
  }
}

Error make_error(int64_t code) {
  return Error{std::string(kErrorDomain), code, error_description(code)};
}

class CurrentScope {
 public:
  explicit CurrentScope(const std::shared_ptr<Connection>& connection)
      : previous_(std::exchange(tls_current, connection)) {}
  ~CurrentScope() { tls_current = std::move(previous_); }

 private:
  std::weak_ptr<Connection> previous_;
};

}  // namespace

// ----- reply blocks ----------------------------------------------------------------------

struct ReplyBlock::State {
  std::weak_ptr<Connection> connection;
  uint64_t call_id = 0;
  ValueType declared = ValueType::kNone;
  std::atomic<bool> called{false};

  ~State() {
    if (called.load()) return;
    // Dropped without an answer: tell the caller instead of leaving it waiting.
    if (auto connection_ptr = connection.lock()) connection_ptr->send_error(call_id, kErrorNoReply);
  }
};

bool ReplyBlock::operator()(Value value) const {
  if (!state_ || state_->called.exchange(true)) return false;
  if (auto connection = state_->connection.lock()) {
    connection->send_reply(state_->call_id, state_->declared, std::move(value));
  }
  return true;
}

// ----- exported objects and proxies ------------------------------------------------------

ExportedObject& ExportedObject::on(std::string selector, Handler handler) {
  handlers_[std::move(selector)] = std::move(handler);
  return *this;
}

const ExportedObject::Handler* ExportedObject::find(std::string_view selector) const {
  auto it = handlers_.find(selector);
  return it == handlers_.end() || !it->second ? nullptr : &it->second;
}

bool RemoteProxy::conforms_to(const Interface& interface) const {
  auto connection = connection_.lock();
  if (!connection) return false;
  std::lock_guard lock(connection->mutex_);
  return !connection->remote_interface_.empty() &&
         connection->remote_interface_.name() == interface.name();
}

void RemoteProxy::call(std::string_view selector, Value argument,
                       std::function<void(Value)> reply) const {
  auto connection = connection_.lock();
  if (!connection) {
    if (error_handler_) error_handler_(make_error(kErrorInvalid));
    return;
  }
  std::optional<MethodSpec> method;
  {
    std::lock_guard lock(connection->mutex_);
    if (const MethodSpec* found = connection->remote_interface_.find(selector)) method = *found;
  }
  if (!method || method->one_way || argument.type != method->argument) {
    connection->fail_message(error_handler_, kErrorNoSuchMethod);
    return;
  }
  Frame frame;
  frame.selector = Interface::wire_selector(*method);
  frame.flags = kFlagExpectsReply;
  frame.value = std::move(argument);
  connection->enqueue(std::move(frame),
                      Connection::PendingCall{std::move(reply), error_handler_, method->reply},
                      error_handler_);
}

void RemoteProxy::send(std::string_view selector, Value argument) const {
  auto connection = connection_.lock();
  if (!connection) {
    if (error_handler_) error_handler_(make_error(kErrorInvalid));
    return;
  }
  std::optional<MethodSpec> method;
  {
    std::lock_guard lock(connection->mutex_);
    if (const MethodSpec* found = connection->remote_interface_.find(selector)) method = *found;
  }
  if (!method || !method->one_way || argument.type != method->argument) {
    connection->fail_message(error_handler_, kErrorNoSuchMethod);
    return;
  }
  Frame frame;
  frame.selector = Interface::wire_selector(*method);
  frame.value = std::move(argument);
  connection->enqueue(std::move(frame), std::nullopt, error_handler_);
}

// ----- connection ------------------------------------------------------------------------

Connection::Connection(ConnectionOptions options, std::string socket_path)
    : options_(std::move(options)), socket_path_(std::move(socket_path)) {
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

Connection::~Connection() {
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();  // the last reference went away on our own thread as it ended
    } else {
      thread_.join();
    }
  }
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
  connection->fd_ = fd;
  connection->peer_ = std::move(peer);
  connection->peer_identity_ = std::move(identity);
  return connection;
}

bool Connection::set_code_signing_requirement(std::string_view text) {
  auto requirement = identity::CodeRequirement::compile(text);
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

bool Connection::is_valid() const {
  std::lock_guard lock(mutex_);
  return state_ != State::kInvalidated && !invalidate_requested_;
}

void Connection::wake() {
  uint64_t one = 1;
  if (wake_fd_ >= 0) (void)!write(wake_fd_, &one, sizeof one);
}

void Connection::post(std::function<void()> task) {
  std::unique_lock lock(mutex_);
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
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    CurrentScope scope(shared_from_this());
    task();
  }
}

void Connection::fail_message(const std::function<void(const Error&)>& error, int64_t code) {
  if (!error) return;
  post([error, code] { error(make_error(code)); });
}

void Connection::enqueue(Frame frame, std::optional<PendingCall> pending,
                         const std::function<void(const Error&)>& error) {
  std::unique_lock lock(mutex_);
  int64_t failure = 0;
  if (state_ == State::kInvalidated || invalidate_requested_) {
    failure = kErrorInvalid;
  } else if (state_ == State::kInterrupted) {
    failure = kErrorInterrupted;
  }
  std::string bytes;
  if (failure == 0) {
    if (pending) frame.call_id = next_call_id_++;
    if (!encode_frame(frame, &bytes)) {
      failure = kErrorMessageTooLarge;
    } else if (bytes.size() > options_.max_outgoing_bytes -
                                  std::min(options_.max_outgoing_bytes, outgoing_bytes_)) {
      failure = kErrorQueueFull;
    }
  }
  if (failure != 0) {
    lock.unlock();
    fail_message(error, failure);
    return;
  }
  if (pending) pending_.emplace(frame.call_id, std::move(*pending));
  outgoing_bytes_ += bytes.size();
  outgoing_.push_back(std::move(bytes));
  lock.unlock();
  wake();
}

void Connection::send_reply(uint64_t call_id, ValueType declared, Value value) {
  if (value.type != declared) {
    send_error(call_id, kErrorReplyInvalid);
    return;
  }
  if (value.type == ValueType::kData && value.data.size() > kMaxPayloadBytes) {
    send_error(call_id, kErrorMessageTooLarge);
    return;
  }
  Frame frame;
  frame.call_id = call_id;
  frame.flags = kFlagReply;
  frame.value = std::move(value);
  enqueue(std::move(frame), std::nullopt, nullptr);
}

void Connection::send_error(uint64_t call_id, int64_t code) {
  Frame frame;
  frame.call_id = call_id;
  frame.flags = kFlagReply | kFlagError;
  frame.value = Value::int64(code);
  enqueue(std::move(frame), std::nullopt, nullptr);
}

void Connection::run() {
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
    fd_ = fd;
    if (!peer) return false;
    peer_ = std::move(peer);
  }
  if (!check_peer()) return false;
  int flags = fcntl(fd_, F_GETFL);
  if (flags < 0 || fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  std::lock_guard lock(mutex_);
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
  peer_identity_ = std::move(identity);
  return status == identity::kCodeStatusValid;
}

bool Connection::write_some() {
  std::lock_guard lock(mutex_);
  while (!outgoing_.empty()) {
    const std::string& front = outgoing_.front();
    ssize_t n = send(fd_, front.data() + write_offset_, front.size() - write_offset_,
                     MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    write_offset_ += static_cast<size_t>(n);
    if (write_offset_ == front.size()) {
      outgoing_bytes_ -= front.size();
      outgoing_.pop_front();
      write_offset_ = 0;
    }
  }
  return true;
}

void Connection::loop() {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    run_tasks();
    bool want_write;
    {
      std::lock_guard lock(mutex_);
      if (invalidate_requested_) break;
      want_write = !outgoing_.empty();
    }
    pollfd fds[2] = {{fd_, static_cast<short>(POLLIN | (want_write ? POLLOUT : 0)), 0},
                     {wake_fd_, POLLIN, 0}};
    int ready = poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents & POLLIN) {
      uint64_t count;
      (void)!read(wake_fd_, &count, sizeof count);
    }
    if ((fds[0].revents & POLLOUT) && !write_some()) {
      finish(true);
      return;
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = read(fd_, buffer.data(), buffer.size());
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      if (n <= 0) {
        finish(true);
        return;
      }
      std::string_view input(buffer.data(), static_cast<size_t>(n));
      while (!input.empty()) {
        size_t consumed = 0;
        Frame frame;
        FrameReader::Status status = reader_.feed(input, &consumed, &frame);
        input.remove_prefix(consumed);
        if (status == FrameReader::Status::kInvalid) {
          // A peer that breaks the framing cannot be understood any further.
          finish(false);
          return;
        }
        if (status == FrameReader::Status::kFrame) {
          deliver(std::move(frame));
          std::lock_guard lock(mutex_);
          if (invalidate_requested_) break;
        }
      }
    }
  }
  finish(false);
}

void Connection::deliver(Frame frame) {
  if ((frame.flags & kFlagReply) == 0) {
    deliver_call(std::move(frame));
    return;
  }
  PendingCall call;
  {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(frame.call_id);
    if (it == pending_.end()) return;  // a reply nobody waits for: ignore it
    call = std::move(it->second);
    pending_.erase(it);
  }
  CurrentScope scope(shared_from_this());
  if (frame.flags & kFlagError) {
    int64_t code = frame.value.type == ValueType::kInt64 ? frame.value.integer : kErrorInvalid;
    if (call.error) call.error(make_error(code));
  } else if (frame.value.type != call.reply_type) {
    if (call.error) call.error(make_error(kErrorReplyInvalid));
  } else if (call.reply) {
    call.reply(std::move(frame.value));
  }
}

void Connection::deliver_call(Frame frame) {
  std::optional<MethodSpec> method;
  std::shared_ptr<ExportedObject> object;
  {
    std::lock_guard lock(mutex_);
    if (const MethodSpec* found = exported_interface_.find_wire(frame.selector)) method = *found;
    object = exported_object_;
  }
  const bool expects_reply = (frame.flags & kFlagExpectsReply) != 0;
  const ExportedObject::Handler* handler =
      method && object ? object->find(method->selector) : nullptr;
  if (handler == nullptr || method->one_way == expects_reply ||
      frame.value.type != method->argument || (frame.flags & kFlagError) != 0) {
    if (expects_reply) send_error(frame.call_id, kErrorNoSuchMethod);
    return;
  }
  Invocation invocation;
  invocation.connection = shared_from_this();
  invocation.method = &*method;
  invocation.argument = std::move(frame.value);
  if (expects_reply) {
    invocation.reply.state_ = std::make_shared<ReplyBlock::State>();
    invocation.reply.state_->connection = weak_from_this();
    invocation.reply.state_->call_id = frame.call_id;
    invocation.reply.state_->declared = method->reply;
  }
  CurrentScope scope(invocation.connection);
  (*handler)(invocation);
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
    interruption = std::move(interruption_handler_);
    object = std::move(exported_object_);
  }
  CurrentScope scope(shared_from_this());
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
  run_tasks();
}

}  // namespace velk::platform::ipc
