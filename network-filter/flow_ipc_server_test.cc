/*
 * Drives the server with in-memory connections that record what they receive, and with a real
 * policy store on a manually advanced task runner, so no socket or thread is involved. The tests
 * check who may set the block list, the order of reply, report and observer, the size limit and
 * the logging of failed sends.
 */
#include "network-filter/flow_ipc_server.h"

#include <gtest/gtest.h>

#include "network-filter/test_support.h"
#include "schema/message_util.h"

namespace velk::network_filter {
namespace {

using testing::CapturedLog;
using testing::ManualTaskRunner;

// Both receive methods append to the one calls list, which shows order across kinds, while events
// and reports keep the bytes. A call is recorded even when fail is set, because fail is only what
// the sender gets back.
class RecordingConnection : public AppConnection {
 public:
  std::optional<PlatformError> ReceiveFlowEvent(const std::string& bytes) override {
    calls.push_back("event");
    events.push_back(bytes);
    return fail;
  }
  std::optional<PlatformError> ReceiveEnforcementReport(const std::string& bytes) override {
    calls.push_back("report");
    reports.push_back(bytes);
    return fail;
  }
  void Invalidate() override { ++invalidated; }

  std::vector<std::string> calls;
  std::vector<std::string> events;
  std::vector<std::string> reports;
  int invalidated = 0;
  std::optional<PlatformError> fail;
};

std::string Policy(std::vector<std::string> paths) {
  velk::macos::v1::EnforcementPolicy policy;
  for (auto& path : paths) policy.add_blocked_executable_paths(path);
  return *velk::schema::encode(policy);
}

// The padding goes into the remote address as plain characters, so a test can grow the encoded
// message one byte at a time.
velk::macos::v1::CapturedFlowEvent Event(std::size_t padding = 0) {
  velk::macos::v1::CapturedFlowEvent event;
  event.set_id("00000000-0000-0000-0000-000000000001");
  event.set_remote_address(std::string(padding, 'a'));
  return event;
}

// Joins store and server in both directions: the server applies policies to the store, and the
// store publishes its scheduled reports through the server. The members are declared in dependency
// order, because store_ takes runner_ and server_ takes store_ while they are constructed.
class FlowIpcServerTest : public ::testing::Test {
 protected:
  FlowIpcServerTest() : store_(std::nullopt, runner_, [] { return 5000; }), server_(store_) {
    store_.SetReportPublisher(
        [this](const std::string& r) { server_.PublishEnforcementReport(r); });
  }
  // Relies on the server replying before Register returns, since the lambda writes to a local
  // variable. The dynamic_cast gives null for a null connection, so the refused case can use this
  // helper too.
  bool Register(const std::shared_ptr<AppConnection>& connection) {
    std::optional<bool> reply;
    server_.Register(connection, [&](bool ok) {
      reply = ok;
      if (auto* recording = dynamic_cast<RecordingConnection*>(connection.get())) {
        recording->calls.push_back("reply");
      }
    });
    EXPECT_TRUE(reply.has_value());
    return reply.value_or(false);
  }

