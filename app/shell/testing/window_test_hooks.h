#pragma once

// The test window's hooks (VelkApp::Hooks) from its environment: the state dump named by
// VELK_STATE_DUMP, written a moment after each change that matters to an end-to-end test, with
// the host inventory's listening sockets recorded for it; and the decisions read from the
// FIFO named by VELK_TEST_ACTIONS, run as the window's buttons would once the screens exist.
// See state_dump.h for both formats.

#include <QSocketNotifier>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/testing/state_dump.h"
#include "app/shell/velk_app.h"

namespace velk::app::shell::testing {

class WindowTestHooks final : public VelkApp::Hooks,
                              public std::enable_shared_from_this<WindowTestHooks> {
 public:
  // Reads the two variables; either may be unset.
  static std::shared_ptr<WindowTestHooks> fromEnvironment();
  WindowTestHooks(std::optional<std::filesystem::path> dumpFile,
                  std::optional<std::filesystem::path> actionsPipe);
  ~WindowTestHooks() override;
  WindowTestHooks(const WindowTestHooks&) = delete;
  WindowTestHooks& operator=(const WindowTestHooks&) = delete;

  void started(platform::Executor& main) override;
  std::shared_ptr<viewmodel::InventoryScheduling> inventory(
      std::shared_ptr<viewmodel::InventoryScheduling> inner) override;
  void composed(const std::shared_ptr<viewmodel::DashboardViewModel>& model) override;
  void changed(viewmodel::DashboardProperty property) override;
  void screensReady(screens::ScreensController& screens) override;
  void tearDown() override;

 private:
  void watchActions();
  void runActions();
  void scheduleDump();
  void writeDump();

  std::optional<std::filesystem::path> dumpFile_;
  std::optional<std::filesystem::path> actionsPipe_;
  platform::Executor* main_ = nullptr;
  std::weak_ptr<viewmodel::DashboardViewModel> model_;
  screens::ScreensController* screens_ = nullptr;
  bool down_ = false;
  // A dump is written a moment after a change, once for every change meanwhile: under a flood
  // of flows a document of every flow per change would take the window's thread from them.
  bool dumpScheduled_ = false;
  std::shared_ptr<InventoryRecorder> recorder_;
  std::unique_ptr<QSocketNotifier> actionsNotifier_;
  int actionsFd_ = -1;
  std::string actionsBuffer_;
  // Actions that arrive before the screens exist wait for them.
  std::vector<TestAction> waitingActions_;
};

}  // namespace velk::app::shell::testing
