// Connections and listeners inside one process: this test program is both ends, listed in
// its own manifest as our app, so the peer checks run for real.

#include "platform/ipc/connection.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <random>
#include <set>
#include <thread>

#include "platform/ipc/listener.h"
#include "platform/ipc/protocols.h"
#include "platform/ipc/testing/ipc_test_support.h"

namespace velk::platform::ipc {
namespace {

using testing::Events;
using testing::kAppRequirement;
using testing::kHelperRequirement;

// Each entry gives the selector, the argument type, whether the method is one-way, and the reply
// type. "unserved:" is declared here but gets no handler in make_service, so a call passes our own
// interface and fails at the peer.
const Interface& test_interface() {
  static const Interface interface("TestService",
                                   {{"echo:", ValueType::kData, false, ValueType::kData},
                                    {"note:", ValueType::kData, true},
                                    {"twice:", ValueType::kNone, false, ValueType::kInt64},
                                    {"never:", ValueType::kNone, false, ValueType::kInt64},
                                    {"hold:", ValueType::kNone, false, ValueType::kInt64},
                                    {"wrongType:", ValueType::kNone, false, ValueType::kInt64},
                                    {"current:", ValueType::kNone, false, ValueType::kInt64},
                                    {"unserved:", ValueType::kNone, false, ValueType::kInt64}});
  return interface;
}

// Everything the handlers touch; shared, because handlers may outlive a test's stack.
struct World {
  // Guards the containers below. The Events counters are bumped and waited on without it.
  std::mutex mutex;
  std::vector<std::string> notes;
  std::set<std::thread::id> note_threads;
  // Reply blocks kept by "hold:", so that its calls stay unanswered until a test uses or drops
  // them.
  std::vector<ReplyBlock> held;
  std::vector<std::shared_ptr<Connection>> server_connections;
  std::vector<std::string> refusals;
  Events noted, served, accepted, refused, server_interrupted, server_invalidated;
  Events client_interrupted, client_invalidated;
};

// The outcome of one call: how often each end ran, and with what.
struct CallResult {
  // The handlers write on the connection's thread while the test reads on its own, so both sides
  // lock this.
  std::mutex mutex;
  int replies = 0;
  std::vector<int64_t> errors;
  Value value;
  Events done;
};

// Each handler bumps served, so a test that finds it at zero knows that no request reached the
// service. The handlers hold world by shared pointer, which keeps it alive for as long as the
// service exists.
std::shared_ptr<ExportedObject> make_service(std::shared_ptr<World> world) {
  auto service = std::make_shared<ExportedObject>();
  service->on("echo:", [world](Invocation& call) {
    world->served.add();
    call.reply(Value::bytes(call.argument.data));
  });
  service->on("note:", [world](Invocation& call) {
    {
      std::lock_guard lock(world->mutex);
      world->notes.push_back(call.argument.data);
      world->note_threads.insert(std::this_thread::get_id());
    }
    world->served.add();
    // Counted only after the note is stored and the lock released: a test that has waited for
    // noted finds the note in place and can take the mutex.
    world->noted.add();
  });
  service->on("twice:", [world](Invocation& call) {
    world->served.add();
    EXPECT_TRUE(call.reply(Value::int64(1)));
    // The block sends one reply at most, and its result tells whether this use was the one that
    // counted.
    EXPECT_FALSE(call.reply(Value::int64(2)));
  });
  // Returns without replying or keeping the block, so the block is dropped with the invocation and
  // the caller gets kErrorNoReply.
  service->on("never:", [world](Invocation&) { world->served.add(); });
  service->on("hold:", [world](Invocation& call) {
    std::lock_guard lock(world->mutex);
    world->held.push_back(call.reply);
    world->served.add();
  });
  service->on("wrongType:", [world](Invocation& call) {
    world->served.add();
    // The interface declares an integer reply, so send_reply finds the mismatch and sends
    // kErrorReplyInvalid instead of these bytes.
    call.reply(Value::bytes("not a number"));
  });
  service->on("current:", [world](Invocation& call) {
    world->served.add();
    // The second operand matters: two null pointers would compare equal and hide a missing current
    // connection.
    call.reply(Value::boolean(Connection::current() == call.connection && call.connection));
  });
  return service;
}

class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manifest_path_ = testing::write_self_manifest(folder_.path(), &manifest_);
    resolver_ = std::make_shared<identity::CodeIdentityResolver>(
        identity::CodeIdentityOptions{manifest_path_, "/var/lib/dpkg/info"});
    socket_ = folder_.path() + "/test.sock";
  }
  // Ends the connections a test left open. The server list is copied so that invalidate runs
  // without the world's mutex, which the service's handlers take on the connections' threads.
  void TearDown() override {
    for (auto& connection : clients_) connection->invalidate();
    if (listener_) listener_->invalidate();
    std::vector<std::shared_ptr<Connection>> servers;
    {
      std::lock_guard lock(world_->mutex);
      servers = world_->server_connections;
      world_->held.clear();
    }
    for (auto& connection : servers) connection->invalidate();
  }