  CapturedLog log_;
  ManualTaskRunner runner_;
  EnforcementPolicyStore store_;
  FlowIpcServer server_;
};

TEST_F(FlowIpcServerTest, RegistrationThenFlows) {
  auto app = std::make_shared<RecordingConnection>();
  EXPECT_TRUE(Register(app));
  server_.PublishFlowEvent(Event());
  // The reply has to come before the report, so the application knows it is registered when the
  // first report arrives.
  EXPECT_EQ(app->calls, (std::vector<std::string>{"reply", "report", "event"}));
  velk::macos::v1::EnforcementReport report;
  ASSERT_TRUE(velk::schema::decode(app->reports[0], report));
  EXPECT_EQ(report.since_unix_ms(), 5000);
  EXPECT_EQ(report.programs_size(), 0);
  EXPECT_TRUE(log_.Contains("The application registered for flow metadata"));
  EXPECT_FALSE(Register(nullptr));
}

TEST_F(FlowIpcServerTest, EachAcceptedRegistrationAsksForTheLiveFlowsAfterItsReport) {
  auto app = std::make_shared<RecordingConnection>();
  int asked = 0;
  server_.SetRegistrationObserver([&] {
    ++asked;
    app->calls.push_back("live flows");
  });
  // A refused registration returns before the observer is reached, so the count stays at zero.
  EXPECT_FALSE(Register(nullptr));
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(Register(app));
  // Registering the same connection again still counts as accepted and runs the whole sequence
  // once more.
  EXPECT_TRUE(Register(app));
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(app->calls, (std::vector<std::string>{"reply", "report", "live flows", "reply",
                                                  "report", "live flows"}));
}

TEST_F(FlowIpcServerTest, NothingIsQueuedWithoutAnApplication) {
  server_.PublishFlowEvent(Event());
  // The bytes need not be a valid report: the server forwards them without decoding.
  server_.PublishEnforcementReport("x");
  auto app = std::make_shared<RecordingConnection>();
  Register(app);
  EXPECT_EQ(app->events.size(), 0u);
  EXPECT_EQ(app->reports.size(), 1u);  // only the registration's own report
}

TEST_F(FlowIpcServerTest, LaterRegistrationReplacesTheFirst) {
  auto first = std::make_shared<RecordingConnection>();
  auto second = std::make_shared<RecordingConnection>();
  Register(first);
  Register(second);
  // The first connection is closed once, by the second registration; nothing else in this test
  // invalidates it.
  EXPECT_EQ(first->invalidated, 1);
  server_.PublishFlowEvent(Event());
  EXPECT_EQ(first->events.size(), 0u);
  EXPECT_EQ(second->events.size(), 1u);
  // Registering again on the same connection keeps it and sends another report.
  Register(second);
  EXPECT_EQ(second->invalidated, 0);
  EXPECT_EQ(second->reports.size(), 2u);
  // The replaced connection may no longer set the list.
  EXPECT_FALSE(server_.ApplyEnforcementPolicy(first, Policy({"/opt/a"})));
  EXPECT_TRUE(store_.Blocked().empty());
}

TEST_F(FlowIpcServerTest, PolicyOnlyFromTheRegisteredConnection) {
  auto app = std::make_shared<RecordingConnection>();
  const std::string policy = Policy({"/opt/a"});
  // The same bytes are refused here and accepted after registration, so only the sender makes the
  // difference.
  EXPECT_FALSE(server_.ApplyEnforcementPolicy(app, policy));
  EXPECT_TRUE(store_.Blocked().empty());
  Register(app);
  EXPECT_TRUE(server_.ApplyEnforcementPolicy(app, policy));
  EXPECT_EQ(store_.Blocked(), BlockSet({"/opt/a"}));
  // A lone 0xff is an unfinished protobuf varint, so decoding fails and the registered sender gets
  // false as well.
  EXPECT_FALSE(server_.ApplyEnforcementPolicy(app, "\xff"));
}

TEST_F(FlowIpcServerTest, EndedConnectionStopsDelivery) {
  auto app = std::make_shared<RecordingConnection>();
  auto other = std::make_shared<RecordingConnection>();
  Register(app);
  server_.ConnectionDidEnd(other.get());  // not the registered one: nothing changes
  EXPECT_TRUE(server_.HasRegisteredApplication());
  server_.ConnectionDidEnd(app.get());
  EXPECT_FALSE(server_.HasRegisteredApplication());
  // The line count is taken after the connection ended, to show that an event without a receiver
  // is dropped silently and not logged as an error.
  const auto lines = log_.Lines().size();
  server_.PublishFlowEvent(Event());
  EXPECT_EQ(app->events.size(), 0u);
  EXPECT_EQ(log_.Lines().size(), lines);
}

TEST_F(FlowIpcServerTest, SizeLimitIsInclusive) {
  auto app = std::make_shared<RecordingConnection>();
  Register(app);
  // Find the padding that makes the encoded event exactly 1 MiB.
  std::size_t padding = kMaxAppMessageBytes - velk::schema::encode(Event(0))->size() - 4;
  while (velk::schema::encode(Event(padding))->size() < kMaxAppMessageBytes) ++padding;
  ASSERT_EQ(velk::schema::encode(Event(padding))->size(), kMaxAppMessageBytes);
  server_.PublishFlowEvent(Event(padding));
  server_.PublishFlowEvent(Event(padding + 1));
  EXPECT_EQ(app->events.size(), 1u);
  server_.PublishEnforcementReport(std::string(kMaxAppMessageBytes, 'r'));
  server_.PublishEnforcementReport(std::string(kMaxAppMessageBytes + 1, 'r'));
  // One report came from the registration and one is the message at the limit; the longer one
  // never arrived.
  EXPECT_EQ(app->reports.size(), 2u);
}

TEST_F(FlowIpcServerTest, DeliveryErrorsAreLogged) {
  auto app = std::make_shared<RecordingConnection>();
  Register(app);
  // Set after registering, so the registration's own report succeeds. A failed send leaves the
  // connection registered, which is why the second publish is attempted and logged too.
  app->fail = PlatformError{"posix", 32, "Broken pipe"};
  server_.PublishFlowEvent(Event());
  server_.PublishEnforcementReport("r");
  EXPECT_TRUE(log_.Contains("Failed to publish flow metadata: posix#32 Broken pipe"));
  EXPECT_TRUE(log_.Contains("Failed to publish drop counts: posix#32 Broken pipe"));
}

TEST_F(FlowIpcServerTest, ScheduledReportReachesTheApplication) {
  auto app = std::make_shared<RecordingConnection>();
  Register(app);
  ASSERT_TRUE(server_.ApplyEnforcementPolicy(app, Policy({"/opt/a"})));
  store_.RecordDrop("/opt/a");
  // Advancing the runner lets the store's delayed report run. Index 0 holds the empty report from
  // registration, so the counted drop is in the one at index 1.
  runner_.Advance(1000);
  ASSERT_EQ(app->reports.size(), 2u);
  velk::macos::v1::EnforcementReport report;
  ASSERT_TRUE(velk::schema::decode(app->reports[1], report));
  ASSERT_EQ(report.programs_size(), 1);
  EXPECT_EQ(report.programs(0).dropped_flows(), 1u);
}

}  // namespace
}  // namespace velk::network_filter
