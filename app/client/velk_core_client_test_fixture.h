#pragma once

// The fixture the core client's tests share: the client on two manual queues with a fake
// core behind the C contract, in a temporary data folder.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/client/testing/fake_core.h"
#include "app/client/velk_core_client.h"
#include "platform/exec/manual_executor.h"
#include "platform/log/capturing_log_sink.h"

namespace velk::app {

inline constexpr const char* kFlowId = "11111111-1111-4111-8111-111111111111";

// What a completion received, and how often.
template <class T>
struct Received {
  int calls = 0;
  std::optional<Result<T>> result;

  std::function<void(Result<T>)> completion() {
    return [this](Result<T> r) {
      ++calls;
      result.emplace(std::move(r));
    };
  }
  std::string code() const { return result && !result->ok() ? coreErrorCode(result->error()) : ""; }
  std::string detail() const {
    return result && !result->ok() ? coreErrorDetail(result->error()) : "";
  }
};

using SnapshotReceived = Received<CoreSnapshotProjection>;

inline std::filesystem::path makeTempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velk-client-XXXXXX").string();
  const char* made = mkdtemp(pattern.data());
  return made != nullptr ? std::filesystem::path(made) : std::filesystem::path();
}

class CoreClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_log_sink(log);
    home = makeTempFolder();
    ASSERT_FALSE(home.empty());
    velk::v1::NetworkFlow* flow = fake.snapshot.add_flows();
    flow->set_id(kFlowId);
    flow->mutable_destination()->set_ip_address("192.0.2.1");
  }
  void TearDown() override {
    client.reset();
    // Reloads still scheduled run now, while the fake core is still there to answer them.
    advance(std::chrono::seconds(10));
    // Every buffer and error text handed out came back exactly once.
    EXPECT_EQ(fake.outstanding(), 0);
    EXPECT_EQ(fake.badFrees(), 0);
    platform::set_log_sink(nullptr);
    std::filesystem::remove_all(home);
  }

  VelkCoreClient::Options options() {
    VelkCoreClient::Options o;
    o.mainExecutor = &main;
    o.coreQueue = &core;
    o.functions = &fake.functions();
    o.dataHome = [this] { return std::optional<std::filesystem::path>(home); };
    return o;
  }
  void start() {
    Result<std::unique_ptr<VelkCoreClient>> made = VelkCoreClient::create(options());
    ASSERT_TRUE(made.ok()) << coreErrorDetail(made.error());
    client = std::move(made).value();
  }
  // Runs both queues until neither has work that is due now.
  void pump() {
    while (core.run_until_idle() + main.run_until_idle() > 0) {
    }
  }
  // Moves time on (running the core queue's work as it falls due), then pumps.
  void advance(platform::Nanos step) {
    core.advance(step);
    pump();
  }
  std::vector<testing::FakeCore::Call> callsOf(const std::string& function) {
    std::vector<testing::FakeCore::Call> out;
    for (const testing::FakeCore::Call& call : fake.calls()) {
      if (call.function == function) out.push_back(call);
    }
    return out;
  }
  std::vector<platform::LogRecord> logLines() { return log->records(); }

  platform::FakeClock clock{1'800'000'000'000};
  platform::ManualExecutor main{clock};
  platform::ManualExecutor core{clock};
  testing::FakeCore fake;
  std::shared_ptr<platform::CapturingLogSink> log = std::make_shared<platform::CapturingLogSink>();
  std::filesystem::path home;
  std::unique_ptr<VelkCoreClient> client;
};

}  // namespace velk::app
