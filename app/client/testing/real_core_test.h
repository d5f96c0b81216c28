// A test fixture over the real core library, loaded the way the program loads it
// (VELK_CORE_LIBRARY names the built library), with the client's two queues on manual pumps
// over one fake clock that starts at the real time, since the core reads the real time.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/client/core_functions.h"
#include "app/client/velk_core_client.h"
#include "platform/exec/manual_executor.h"

namespace velk::app::testing {

class RealCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "velk-real-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    home = pattern;
    VelkCoreClient::Options options;
    options.mainExecutor = &main;
    options.coreQueue = &core;
    options.dataHome = [this] { return std::optional<std::filesystem::path>(home); };
    options.coreLibrary = VELK_CORE_LIBRARY;
    Result<std::unique_ptr<VelkCoreClient>> made = VelkCoreClient::create(options);
    ASSERT_TRUE(made.ok()) << coreErrorCode(made.error()) << " " << coreErrorDetail(made.error());
    client = std::move(made).value();
  }
  void TearDown() override {
    client.reset();
    pump();
    std::filesystem::remove_all(home);
  }
  void pump() {
    while (core.run_until_idle() + main.run_until_idle() > 0) {
    }
  }
  void advance(platform::Nanos step) {
    core.advance(step);
    pump();
  }
  // The result a change or read delivers, after pumping.
  Result<CoreSnapshotProjection> await(
      const std::function<void(VelkCoreClient::SnapshotCompletion)>& start, bool gated = false) {
    std::optional<Result<CoreSnapshotProjection>> out;
    start([&](Result<CoreSnapshotProjection> r) { out.emplace(std::move(r)); });
    pump();
    if (gated) advance(std::chrono::seconds(1));
    if (!out) return VelkCoreClientError::invalidSnapshot("no result delivered");
    return std::move(*out);
  }

  NetworkFlow flowTo(const char* id, const char* address, int64_t port) {
    NetworkFlow flow;
    flow.id = *parseUuid(id);
    const double now = static_cast<double>(clock.wall_unix_ms()) / 1000.0;
    flow.timestamp = Date{now};
    flow.firstSeen = Date{now - 2};
    flow.application.name = "curl";
    flow.application.executablePath = "/usr/bin/curl";
    flow.application.processID = 4242;
    flow.application.processInstanceID = "4242:1";
    flow.application.signingStatus = SigningStatus::kTrusted;
    flow.application.attribution = AttributionQuality::kExact;
    flow.destination.ipAddress = address;
    flow.destination.port = port;
    flow.destination.domain = "example.org";
    flow.transportProtocol = NetworkTransportProtocol::kTcp;
    flow.direction = FlowDirection::kOutbound;
    flow.bytesSent = 1200;
    flow.bytesReceived = 5400;
    flow.state = ConnectionState::kEstablished;
    return flow;
  }

  // The core reads the real time; the client's window must agree with it.
  platform::FakeClock clock{platform::SystemClock::instance().wall_unix_ms()};
  platform::ManualExecutor main{clock};
  platform::ManualExecutor core{clock};
  std::filesystem::path home;
  std::unique_ptr<VelkCoreClient> client;
};

}  // namespace velk::app::testing
