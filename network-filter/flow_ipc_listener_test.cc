#include "network-filter/flow_ipc_listener.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "network-filter/test_support.h"
#include "platform/identity/peer_trust.h"
#include "platform/ipc/connection.h"
#include "platform/ipc/protocols.h"
#include "platform/ipc/testing/ipc_test_support.h"
#include "platform/process/process_facts.h"
#include "schema/message_util.h"

namespace velk::network_filter {
namespace {

namespace ipc = velk::platform::ipc;
namespace identity = velk::platform::identity;
using testing::CapturedLog;
using testing::ManualTaskRunner;

// The application's side, in this process: this test program is listed in a scratch manifest
// as the application "org.velk" of the test team, so it passes the filter's peer check.
class FakeApplication {
 public:
  FakeApplication(const std::string& socket, std::shared_ptr<identity::CodeIdentityResolver> r) {
    connection = ipc::Connection::connect_to(socket, {r});
    auto exported = std::make_shared<ipc::ExportedObject>();
    auto log = log_;
    exported->on("receiveFlowEvent:",
                 [log](ipc::Invocation& call) { log->Record("event:" + call.argument.data); });
    exported->on("receiveEnforcementReport:", [log](ipc::Invocation& call) {
      velk::macos::v1::EnforcementReport report;
      log->Record(velk::schema::decode(call.argument.data, report)
                      ? "report:" + std::to_string(report.programs_size())
                      : "report:bad");
    });
    exported->on("receiveObservation:", [](ipc::Invocation&) {});
    connection->set_exported_interface(ipc::flow_app_communication());
    connection->set_exported_object(exported);
    connection->set_remote_object_interface(ipc::flow_provider_communication());
    connection->resume();
  }
  ~FakeApplication() { connection->invalidate(); }

  // Calls a method with a reply and waits for it (bounded).
  std::optional<std::int64_t> Call(std::string_view selector, ipc::Value argument) {
    // Shared with the handlers, which may outlive a call that timed out.
    struct State {
      std::optional<std::int64_t> answer;
      ipc::testing::Events done;
    };
    auto state = std::make_shared<State>();
    auto proxy = connection->remote_object_proxy_with_error_handler(
        [state](const ipc::Error&) { state->done.add(); });
    proxy.call(selector, std::move(argument), [log = log_, state](ipc::Value value) {
      log->Record("reply:" + std::to_string(value.integer));
      state->answer = value.integer;
      state->done.add();
    });
    if (!state->done.wait_for_count(1, std::chrono::seconds(10))) return std::nullopt;
    return state->answer;
  }
  std::vector<std::string> Seen(std::size_t at_least) {
    log_->received.wait_for_count(static_cast<int>(at_least), std::chrono::seconds(10));
    std::lock_guard lock(log_->mutex);
    return log_->seen;
  }

  std::shared_ptr<ipc::Connection> connection;

 private:
  // What arrived, shared with the handlers: the connection's thread may still deliver after
  // this object is gone.
  struct Log {
    void Record(std::string what) {
      {
        std::lock_guard lock(mutex);
        seen.push_back(std::move(what));
      }
      received.add();
    }
    std::mutex mutex;
    std::vector<std::string> seen;
    ipc::testing::Events received;
  };
  std::shared_ptr<Log> log_ = std::make_shared<Log>();
};

std::string Policy(std::vector<std::string> paths) {
  velk::macos::v1::EnforcementPolicy policy;
  for (auto& path : paths) policy.add_blocked_executable_paths(path);
  return *velk::schema::encode(policy);
}

class FlowIpcListenerTest : public ::testing::Test {
 protected:
  FlowIpcListenerTest() : store_(std::nullopt, runner_, [] { return 1; }), server_(store_) {
    identity::Manifest manifest;
    manifest_path_ = ipc::testing::write_self_manifest(folder_.path(), &manifest);
    resolver_ = std::make_shared<identity::CodeIdentityResolver>(
        identity::CodeIdentityOptions{manifest_path_, "/var/lib/dpkg/info"});
    socket_ = folder_.path() + "/network-filter.sock";
  }
  void SetUp() override {
    // This test program plays the application, as root: the uid check admits root alone
    // without the group, so an unprivileged run would be refused as it should be.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to be admitted as the application";
  }