  // Starts the listener with the usual service. An empty requirement leaves the listener without a
  // peer check of its own, and accept false makes the delegate turn every connection away. A
  // failed ASSERT in here ends only this helper, not the test that called it.
  void listen(const std::string& requirement = kAppRequirement, bool accept = true) {
    listener_ = Listener::create(socket_, {resolver_});
    if (!requirement.empty()) {
      ASSERT_TRUE(listener_->set_connection_code_signing_requirement(requirement));
    }
    auto world = world_;
    auto service = make_service(world);
    listener_->set_delegate([world, service, accept](const std::shared_ptr<Connection>& c) {
      world->accepted.add();
      // Returning here leaves the connection without handlers, so the server-side end events are
      // not counted for a refused one.
      if (!accept) return false;
      c->set_exported_interface(test_interface());
      c->set_exported_object(service);
      c->set_interruption_handler([world] { world->server_interrupted.add(); });
      c->set_invalidation_handler([world] { world->server_invalidated.add(); });
      {
        std::lock_guard lock(world->mutex);
        world->server_connections.push_back(c);
      }
      // Comes last because interfaces, object and handlers must be set before messages can be
      // delivered.
      c->resume();
      return true;
    });
    listener_->set_refusal_handler([world](pid_t, uid_t, const std::string& reason) {
      {
        std::lock_guard lock(world->mutex);
        world->refusals.push_back(reason);
      }
      world->refused.add();
    });
    std::string error;
    ASSERT_TRUE(listener_->resume(&error)) << error;
  }

  // Returns without waiting for the connection to be made; calls sent meanwhile are queued.
  // clients_ keeps a second reference for TearDown, so dropping the returned pointer alone does
  // not release the connection.
  std::shared_ptr<Connection> connect(const std::string& requirement = kAppRequirement) {
    auto connection = Connection::connect_to(socket_, {resolver_});
    if (!requirement.empty()) {
      EXPECT_TRUE(connection->set_code_signing_requirement(requirement));
    }
    connection->set_remote_object_interface(test_interface());
    auto world = world_;
    connection->set_interruption_handler([world] { world->client_interrupted.add(); });
    connection->set_invalidation_handler([world] { world->client_invalidated.add(); });
    connection->resume();
    clients_.push_back(connection);
    return connection;
  }

  // Starts a call and returns at once. Both handlers share the result, so it outlives this
  // function, and both bump done: waiting for one event covers success and failure alike, and the
  // separate counts show if more than one end ran.
  static std::shared_ptr<CallResult> call(const std::shared_ptr<Connection>& connection,
                                          std::string_view selector, Value argument) {
    auto result = std::make_shared<CallResult>();
    auto proxy = connection->remote_object_proxy_with_error_handler([result](const Error& error) {
      EXPECT_EQ(error.domain, kErrorDomain);
      {
        std::lock_guard lock(result->mutex);
        result->errors.push_back(error.code);
      }
      result->done.add();
    });
    proxy.call(selector, std::move(argument), [result](Value value) {
      {
        std::lock_guard lock(result->mutex);
        ++result->replies;
        result->value = std::move(value);
      }
      result->done.add();
    });
    return result;
  }

  // Waits for the first end of the call, be it a reply or an error. A time-out is recorded as a
  // failure, but the test goes on with the result as it is.
  static std::shared_ptr<CallResult> finished(std::shared_ptr<CallResult> result) {
    EXPECT_TRUE(result->done.wait_for_count(1));
    return result;
  }

