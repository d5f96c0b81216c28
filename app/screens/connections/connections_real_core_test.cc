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
#include "app/client/testing/real_core_test.h"
#include "app/client/velk_core_client.h"
#include "app/model/test_language.h"
#include "app/screens/connections/connection_table_model.h"
#include "platform/exec/manual_executor.h"

namespace velk::app {
namespace {

using ConnectionsOverTheRealCoreTest = testing::RealCoreTest;

// The connections table shows the flows in the snapshot's order; nothing in the application
// sorts them again. A machine with hundreds of quiet connections that opened an hour ago and
// are still open must not push the connections that just ended below them: the table is newest
// first by last sighting, whatever the connection's state, and the quiet open ones are still
// there, said to be connected and found by the search.
TEST_F(ConnectionsOverTheRealCoreTest,
       TheConnectionsTableIsNewestFirstWithQuietOpenFlowsAmongTheClosedOnes) {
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
