/*
 * Checks the dump by writing a real file and parsing it back, the recorder by feeding serialized
 * messages through a fake inventory, and the action reader by handing it a buffer in pieces. The
 * first two compare parsed JSON values rather than raw text, so key order and spacing do not
 * matter. No test waits for time to pass.
 */
#include "app/viewmodel/state_dump.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/shell/dashboard_composition.h"
#include "app/viewmodel/testing/fakes.h"
#include "platform/exec/manual_executor.h"
#include "velk/v1/observation.pb.h"

namespace velk::app::viewmodel {
namespace {

TEST(StateDumpTest, WritesTheFlowsAndStatusAsOneDocument) {
  platform::FakeClock clock;
  platform::ManualExecutor main(clock);
  testing::TempSettings settings;
  DashboardViewModel::Dependencies deps;
  deps.main = &main;
  deps.defaults = &settings.settings();
  deps.provider = std::make_shared<testing::FakeProvider>();
  deps.core = std::make_shared<testing::FakeCore>();
  deps.inventory = std::make_shared<testing::FakeInventory>();
  auto model = shell::composeDashboard(std::move(deps));
  CoreSnapshotProjection snapshot;
  snapshot.flows.resize(2);
  snapshot.flows[0].application.name = "nc";
  snapshot.flows[0].application.executablePath = "/usr/bin/nc";
  snapshot.flows[0].destination.ipAddress = "127.0.0.1";
  snapshot.flows[0].destination.port = 4242;
  // The lone 0xFF byte can never occur in valid UTF-8, so this name exercises the replacement when
  // the document is written out.
  snapshot.flows[1].application.name = std::string("bad\xff");
  model->apply(snapshot);

  // The process ID in the name keeps test processes that run side by side from sharing a file.
  const auto file = std::filesystem::temp_directory_path() /
                    ("velk-dump-" + std::to_string(::getpid()) + ".json");
  ASSERT_TRUE(writeStateDump(*model, file));
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  // The text is already in memory, so the file can go before a failing parse or check could leave
  // it behind.
  std::filesystem::remove(file);
  const nlohmann::json document = nlohmann::json::parse(text.str());
  EXPECT_EQ(document["flowCount"], 2);
  EXPECT_EQ(document["flows"][0]["program"], "nc");
  EXPECT_EQ(document["flows"][0]["executablePath"], "/usr/bin/nc");
  EXPECT_EQ(document["flows"][0]["port"], 4242);
  EXPECT_EQ(document["isMonitoring"], false);
  // Stopped, not installed: the first step needs action, the others wait.
  EXPECT_EQ(document["setupSteps"],
            nlohmann::json::array({"needsAction", "pending", "pending", "pending"}));
  // Invalid UTF-8 from another process is replaced, not thrown on.
  EXPECT_EQ(document["flows"][1]["program"], "bad\xef\xbf\xbd");
  // The temporary file cannot be opened in a folder that does not exist, so the call returns false
  // before it reaches the rename.
  EXPECT_FALSE(writeStateDump(*model, "/nonexistent-folder/x/state.json"));
}

// The recorder passes every inventory observation on unchanged and keeps the last
// listening-socket section for the dump; other sections and unreadable bytes leave it alone.
TEST(StateDumpTest, RecorderKeepsTheLastListeningSocketSection) {
  auto inner = std::make_shared<testing::FakeInventory>();
  int changes = 0;
  InventoryRecorder recorder(inner, [&] { ++changes; });
  std::vector<std::string> passed;
  // Starting the recorder starts the wrapped fake, which stores the sink it is given. Calls to
  // `inner->sink` below therefore pass through the recorder before they reach `passed`.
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
  // Calling the mutable accessor is enough to mark the section as present though empty, which
  // gives an inventory message without listening sockets.
  launchItems.mutable_host_inventory()->mutable_launch_items();
  const std::string inputs[] = {sockets.SerializeAsString(), launchItems.SerializeAsString(),
                                std::string("\xff\xff not a message")};
  for (const std::string& bytes : inputs) inner->sink(bytes);

  // Forwarding does not depend on parsing: the third input arrives byte for byte like the two real
  // messages.
  EXPECT_EQ(passed, std::vector<std::string>(std::begin(inputs), std::end(inputs)));
  // Three deliveries make one change, because only the first holds listening sockets. The section
  // read next must still be that one after the two later inputs.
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
  // The piece ends in the middle of a word, so one action comes out and "unblo" has to stay for
  // the next call.
  std::string buffer = "block org.example.tool|/usr/bin/nc\nunblo";
  EXPECT_EQ(takeTestActions(buffer),
            (std::vector<TestAction>{{Kind::kBlock, "org.example.tool|/usr/bin/nc"}}));
  EXPECT_EQ(buffer, "unblo");
  // The rest completes "unblock /usr/bin/nc". The empty line, the "block " without a target and
  // "quit" give nothing, and "block a b" keeps its inner space.
  buffer += "ck /usr/bin/nc\n\nblock \nquit\nblock a b\n";
  EXPECT_EQ(takeTestActions(buffer),
            (std::vector<TestAction>{{Kind::kUnblock, "/usr/bin/nc"}, {Kind::kBlock, "a b"}}));
  EXPECT_TRUE(buffer.empty());
  // With no newline in it, 5000 bytes exceed the limit of 4096, so the buffer is emptied although
  // no action was found.
  buffer.assign(5000, 'x');
  EXPECT_TRUE(takeTestActions(buffer).empty());
  EXPECT_TRUE(buffer.empty());
}

}  // namespace
}  // namespace velk::app::viewmodel
