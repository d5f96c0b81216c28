/*
 * Moves framed messages between a connection's outgoing queue and its socket. Senders go through
 * enqueue, which encodes the frame, records the waiting call and wakes the poll loop; the loop
 * writes queued bytes when the socket has room and feeds what it reads to the frame reader. A
 * complete frame goes to deliver, which matches a reply to its pending call or hands a request to
 * the exported handler. mutex_ guards the queue, the pending calls and the state, and is released
 * before handlers run.
 */
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "platform/ipc/connection.h"  // IWYU pragma: associated
#include "platform/ipc/connection_scope.h"

// The bytes on a connection's socket: queueing framed messages out, the poll loop, reading
// frames in, and handing each to the call waiting for it or to the exported object.

namespace velk::platform::ipc {

void Connection::fail_message(const std::function<void(const Error&)>& error, int64_t code) {
  if (!error) return;
  post([error, code] { error(make_error(code)); });
}

// A refused message is reported through error, so with a null error it is dropped without notice.
// The pending call is recorded under the same lock that queues its bytes; deliver takes that lock
// too, so it cannot look up a reply before its entry exists.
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
      // The min keeps the subtraction from wrapping. With a limit of 100 and 90 bytes waiting, 10
      // are left: a 10-byte frame is queued, an 11-byte one ends here.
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

// enqueue gets no error handler from here, so a reply it refused would vanish. Type and size are
// checked first and turned into error frames, which the caller can receive.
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

// write_offset_ counts the bytes of the front message already sent: if send takes 4 of 10, the
// next one starts at 4 with 6 left. True may also mean the socket is full and bytes remain; false
// means it failed.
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

bool Connection::peer_still_trusted(bool force) {
  if (!options_.peer_recheck || !peer_) return true;
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - peer_checked_at_ < kPeerRecheckInterval) return true;
  // peer_ is written only before the thread starts; this runs on the connection's thread.
  auto refusal = options_.peer_recheck(*peer_);
  if (!refusal) {
    peer_checked_at_ = std::chrono::steady_clock::now();
    return true;
  }
  if (options_.peer_cut) options_.peer_cut(peer_->pid, peer_->uid, *refusal);
  return false;
}

void Connection::loop() {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    run_tasks();
    bool want_write;
    {
      std::lock_guard lock(mutex_);
      if (invalidate_requested_) break;
      // POLLOUT is asked for only with bytes waiting, since an idle socket is nearly always
      // writable and poll would keep returning at once.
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
    if ((fds[0].revents & POLLOUT) && !peer_still_trusted(false)) {
      finish(false);
      return;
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
      // One read can hold several frames or a piece of one; reader_ carries the unfinished frame
      // over to the next read.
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
          // Every request is served only to the process that was admitted, as it was.
          if (!peer_still_trusted(true)) {
            finish(false);
            return;
          }
          deliver(std::move(frame));
          std::lock_guard lock(mutex_);
          // A handler may have called invalidate, and frames left in input are then not delivered.
          // This leaves the inner loop only; the check at the top of the outer one ends that too.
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
    // Erased before the handler runs, so a second reply with this id finds nothing.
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
  // one_way == expects_reply catches both mismatches: a one-way method asked for a reply, and a
  // replying method called without asking for one.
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
    invocation.reply = ReplyBlock::for_call(weak_from_this(), frame.call_id, method->reply);
  }
  CurrentScope scope(invocation.connection);
  (*handler)(invocation);
}

}  // namespace velk::platform::ipc
