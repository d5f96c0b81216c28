#include "app/shell/testing/state_dump.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/screens/rules_overview/overview.h"
#include "app/ui/flow_row.h"
#include "app/viewmodel/dashboard_composition.h"
#include "app/viewmodel/testing/fakes.h"
#include "platform/exec/manual_executor.h"
#include "velk/v1/observation.pb.h"

namespace velk::app::shell::testing {
namespace {

using viewmodel::DashboardViewModel;
namespace fakes = viewmodel::testing;

// A dashboard as the application composes it, over fakes of the services.
struct DumpFixture {
  platform::FakeClock clock;
  platform::ManualExecutor main{clock};
  fakes::TempSettings settings;
  std::shared_ptr<DashboardViewModel> model;

  DumpFixture() {
    DashboardViewModel::Dependencies deps;
    deps.main = &main;
    deps.defaults = &settings.settings();
    deps.provider = std::make_shared<fakes::FakeProvider>();
    deps.core = std::make_shared<fakes::FakeCore>();
    deps.inventory = std::make_shared<fakes::FakeInventory>();
    model = viewmodel::composeDashboard(std::move(deps));
  }
};

TEST(StateDumpTest, WritesTheFlowsAndStatusAsOneDocument) {
  DumpFixture fixture;
  auto& model = fixture.model;
  CoreSnapshotProjection snapshot;
  snapshot.flows.resize(2);
  snapshot.flows[0].application.name = "nc";
  snapshot.flows[0].application.executablePath = "/usr/bin/nc";
  snapshot.flows[0].destination.ipAddress = "127.0.0.1";
  snapshot.flows[0].destination.port = 4242;
  snapshot.flows[0].id = *parseUuid("6f1c9a2e-4b7d-4c8e-9a1f-2b3c4d5e6f70");
  snapshot.flows[0].state = ConnectionState::kEstablished;
  snapshot.flows[1].application.name = std::string("bad\xff");
  snapshot.flows[1].state = ConnectionState::kClosed;
  model->apply(snapshot);

  const auto file = std::filesystem::temp_directory_path() /
                    ("velk-dump-" + std::to_string(::getpid()) + ".json");
  ASSERT_TRUE(writeStateDump(*model, file));
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  std::filesystem::remove(file);
  const nlohmann::json document = nlohmann::json::parse(text.str());
  EXPECT_EQ(document["flowCount"], 2);
  EXPECT_EQ(document["flows"][0]["program"], "nc");
  EXPECT_EQ(document["flows"][0]["executablePath"], "/usr/bin/nc");
  EXPECT_EQ(document["flows"][0]["port"], 4242);
  EXPECT_EQ(document["flows"][0]["id"], "6F1C9A2E-4B7D-4C8E-9A1F-2B3C4D5E6F70");
  EXPECT_EQ(document["flows"][0]["state"], "established");
  EXPECT_EQ(document["flows"][1]["state"], "closed");
  // The state texts of the connections table.
  EXPECT_EQ(document["flows"][0]["stateText"],
            ui::connectionStateText(ConnectionState::kEstablished));
  EXPECT_EQ(document["flows"][1]["stateText"], ui::connectionStateText(ConnectionState::kClosed));
  EXPECT_NE(document["flows"][0]["stateText"], document["flows"][1]["stateText"]);
  // The overview's active-application figure: the one program with an open connection, of two.
  EXPECT_EQ(document["overview"]["activeApplications"], 1);
  EXPECT_EQ(document["overview"]["applications"], 2);
  EXPECT_EQ(document["isMonitoring"], false);
  // Stopped, not installed: the first step needs action, the others wait.
  EXPECT_EQ(document["setupSteps"],
            nlohmann::json::array({"needsAction", "pending", "pending", "pending"}));
  // Invalid UTF-8 from another process is replaced, not thrown on.
  EXPECT_EQ(document["flows"][1]["program"], "bad\xef\xbf\xbd");
  EXPECT_FALSE(writeStateDump(*model, "/nonexistent-folder/x/state.json"));
}

// The findings as the findings screen lists them (every one, in the state's order, the subject
// or else the program's name) and as the overview shows them (the count, the high-risk count and
// only the first rows of the recent risks).
TEST(StateDumpTest, WritesTheFindingsOfTheFindingsScreenAndTheOverview) {
  DumpFixture fixture;
  CoreSnapshotProjection snapshot;
  const RiskLevel levels[] = {RiskLevel::kLow, RiskLevel::kMedium, RiskLevel::kHigh,
                              RiskLevel::kCritical};
  const size_t count = screens::kRecentRiskLimit + 2;
  for (size_t i = 0; i < count; ++i) {
    SecurityFinding finding;
    finding.id = "finding-" + std::to_string(i);
    finding.ruleID = i == 0 ? "APP-PATH-001" : "NET-PORT-001";
    finding.severity = levels[i % 4];
    finding.title = "title " + std::to_string(i);
    finding.application.name = "program " + std::to_string(i);
    if (i % 2 == 1) finding.subject = "subject " + std::to_string(i);
    snapshot.findings.push_back(finding);
  }
  fixture.model->apply(snapshot);

  const nlohmann::json document = nlohmann::json::parse(stateDumpText(*fixture.model));
  const nlohmann::json& cards = document["findings"];
  ASSERT_EQ(cards.size(), count);
  for (size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cards[i]["id"], "finding-" + std::to_string(i));
    EXPECT_EQ(cards[i]["level"], std::string(rawValue(levels[i % 4])));
    EXPECT_EQ(cards[i]["title"], "title " + std::to_string(i));
    EXPECT_EQ(cards[i]["subject"], (i % 2 == 1 ? "subject " : "program ") + std::to_string(i));
  }
  EXPECT_EQ(cards[0]["ruleID"], "APP-PATH-001");

