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

namespace velk::app::viewmodel {
class DashboardViewModel;
}

namespace velk::app::shell {

class VelkApp {
 public:
  struct Options {
    // "--start-monitoring" was among the arguments.
    bool startMonitoringRequested = false;
    // The settings file; unset: the user's, or a temporary one when there is none.
    std::optional<std::filesystem::path> settingsFile;
    // The core's functions; unset: those of the core library beside the program.
    const CoreFunctions* coreFunctions = nullptr;
    // The folder the data folder lives in; unset: the XDG data home.
    std::function<std::optional<std::filesystem::path>()> dataHome;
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
