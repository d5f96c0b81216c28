// The connections table over the real core: the rows the screen shows for what the core's
// snapshot lists, in the order it lists them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/client/core_functions.h"
#include "app/client/velk_core_client.h"
#include "app/model/test_language.h"
#include "app/screens/connections/connection_table_model.h"
#include "platform/exec/manual_executor.h"

namespace velk::app {
namespace {

using std::chrono::seconds;

class ConnectionsOverTheRealCoreTest : public ::testing::Test {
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
    if (gated) advance(seconds(1));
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

// The connections table shows the flows in the snapshot's order; nothing in the application
// sorts them again. A machine with hundreds of quiet connections that opened an hour ago and
// are still open must not push the connections that just ended below them: the table is newest
// first by last sighting, whatever the connection's state, and the quiet open ones are still
// there, said to be connected and found by the search.
TEST_F(ConnectionsOverTheRealCoreTest, TheConnectionsTableIsNewestFirstWithQuietOpenFlowsAmongTheClosedOnes) {
  ScopedLanguage english(UILanguage::kEnglish);
  const double now = static_cast<double>(clock.wall_unix_ms()) / 1000.0;
  struct Made {
    std::string domain;
    double lastSeen;
    ConnectionState state;
  };
  std::vector<Made> made;
  // 300 open connections last seen an hour ago, a second apart.
  for (int i = 0; i < 300; ++i) {
    made.push_back({"quiet-" + std::to_string(i) + ".example.net", now - 3600 - i,
                    ConnectionState::kEstablished});
  }
  // Twelve that ended within the last two minutes, one open among them, and one that ended
  // before the quiet ones were last seen.
  for (int i = 0; i < 12; ++i) {
    made.push_back({"ended-" + std::to_string(i) + ".example.org", now - 1 - 10.0 * i,
                    i % 2 == 0 ? ConnectionState::kClosed : ConnectionState::kFailed});
  }
  made.push_back({"live.example.net", now - 5, ConnectionState::kEstablished});
  made.push_back({"long-ago.example.org", now - 7200, ConnectionState::kClosed});

  std::vector<NetworkFlow> flows;
  for (size_t i = 0; i < made.size(); ++i) {
    char id[40];
    std::snprintf(id, sizeof id, "6f1c2d3e-4a5b-4c6d-8e7f-%012zx", 0x1000 + i);
    NetworkFlow flow = flowTo(id, "203.0.113.7", static_cast<int64_t>(1024 + i));
    flow.destination.domain = made[i].domain;
    flow.timestamp = Date{made[i].lastSeen};
    flow.firstSeen = Date{made[i].lastSeen - 2};
    flow.state = made[i].state;
    flows.push_back(std::move(flow));
  }
  Result<CoreSnapshotProjection> ingested =
      await([&](auto done) { client->ingestFlows(std::move(flows), done); }, true);
  ASSERT_TRUE(ingested.ok()) << coreErrorCode(ingested.error());
  ASSERT_EQ(ingested.value().ingestDiagnostics.rejectedObservations, 0u);
  Result<CoreSnapshotProjection> loaded = await([&](auto done) { client->loadSnapshot(done); });
  ASSERT_TRUE(loaded.ok()) << coreErrorCode(loaded.error());

  screens::ConnectionTableModel table;
  table.setSnapshot(std::make_shared<const std::vector<NetworkFlow>>(loaded.value().flows),
                    std::make_shared<const std::vector<SecurityFinding>>(loaded.value().findings),
                    {});
  ASSERT_EQ(table.count(), static_cast<int>(made.size()));
  const auto text = [&](int row, int role) {
    return table.data(table.index(row), role).toString().toStdString();
  };

  // Newest first by last sighting, every connection once.
  std::set<std::string> domains;
  for (int row = 0; row < table.count(); ++row) {
    const NetworkFlow* flow = table.flowAt(row);
    ASSERT_NE(flow, nullptr);
    domains.insert(flow->destination.domain.value_or(""));
    if (row > 0) {
      EXPECT_GT(table.flowAt(row - 1)->timestamp.secondsSince1970, flow->timestamp.secondsSince1970)
          << "row " << row << " (" << text(row, screens::ConnectionTableModel::kHostRole)
          << ") is newer than the row above it";
    }
  }
  EXPECT_EQ(domains.size(), made.size());
  // The connection that ended last leads; the open one seen five seconds ago sits between the
  // ended ones, and the quiet hour-old ones follow them, before the one that ended long ago.
  const std::vector<std::pair<int, std::string>> expected = {
      {0, "ended-0.example.org"},    {1, "live.example.net"},     {2, "ended-1.example.org"},
      {12, "ended-11.example.org"},  {13, "quiet-0.example.net"}, {312, "quiet-299.example.net"},
      {313, "long-ago.example.org"},
  };
  for (const auto& [row, domain] : expected) {
    EXPECT_EQ(table.flowAt(row)->destination.domain, domain) << "row " << row;
  }

  // The open ones say so; the ended ones do not.
  for (int row = 0; row < table.count(); ++row) {
    const bool open = table.flowAt(row)->state == ConnectionState::kEstablished;
    EXPECT_EQ(text(row, screens::ConnectionTableModel::kStateRole) == "Connected", open)
        << "row " << row << ": " << text(row, screens::ConnectionTableModel::kStateRole);
  }

  // A quiet open connection is found by its name, and all of them by what they share.
  const struct {
    const char* search;
    std::vector<std::string> firstHosts;
    int rows;
  } searches[] = {
      {"quiet-217.", {"quiet-217.example.net:1241"}, 1},
      {"QUIET-", {"quiet-0.example.net:1024", "quiet-1.example.net:1025"}, 300},
      {"example.org", {"ended-0.example.org:1324", "ended-1.example.org:1325"}, 13},
  };
  for (const auto& search : searches) {
    SCOPED_TRACE(search.search);
    table.setSearchText(search.search);
    ASSERT_EQ(table.count(), search.rows);
    for (size_t row = 0; row < search.firstHosts.size(); ++row) {
      EXPECT_EQ(text(static_cast<int>(row), screens::ConnectionTableModel::kHostRole),
                search.firstHosts[row]);
    }
  }
}

}  // namespace
}  // namespace velk::app
