// velk-test-window: the velk program with its test hooks (window_test_hooks.h), for the
// end-to-end tests; it is staged beside velk but never installed. Everything else is velk's
// main, line for line.

#include <QGuiApplication>
#include <string>
#include <vector>

#include "app/shell/testing/window_test_hooks.h"
#include "app/shell/velk_app.h"
#include "platform/identity/process_hardening.h"

int main(int argc, char** argv) {
  velk::platform::identity::harden_this_process();
  std::vector<std::string> arguments(argv + 1, argv + argc);
  QGuiApplication application(argc, argv);
  QGuiApplication::setApplicationName(QStringLiteral("velk"));
  velk::app::shell::VelkApp::Options options =
      velk::app::shell::VelkApp::optionsFromArguments(arguments);
  options.hooks = velk::app::shell::testing::WindowTestHooks::fromEnvironment();
  velk::app::shell::VelkApp app(std::move(options));
  return app.run();
}