  const nlohmann::json& overview = document["overview"];
  EXPECT_EQ(overview["findingCount"], count);
  // Indices 2, 3, 6, 7, 10, 11, 14, 15 are high or critical.
  EXPECT_EQ(overview["highRiskFindings"], 8);
  const nlohmann::json& risks = overview["recentRisks"];
  ASSERT_EQ(risks.size(), screens::kRecentRiskLimit);
  for (size_t i = 0; i < risks.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(risks[i]["id"], cards[i]["id"]);
    EXPECT_EQ(risks[i]["level"], cards[i]["level"]);
    EXPECT_EQ(risks[i]["subtitle"], cards[i]["subject"]);
  }

  // Without findings both lists are empty and the counts zero.
  fixture.model->apply(CoreSnapshotProjection{});
  const nlohmann::json empty = nlohmann::json::parse(stateDumpText(*fixture.model));
  EXPECT_EQ(empty["findings"], nlohmann::json::array());
  EXPECT_EQ(empty["overview"]["findingCount"], 0);
  EXPECT_EQ(empty["overview"]["highRiskFindings"], 0);
  EXPECT_EQ(empty["overview"]["recentRisks"], nlohmann::json::array());
}

// The recorder passes every inventory observation on unchanged and keeps the last
// listening-socket section for the dump; other sections and unreadable bytes leave it alone.
TEST(StateDumpTest, RecorderKeepsTheLastListeningSocketSection) {
  auto inner = std::make_shared<fakes::FakeInventory>();
  int changes = 0;
  InventoryRecorder recorder(inner, [&] { ++changes; });
  std::vector<std::string> passed;
  recorder.start([&](const std::string& bytes) { passed.push_back(bytes); });
  ASSERT_EQ(inner->starts, 1);
  EXPECT_EQ(recorder.listeningSockets(), "");

  velk::v1::ObservationEnvelope sockets;
  velk::v1::HostInventory* inventory = sockets.mutable_host_inventory();
  inventory->set_status(velk::v1::INVENTORY_STATUS_COMPLETE);
  velk::v1::ListeningSocket* socket = inventory->mutable_listening_sockets()->add_sockets();
  socket->set_process_id(4242);
  socket->set_local_port(8080);
  socket->set_local_address("127.0.0.1");
  velk::v1::ObservationEnvelope launchItems;
  launchItems.mutable_host_inventory()->mutable_launch_items();
  const std::string inputs[] = {sockets.SerializeAsString(), launchItems.SerializeAsString(),
                                std::string("\xff\xff not a message")};
  for (const std::string& bytes : inputs) inner->sink(bytes);

  EXPECT_EQ(passed, std::vector<std::string>(std::begin(inputs), std::end(inputs)));
  EXPECT_EQ(changes, 1);
  const nlohmann::json section = nlohmann::json::parse(recorder.listeningSockets());
  EXPECT_EQ(section["status"], velk::v1::INVENTORY_STATUS_COMPLETE);
  EXPECT_EQ(
      section["sockets"],
      nlohmann::json::array({{{"processID", 4242}, {"port", 8080}, {"address", "127.0.0.1"}}}));
  recorder.stop();
  EXPECT_EQ(inner->stops, 1);
}

// The actions FIFO arrives in pieces: only complete lines act, in order; what is not an action
// is skipped; an unfinished line waits for its end, unless it grows past the bound.
TEST(StateDumpTest, TestActionsAreTakenFromCompleteLines) {
  using Kind = TestAction::Kind;
  std::string buffer = "block org.example.tool|/usr/bin/nc\nunblo";
  EXPECT_EQ(takeTestActions(buffer),
            (std::vector<TestAction>{{Kind::kBlock, "org.example.tool|/usr/bin/nc"}}));
  EXPECT_EQ(buffer, "unblo");
  buffer += "ck /usr/bin/nc\n\nblock \nquit\nblock a b\n";
  EXPECT_EQ(takeTestActions(buffer),
            (std::vector<TestAction>{{Kind::kUnblock, "/usr/bin/nc"}, {Kind::kBlock, "a b"}}));
  EXPECT_TRUE(buffer.empty());
  buffer.assign(5000, 'x');
  EXPECT_TRUE(takeTestActions(buffer).empty());
  EXPECT_TRUE(buffer.empty());
}

}  // namespace
}  // namespace velk::app::shell::testing
