// velk: the application. Closes itself to other processes of its user and to code named by
// its environment, then reads its arguments and runs the application, which owns everything
// else (app/shell/velk_app.h).

#include <QGuiApplication>
#include <string>
#include <vector>

#include "app/shell/velk_app.h"
#include "platform/identity/process_hardening.h"

int main(int argc, char** argv) {
  // Before Qt or any library reads the environment, and before any thread exists: the root
  // programs serve this process alone, so nothing of its user may act in its place.
  velk::platform::identity::harden_this_process();
  std::vector<std::string> arguments(argv + 1, argv + argc);
  QGuiApplication application(argc, argv);
  QGuiApplication::setApplicationName(QStringLiteral("velk"));
  velk::app::shell::VelkApp app(velk::app::shell::VelkApp::optionsFromArguments(arguments));
  return app.run();
}