  testing::ScratchFolder folder_;
  identity::Manifest manifest_;
  std::string manifest_path_, socket_;
  std::shared_ptr<identity::CodeIdentityResolver> resolver_;
  std::shared_ptr<World> world_ = std::make_shared<World>();
  std::shared_ptr<Listener> listener_;
  std::vector<std::shared_ptr<Connection>> clients_;
};

// Seeded with the size, so the same size gives the same bytes on every run and a failure can be
// repeated. Different sizes start from different seeds.
std::string random_bytes(size_t size) {
  std::mt19937_64 random(size);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

TEST_F(ConnectionTest, LargeMessagesArriveIntact) {
  listen();
  auto connection = connect();
  const std::string one_mebibyte = random_bytes(size_t{1} << 20);
  auto proxy = connection->remote_object_proxy_with_error_handler(
      [](const Error& error) { ADD_FAILURE() << error.description; });
  proxy.send("note:", Value::bytes(one_mebibyte));
  ASSERT_TRUE(world_->noted.wait_for_count(1));
  {
    std::lock_guard lock(world_->mutex);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings, a mebibyte each, on
    // a mismatch.
    EXPECT_TRUE(world_->notes[0] == one_mebibyte);
  }
  // One byte over 8 MiB. The loop reads at most 64 KiB at a time, so each direction needs at least
  // 129 reads, and the frame must be put together across all of them.
  const std::string reply_bytes = random_bytes((size_t{8} << 20) + 1);
  auto echo = finished(call(connection, "echo:", Value::bytes(reply_bytes)));
  EXPECT_EQ(echo->replies, 1);
  EXPECT_TRUE(echo->errors.empty());
  EXPECT_TRUE(echo->value.data == reply_bytes);
}

TEST_F(ConnectionTest, EachCallEndsInExactlyOneReplyOrOneError) {
  listen();
  auto connection = connect();
  // Each row gives a call and the complete list of ends it may have. Replies and errors are both
  // checked, so a call that ended twice, or in the wrong way, fails its row.
  const struct {
    const char* selector;
    Value argument;
    int replies;
    std::vector<int64_t> errors;
  } cases[] = {
      {"twice:", Value::none(), 1, {}},  // the second reply is dropped by the reply block
      {"never:", Value::none(), 0, {kErrorNoReply}},  // a dropped reply block answers with an error
      {"wrongType:", Value::none(), 0, {kErrorReplyInvalid}},
      {"unserved:", Value::none(), 0, {kErrorNoSuchMethod}},  // not exported by the peer
      {"nope:", Value::none(), 0, {kErrorNoSuchMethod}},      // not in our remote interface
      {"note:", Value::bytes("x"), 0, {kErrorNoSuchMethod}},  // one-way, called with a reply
      {"echo:", Value::int64(1), 0, {kErrorNoSuchMethod}},    // wrong argument type
      {"echo:", Value::bytes(std::string(kMaxPayloadBytes + 1, 'x')), 0, {kErrorMessageTooLarge}},
  };
  for (const auto& c : cases) {
    auto result = finished(call(connection, c.selector, c.argument));
    // A round trip after the call: anything late for it would have arrived by now.
    finished(call(connection, "echo:", Value::bytes("barrier")));
    std::lock_guard lock(result->mutex);
    EXPECT_EQ(result->replies, c.replies) << c.selector;
    EXPECT_EQ(result->errors, c.errors) << c.selector;
  }
  auto twice = call(connection, "twice:", Value::none());
  finished(twice);
  // The value is that of the first reply, 1; had the second got through, it would be 2.
  EXPECT_EQ(twice->value, Value::int64(1));
  auto current = finished(call(connection, "current:", Value::none()));
  EXPECT_EQ(current->value, Value::boolean(true));
  auto proxy = connection->remote_object_proxy_with_error_handler(nullptr);
  EXPECT_TRUE(proxy.conforms_to(test_interface()));
  EXPECT_FALSE(proxy.conforms_to(inventory_helper_protocol()));
}

// The proxy has no error handler, so a failed send would go unreported here; it would show as
// noted never reaching 300. The single thread id shows that the handlers did not run on a pool.
TEST_F(ConnectionTest, OneWayMessagesArriveInOrderOnOneThread) {
  listen();
  auto connection = connect();
  auto proxy = connection->remote_object_proxy_with_error_handler(nullptr);
  constexpr int kCount = 300;
  for (int i = 0; i < kCount; ++i) proxy.send("note:", Value::bytes(std::to_string(i)));
  ASSERT_TRUE(world_->noted.wait_for_count(kCount));
  std::lock_guard lock(world_->mutex);
  ASSERT_EQ(world_->notes.size(), static_cast<size_t>(kCount));
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(world_->notes[i], std::to_string(i));
  EXPECT_EQ(world_->note_threads.size(), 1u);
}

TEST_F(ConnectionTest, ClosingGivesOneInvalidationAndThePeerOneInterruption) {
  listen();
  auto connection = connect();
  auto pending = call(connection, "hold:", Value::none());
  // The call must have reached the server before the connection ends; otherwise no reply block
  // would be held for the check further down.
  ASSERT_TRUE(world_->served.wait_for_count(1));
  connection->invalidate();
  // The second call must change nothing, which the invalidation count of 1 at the end confirms.
  connection->invalidate();
  ASSERT_TRUE(world_->client_invalidated.wait_for_count(1));
  finished(pending);
  EXPECT_EQ(pending->errors, std::vector<int64_t>{kErrorInvalid});
  EXPECT_EQ(pending->replies, 0);
  // An accepted connection reports its interruption before its invalidation, so once this wait is
  // over the interruption count is final.
  ASSERT_TRUE(world_->server_invalidated.wait_for_count(1));
  EXPECT_EQ(world_->server_interrupted.count(), 1);
  EXPECT_EQ(world_->client_interrupted.count(), 0);
  EXPECT_FALSE(connection->is_valid());

  // After the end: sends fail once each, the held reply goes nowhere, nothing repeats.
  auto late = finished(call(connection, "echo:", Value::bytes("late")));
  // enqueue sees the ended state and refuses the message before encoding it, so nothing is
  // written.
  EXPECT_EQ(late->errors, std::vector<int64_t>{kErrorInvalid});
  {
    std::lock_guard lock(world_->mutex);
    ASSERT_EQ(world_->held.size(), 1u);
    // True here means that the block had not been used before, not that the reply arrived: the
    // connection is over.
    EXPECT_TRUE(world_->held[0](Value::int64(7)));
  }
  EXPECT_EQ(world_->client_invalidated.count(), 1);
  EXPECT_EQ(world_->server_invalidated.count(), 1);
  EXPECT_EQ(world_->server_interrupted.count(), 1);
}

TEST_F(ConnectionTest, PeerFailingTheListenersRequirementNeverReachesTheDelegate) {
  listen(kHelperRequirement);  // this program is the app, not the helper
  auto connection = connect();
  auto result = finished(call(connection, "echo:", Value::bytes("hello")));
  // The error is kErrorInterrupted and not kErrorInvalid because the other side closed the
  // connection; ours was not invalidated.
  EXPECT_EQ(result->errors, std::vector<int64_t>{kErrorInterrupted});
  ASSERT_TRUE(world_->refused.wait_for_count(1));
  EXPECT_EQ(world_->accepted.count(), 0);
  EXPECT_EQ(world_->served.count(), 0);
  ASSERT_TRUE(world_->client_interrupted.wait_for_count(1));
  std::lock_guard lock(world_->mutex);
  // The refusal text carries the numeric status, which shows that the peer was turned away by the
  // requirement and not for some other reason.
  EXPECT_NE(world_->refusals[0].find(std::to_string(identity::kCodeStatusRequirementFailed)),
            std::string::npos)
      << world_->refusals[0];
}

TEST_F(ConnectionTest, DelegateThatRefusesClosesTheConnectionSilently) {
  listen(kAppRequirement, /*accept=*/false);
  auto connection = connect();
  auto result = finished(call(connection, "echo:", Value::bytes("hello")));
  EXPECT_EQ(result->errors, std::vector<int64_t>{kErrorInterrupted});
  EXPECT_EQ(world_->accepted.count(), 1);
  EXPECT_EQ(world_->served.count(), 0);
  EXPECT_EQ(world_->server_invalidated.count(), 0);
  ASSERT_TRUE(world_->client_interrupted.wait_for_count(1));
  // An interrupted connection nobody holds any more ends by itself, once.
  EXPECT_EQ(world_->client_invalidated.count(), 0);
  // Both references must go, the one in clients_ and the local one, before the connection counts
  // as held by nobody.
  clients_.clear();
  connection.reset();
  EXPECT_TRUE(world_->client_invalidated.wait_for_count(1));
}

TEST_F(ConnectionTest, RequirementSetOnAnAcceptedConnectionIsCheckedBeforeDelivery) {
  // The helper's way: no listener requirement; each accepted connection gets its own.
  listener_ = Listener::create(socket_, {resolver_});
  auto world = world_;
  auto service = make_service(world);
  listener_->set_delegate([world, service](const std::shared_ptr<Connection>& c) {
    world->accepted.add();
    // Set inside the delegate and before resume, so the check takes place before the accepted
    // connection delivers anything.
    EXPECT_TRUE(c->set_code_signing_requirement(kHelperRequirement));
    c->set_exported_interface(test_interface());
    c->set_exported_object(service);
    c->set_interruption_handler([world] { world->server_interrupted.add(); });
    c->set_invalidation_handler([world] { world->server_invalidated.add(); });
    c->resume();
    return true;
  });
  std::string error;
  ASSERT_TRUE(listener_->resume(&error)) << error;
  auto connection = connect();
  auto proxy = connection->remote_object_proxy_with_error_handler(nullptr);
  // Sent ahead of the echo and without an error handler; the served count of zero at the end
  // covers both messages.
  proxy.send("note:", Value::bytes("must not arrive"));
  auto result = finished(call(connection, "echo:", Value::bytes("hello")));
  EXPECT_EQ(result->errors, std::vector<int64_t>{kErrorInterrupted});
  ASSERT_TRUE(world_->server_invalidated.wait_for_count(1));
  // The server ended the connection itself, so it reports invalidation without an interruption.
  // The client, on the other end of the same event, sees an interruption.
  EXPECT_EQ(world_->server_interrupted.count(), 0);
  EXPECT_EQ(world_->accepted.count(), 1);
  EXPECT_EQ(world_->served.count(), 0);
}

// The mirror of the listener's check: here the dialling side refuses. Because our own side ends
// the connection, the call fails with kErrorInvalid and no interruption is reported.
TEST_F(ConnectionTest, ListenerFailingOurRequirementIsNeverSpokenTo) {
  listen("");
  auto connection = connect(kHelperRequirement);
  auto result = finished(call(connection, "echo:", Value::bytes("hello")));
  EXPECT_EQ(result->errors, std::vector<int64_t>{kErrorInvalid});
  ASSERT_TRUE(world_->client_invalidated.wait_for_count(1));
  EXPECT_EQ(world_->client_interrupted.count(), 0);
  ASSERT_TRUE(world_->server_invalidated.wait_for_count(1));
  EXPECT_EQ(world_->served.count(), 0);
  // The identity stays available after the requirement has failed, so a caller can still see who
  // answered.
  ASSERT_TRUE(connection->peer_identity());
  EXPECT_EQ(connection->peer_identity()->info->identifier, "org.velk");
}

// No listener was started, so the socket path does not exist. Whether the call is queued before
// the attempt fails or made after it, it ends in kErrorInvalid.
TEST_F(ConnectionTest, ConnectingToNobodyInvalidates) {
  auto connection = connect();
  auto result = finished(call(connection, "echo:", Value::bytes("hello")));
  EXPECT_EQ(result->errors, std::vector<int64_t>{kErrorInvalid});
  EXPECT_TRUE(world_->client_invalidated.wait_for_count(1));
  EXPECT_EQ(world_->client_interrupted.count(), 0);
}

// A bare socket without a Connection behind it, so a test can write bytes that encode_frame would
// not produce. The caller closes the descriptor; the result is -1 when nobody accepts. The zeroed
// address supplies the terminator after the copied path.
int raw_connect(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST_F(ConnectionTest, FramesWhoseLengthLiesAreRefused) {
  listen();
  std::string frame;
  // A well-formed one-way "note:" that would be served if sent whole, so the served count of zero
  // at the end is down to the altered length or the missing bytes.
  ASSERT_TRUE(encode_frame({Interface::wire_selector(*test_interface().find("note:")), 0, 0,
                            Value::bytes(std::string(1000, 'n'))},
                           &frame));
  // A length over the bound: refused at the header; the bytes after it are never read.
  {
    std::string lying = frame;
    const uint32_t length = static_cast<uint32_t>(kMaxPayloadBytes + 1);
    // The frame starts with its payload length in four bytes; only those are changed, to one more
    // than the bound.
    std::memcpy(lying.data(), &length, 4);
    int fd = raw_connect(socket_);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, lying.data(), lying.size()), static_cast<ssize_t>(lying.size()));
    ASSERT_TRUE(world_->server_invalidated.wait_for_count(1));
    EXPECT_EQ(world_->server_interrupted.count(), 0);  // we ended it, not the peer
    char byte;
    EXPECT_EQ(read(fd, &byte, 1), 0);  // and the peer sees the end
    close(fd);
  }
  // A length longer than what is sent before the peer leaves: nothing is delivered.
  {
    int fd = raw_connect(socket_);
    ASSERT_GE(fd, 0);
    // 30 bytes of a frame whose payload alone is 1000: the reader keeps waiting for the rest until
    // the close arrives as end of stream.
    ASSERT_EQ(write(fd, frame.data(), 30), 30);
    close(fd);
    // The counters run on through the whole test, so 2 means this connection's invalidation after
    // the first block's. The interruption count of 1 belongs to this one, since here the peer
    // left.
    ASSERT_TRUE(world_->server_invalidated.wait_for_count(2));
    EXPECT_EQ(world_->server_interrupted.count(), 1);
  }
  EXPECT_EQ(world_->served.count(), 0);
  // The listener carries on for honest peers.
  auto connection = connect();
  EXPECT_EQ(finished(call(connection, "echo:", Value::bytes("still here")))->replies, 1);
}