  CapturedLog log_;
  ipc::testing::ScratchFolder folder_;
  std::string manifest_path_;
  std::string socket_;
  const std::string self_ = velk::platform::read_own_executable_link().value_or("");
  std::shared_ptr<identity::CodeIdentityResolver> resolver_;
  ManualTaskRunner runner_;
  EnforcementPolicyStore store_;
  FlowIpcServer server_;
};

TEST_F(FlowIpcListenerTest, ApplicationRegistersSetsTheListAndReceivesEvents) {
  FlowIpcListener listener(server_, socket_, resolver_, {self_});
  ASSERT_TRUE(listener.Start());
  EXPECT_TRUE(log_.Contains("Flow metadata socket listener started"));
  // Root and the velk group may open the socket; without the group, root alone.
  struct stat st {};
  ASSERT_EQ(stat(socket_.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  if (auto group = identity::velk_group_id()) {
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    EXPECT_EQ(st.st_gid, *group);
  } else {
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(log_.Contains("group velk does not exist: only root may connect"));
  }
  FakeApplication app(socket_, resolver_);

  // Refused before registration, accepted after.
  EXPECT_EQ(
      app.Call("applyEnforcementPolicy:completionHandler:", ipc::Value::bytes(Policy({"/opt/a"}))),
      0);
  EXPECT_TRUE(store_.Blocked().empty());
  EXPECT_EQ(app.Call("register:", ipc::Value::none()), 1);
  EXPECT_EQ(
      app.Call("applyEnforcementPolicy:completionHandler:", ipc::Value::bytes(Policy({"/opt/a"}))),
      1);
  EXPECT_EQ(store_.Blocked(), BlockSet({"/opt/a"}));

  velk::macos::v1::CapturedFlowEvent event;
  event.set_id("X");
  server_.PublishFlowEvent(event);
  auto seen = app.Seen(5);
  // The registration's reply comes first, then its report, then the event.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0], "reply:0");
  EXPECT_EQ(seen[1], "reply:1");
  EXPECT_EQ(seen[2], "report:0");
  EXPECT_EQ(seen[3], "reply:1");
  EXPECT_EQ(seen[4], "event:" + *velk::schema::encode(event));
}

TEST_F(FlowIpcListenerTest, NoTeamIdentityMeansNoListener) {
  auto unsigned_resolver = std::make_shared<identity::CodeIdentityResolver>(
      identity::CodeIdentityOptions{folder_.path() + "/missing.json", "/var/lib/dpkg/info"});
  FlowIpcListener listener(server_, socket_, unsigned_resolver, {self_});
  EXPECT_FALSE(listener.Start());
  EXPECT_TRUE(log_.Contains("Cannot authenticate IPC without a signed Team identity"));
  EXPECT_FALSE(std::filesystem::exists(socket_));
}

TEST_F(FlowIpcListenerTest, NoSocketPathMeansNoListener) {
  FlowIpcListener listener(server_, "", resolver_, {self_});
  EXPECT_FALSE(listener.Start());
  EXPECT_TRUE(log_.Contains("NEMachServiceName is missing"));
}

TEST_F(FlowIpcListenerTest, ACopyOfTheApplicationElsewhereIsNeverServed) {
  // Same bytes, so the code identity alone would pass it; it is not the installed program.
  FlowIpcListener listener(server_, socket_, resolver_, {folder_.path() + "/installed/velk"});
  ASSERT_TRUE(listener.Start());
  FakeApplication app(socket_, resolver_);
  EXPECT_NE(app.Call("register:", ipc::Value::none()), std::optional<std::int64_t>(1));
  EXPECT_FALSE(server_.HasRegisteredApplication());
}

TEST_F(FlowIpcListenerTest, TwoThousandIdleConnectionsDoNotKeepTheApplicationOut) {
  FlowIpcListener listener(server_, socket_, resolver_, {self_});
  ASSERT_TRUE(listener.Start());
  // 2,000 connections that never register, from the application's own user and program:
  // the most a crowd could look like the application.
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_cur < 2200 && limit.rlim_max >= 2200) {
    limit.rlim_cur = 2200;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socket_.data(), socket_.size());
  std::vector<int> idle;
  for (int i = 0; i < 2000; ++i) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0) << i;
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << i;
    idle.push_back(fd);
  }
  FakeApplication app(socket_, resolver_);
  EXPECT_EQ(app.Call("register:", ipc::Value::none()), 1);
  EXPECT_TRUE(server_.HasRegisteredApplication());
  // The registered application is not displaced by the next crowd.
  for (int i = 0; i < 100; ++i) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    idle.push_back(fd);
  }
  EXPECT_EQ(
      app.Call("applyEnforcementPolicy:completionHandler:", ipc::Value::bytes(Policy({"/opt/a"}))),
      1);
  for (int fd : idle) close(fd);
}

TEST_F(FlowIpcListenerTest, ClosedApplicationIsForgotten) {
  FlowIpcListener listener(server_, socket_, resolver_, {self_});
  ASSERT_TRUE(listener.Start());
  {
    FakeApplication app(socket_, resolver_);
    ASSERT_EQ(app.Call("register:", ipc::Value::none()), 1);
    EXPECT_TRUE(server_.HasRegisteredApplication());
  }
  for (int i = 0; i < 500 && server_.HasRegisteredApplication(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(server_.HasRegisteredApplication());
}

TEST_F(FlowIpcListenerTest, ConnectionsOutlivingTheListenerNeverReachItsServer) {
  auto server = std::make_unique<FlowIpcServer>(store_);
  auto listener = std::make_unique<FlowIpcListener>(*server, socket_, resolver_,
                                                    std::vector<std::string>{self_});
  ASSERT_TRUE(listener->Start());
  FakeApplication app(socket_, resolver_);
  ASSERT_EQ(app.Call("register:", ipc::Value::none()), 1);
  listener.reset();
  server.reset();
  // The filter's end is invalidated with the listener; calls now fail or are refused.
  auto reply = app.Call("register:", ipc::Value::none());
  EXPECT_NE(reply, std::optional<std::int64_t>(1));
}

}  // namespace
}  // namespace velk::network_filter
