// velk: the application. Reads its arguments and runs the application, which owns everything
// else (app/shell/velk_app.h).

#include <QGuiApplication>
#include <string>
#include <vector>

#include "app/shell/velk_app.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  QGuiApplication application(argc, argv);
  QGuiApplication::setApplicationName(QStringLiteral("velk"));
  velk::app::shell::VelkApp app(velk::app::shell::VelkApp::optionsFromArguments(arguments));
  return app.run();
}