// Nothing is resumed, so the texts are judged when they are set, without a listener or a peer.
// Refused texts do not stop a later known one from being taken.
TEST_F(ConnectionTest, RequirementsOutsideTheKnownTextsDoNotCompile) {
  auto connection = Connection::connect_to(socket_, {resolver_});
  EXPECT_FALSE(connection->set_code_signing_requirement("anchor apple or true"));
  EXPECT_FALSE(connection->set_code_signing_requirement(""));
  EXPECT_TRUE(connection->set_code_signing_requirement(kHelperRequirement));
  auto listener = Listener::create(socket_, {resolver_});
  EXPECT_FALSE(listener->set_connection_code_signing_requirement("identifier \"org.velk\""));
  EXPECT_TRUE(listener->set_connection_code_signing_requirement(kAppRequirement));
}

TEST_F(ConnectionTest, ListenerClaimsOnlyItsOwnOrAStaleSocket) {
  // A regular file at the path is not ours to remove.
  std::ofstream(socket_) << "keep me";
  auto blocked = Listener::create(socket_, {resolver_});
  std::string error;
  EXPECT_FALSE(blocked->resume(&error));
  EXPECT_TRUE(std::filesystem::is_regular_file(socket_));
  std::filesystem::remove(socket_);

  // A socket left by a listener that died is replaced.
  int stale = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socket_.data(), socket_.size());
  ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Closing the descriptor does not remove the file that bind made, so a socket without an owner
  // stays at the path.
  close(stale);
  listen();
  // A live one is not.
  auto second = Listener::create(socket_, {resolver_});
  EXPECT_FALSE(second->resume(&error));
  auto connection = connect();
  // The first listener must still serve after the second one's failed attempt, which shows that
  // its socket file was left in place.
  EXPECT_EQ(finished(call(connection, "echo:", Value::bytes("x")))->replies, 1);
  struct stat st {};
  ASSERT_EQ(lstat(socket_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);  // open to knock; the peer check decides
  listener_->invalidate();
  listener_.reset();
  EXPECT_FALSE(std::filesystem::exists(socket_));

  ListenerOptions narrow{resolver_};
  // Overrides the default mode seen above, so that only the owner of the socket file can connect.
  narrow.socket_mode = 0600;
  auto owner_only = Listener::create(socket_, narrow);
  ASSERT_TRUE(owner_only->resume(&error)) << error;
  ASSERT_EQ(lstat(socket_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace velk::platform::ipc
