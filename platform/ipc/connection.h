#pragma once

// One connection between two of our programs over a Unix stream socket: exported and remote
// interfaces, calls with reply blocks, one-way messages, and the two end events.
//
// Guarantees:
// - Everything a connection delivers (incoming calls, replies, proxy errors, interruption,
//   invalidation) runs on the connection's own thread, one at a time, in arrival order.
// - Before any byte is read from or written to the peer, the peer is checked against the
//   code-signing requirement when one is set; a peer that fails never reaches our code.
// - A call's reply handler or its proxy error handler runs exactly once, never both; a reply
//   block on the serving side sends at most one reply, and one dropped without being called
//   sends an error so the caller is not left waiting.
// - Interruption (the peer went away) and invalidation (the connection is over for good) are
//   each reported at most once. A connection we accepted is invalidated right after its
//   interruption, since nothing can ever arrive on it again; one we made stays interrupted
//   (sends fail at once) until it is invalidated or nobody holds it any more.
// - A resumed connection lives until it is invalidated, even when its creator lets go.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "platform/identity/code_identity.h"
#include "platform/identity/code_requirement.h"
#include "platform/identity/peer_process.h"
#include "platform/ipc/error.h"
#include "platform/ipc/exported_object.h"
#include "platform/ipc/frame.h"
#include "platform/ipc/interface.h"
#include "platform/ipc/remote_proxy.h"

namespace velk::platform::ipc {

struct ConnectionOptions {
  // Judges peers; empty means the process-wide resolver.
  std::shared_ptr<identity::CodeIdentityResolver> resolver;
  // Bytes that may wait to be written before further messages fail with kErrorQueueFull.
  size_t max_outgoing_bytes = size_t{64} << 20;
  // For a peer we accepted: why it may no longer be served (it exec'd, it mapped foreign
  // code), or nothing. Asked before each message it sends us is delivered, and before
  // bytes go out to it when the last answer is older than kPeerRecheckInterval; a refusal
  // ends the connection, and `peer_cut` hears why.
  std::function<std::optional<std::string>(const identity::PeerProcess&)> peer_recheck;
  std::function<void(pid_t pid, uid_t uid, const std::string& reason)> peer_cut;
};

// How stale the last look at a peer may be before more bytes are sent to it.
inline constexpr std::chrono::milliseconds kPeerRecheckInterval{250};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // A connection to the listener at `socket_path`; nothing happens before resume().
  static std::shared_ptr<Connection> connect_to(std::string socket_path,
                                                ConnectionOptions options = {});
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Configuration, before resume(). The requirement must compile; false otherwise (and the
  // earlier requirement, if any, stays).
  bool set_code_signing_requirement(std::string_view text);
  void set_exported_interface(Interface interface);
  void set_exported_object(std::shared_ptr<ExportedObject> object);
  void set_remote_object_interface(Interface interface);
  void set_interruption_handler(std::function<void()> handler);
  void set_invalidation_handler(std::function<void()> handler);

  // Starts the connection: connects (outgoing side), checks the peer, then delivers.
  // Messages sent before resume() wait and go out after the peer check passes.
  void resume();
  // Ends the connection for good; the invalidation handler follows once.
  void invalidate();

  RemoteProxy remote_object_proxy_with_error_handler(std::function<void(const Error&)> handler);

  // The connection whose message is being delivered on this thread, if any.
  static std::shared_ptr<Connection> current();

  // What is known of the peer once it was checked (or accepted).
  pid_t peer_pid() const;
  uid_t peer_uid() const;
  std::optional<identity::CodeIdentity> peer_identity() const;
  bool is_valid() const;

  // The service says the peer has introduced itself (the application registered, or made
  // its first request). A listener closes accepted connections that stay unregistered past
  // its registration time-out, and displaces them first when a peer is over its cap.
  void mark_registered() { registered_.store(true); }
  bool registered() const { return registered_.load(); }

 private:
  friend class Listener;
  friend class ReplyBlock;
  friend class RemoteProxy;
  enum class State { kSuspended, kConnecting, kActive, kInterrupted, kInvalidated };
  struct PendingCall {
    std::function<void(Value)> reply;
    std::function<void(const Error&)> error;
    ValueType reply_type = ValueType::kNone;
  };

  Connection(ConnectionOptions options, std::string socket_path);
  // The listener's side of an accepted socket, already checked against the listener's own
  // requirement when it has one.
  static std::shared_ptr<Connection> accepted(int fd, identity::PeerProcess peer,
                                              std::optional<identity::CodeIdentity> identity,
                                              ConnectionOptions options);

  // Life of the connection's thread (connection.cc): connect and check the peer, then the
  // end events once the loop is over.
  void run();
  bool establish();
  bool check_peer();
  void finish(bool peer_gone);
  void start_thread_locked();
  void post(std::function<void()> task);
  void run_tasks();
  void wake();

  // Bytes on the socket (connection_io.cc): the poll loop, framing out and in, and handing
  // each incoming frame to the pending call or the exported object it is for.
  void loop();
  bool write_some();
  // False (and the peer told of) when peer_recheck refuses the peer; `force`: ask even when
  // the last answer is recent.
  bool peer_still_trusted(bool force);
  void deliver(Frame frame);
  void deliver_call(Frame frame);
  void fail_message(const std::function<void(const Error&)>& error, int64_t code);
  void enqueue(Frame frame, std::optional<PendingCall> pending,
               const std::function<void(const Error&)>& error);
  void send_reply(uint64_t call_id, ValueType declared, Value value);
  void send_error(uint64_t call_id, int64_t code);

  const ConnectionOptions options_;
  const std::string socket_path_;
  bool dials_out_ = true;  // false for connections a listener accepted
  int fd_ = -1;
  int wake_fd_ = -1;

  mutable std::mutex mutex_;
  State state_ = State::kSuspended;
  bool invalidate_requested_ = false;
  std::optional<identity::CodeRequirement> requirement_;
  Interface exported_interface_;
  std::shared_ptr<ExportedObject> exported_object_;
  Interface remote_interface_;
  std::function<void()> interruption_handler_;
  std::function<void()> invalidation_handler_;
  std::optional<identity::PeerProcess> peer_;
  std::optional<identity::CodeIdentity> peer_identity_;
  std::deque<std::string> outgoing_;
  size_t outgoing_bytes_ = 0;
  size_t write_offset_ = 0;
  std::unordered_map<uint64_t, PendingCall> pending_;
  uint64_t next_call_id_ = 1;
  std::deque<std::function<void()>> tasks_;
  bool thread_started_ = false;
  bool loop_running_ = false;  // tasks posted now will run on the connection's thread
  std::thread thread_;
  FrameReader reader_;
  std::chrono::steady_clock::time_point peer_checked_at_{};  // the connection's thread only
  std::atomic<bool> registered_{false};
};

}  // namespace velk::platform::ipc
