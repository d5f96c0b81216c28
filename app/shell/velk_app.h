#pragma once

// The application: it owns everything the program runs on and the order in which it comes to
// life and goes away. It settles the interface language before any text exists, shows the one
// window at once, opens the core's store on the core client's worker (with much stored data
// that takes long, and the window must stay responsive meanwhile), then composes the services
// and the dashboard state and fills the window with them. The program's main only reads its
// arguments and runs it.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QObject;

namespace velk::app {
struct CoreFunctions;
}

namespace velk::platform {
class Executor;
}

namespace velk::app::viewmodel {
class DashboardViewModel;
class InventoryScheduling;
enum class DashboardProperty;
}  // namespace velk::app::viewmodel

namespace velk::app::screens {
class ScreensController;
}

namespace velk::app::shell {

class VelkApp {
 public:
  // What a test build of the window adds to it (app/shell/testing: the state dump and the
  // actions pipe); the velk program has none. Every call comes on the main thread.
  class Hooks {
   public:
    virtual ~Hooks() = default;
    // At start(), before the window is built: the main loop, which outlives the hooks.
    virtual void started(platform::Executor& main) = 0;
    // The host inventory the dashboard state is about to take; the hooks may wrap it.
    virtual std::shared_ptr<viewmodel::InventoryScheduling> inventory(
        std::shared_ptr<viewmodel::InventoryScheduling> inner) = 0;
    // The dashboard state was made; it lives until tearDown().
    virtual void composed(const std::shared_ptr<viewmodel::DashboardViewModel>& model) = 0;
    // One of the state's published properties took a new value.
    virtual void changed(viewmodel::DashboardProperty property) = 0;
    // The screens' controller was made (again, when the window was built anew); it lives
    // until the next call or tearDown().
    virtual void screensReady(screens::ScreensController& screens) = 0;
    // The application goes: no more outside input, nothing more is written.
    virtual void tearDown() = 0;
  };

  struct Options {
    // "--start-monitoring" was among the arguments.
    bool startMonitoringRequested = false;
    // The settings file; unset: the user's, or a temporary one when there is none.
    std::optional<std::filesystem::path> settingsFile;
    // The core's functions; unset: those of the core library beside the program.
    const CoreFunctions* coreFunctions = nullptr;
    // The folder the data folder lives in; unset: the XDG data home.
    std::function<std::optional<std::filesystem::path>()> dataHome;
    // A test build's hooks; unset in the velk program.
    std::shared_ptr<Hooks> hooks;
  };

  // Reads the program's arguments (without the program's name).
  static Options optionsFromArguments(const std::vector<std::string>& arguments);

  // Needs the QGuiApplication. Settles the interface language.
  explicit VelkApp(Options options);
  ~VelkApp();
  VelkApp(const VelkApp&) = delete;
  VelkApp& operator=(const VelkApp&) = delete;

  // Shows the window and starts opening the store; false when the window cannot be built.
  bool start();
  // start(), then the event loop until the application quits; the loop's exit status, or 1
  // when the window cannot be built. Everything is torn down in order before it returns.
  int run();

  // What the window shows, for tests: the window (null before start()) and the dashboard
  // state (null until the store has been opened, or has failed to open).
  QObject* window() const;
  std::shared_ptr<viewmodel::DashboardViewModel> dashboard() const;

 private:
  struct Private;
  std::shared_ptr<Private> d_;
};

}  // namespace velk::app::shell
