#pragma once

// Test hooks, built only into the test window (velk-test-window), never into velk. When the
// environment names a file in VELK_STATE_DUMP, the window writes the dashboard's collection
// state there (status, the set-up checklist's step states, the flows' ids, programs,
// destinations and the state texts the connections table shows, the findings as the findings
// screen and the overview show them, the blocked programs) each time it changes, so an
// end-to-end test can watch a running window from outside. When it names a FIFO in
// VELK_TEST_ACTIONS, the window takes its own decisions from its lines, as the buttons would:
// "block <application id>" and "unblock <executable path>".

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/shell/testing/test_actions.h"
#include "app/viewmodel/dashboard_services.h"
#include "app/viewmodel/dashboard_view_model.h"

namespace velk::app::shell::testing {

using viewmodel::DashboardViewModel;
using viewmodel::InventoryScheduling;

inline constexpr const char* kStateDumpVariable = "VELK_STATE_DUMP";

// Passes the host inventory through and keeps the last listening-socket section it carried,
// so the dump can show what the inventory round (the helper's answer) held. `changed` runs on
// the inventory's queue after each such section.
class InventoryRecorder final : public InventoryScheduling {
 public:
  InventoryRecorder(std::shared_ptr<InventoryScheduling> inner, std::function<void()> changed);
  void start(Sink sink) override;
  void stop() override;
  // {"status": <InventoryStatus number>, "sockets": [{"processID", "port", "address"}]} as
  // JSON text; empty before the first section.
  std::string listeningSockets() const;

 private:
  std::function<void()> changed_;
  mutable std::mutex mutex_;
  std::string listening_;
  // Last, so it (and its queue, which calls the sink) ends before the members above.
  std::shared_ptr<InventoryScheduling> inner_;
};

// The state as one JSON document; with a recorder, its listening-socket section too.
std::string stateDumpText(const DashboardViewModel& model,
                          const InventoryRecorder* inventory = nullptr);
// Writes it to a temporary file beside `file` and renames it over `file`, so a reader never
// sees half a document. False when either step fails.
bool writeStateDump(const DashboardViewModel& model, const std::filesystem::path& file,
                    const InventoryRecorder* inventory = nullptr);

}  // namespace velk::app::shell::testing
