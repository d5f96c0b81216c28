// velk-test-window: the velk program with its test hooks (window_test_hooks.h), for the
// end-to-end tests; it is built into a test stage of its own (build/test-stage), never into
// velk's stage nor its install. Everything else is velk's main, line for line.

#include <QGuiApplication>

#include "app/shell/command_line.h"
#include "app/shell/testing/window_test_hooks.h"
#include "app/shell/velk_app.h"
#include "platform/identity/process_hardening.h"
#include "platform/identity/window_environment.h"

int main(int argc, char** argv) {
  velk::platform::identity::harden_this_process();
  // velk's environment, and the test hooks' two variables beside it.
  const velk::platform::identity::WindowEnvironmentOutcome environment =
      velk::platform::identity::confine_window_environment(
          {velk::app::shell::testing::kStateDumpVariable,
           velk::app::shell::testing::kTestActionsVariable});
  const velk::app::shell::CommandLine commandLine = velk::app::shell::readCommandLine(argc, argv);
  if (!commandLine.run) return commandLine.exitStatus;
  if (!velk::app::shell::acceptPlatform(environment)) return 2;
  velk::app::shell::ConfinedGuiApplication application;
  QGuiApplication::setApplicationName(QStringLiteral("velk"));
  velk::app::shell::VelkApp::Options options =
      velk::app::shell::VelkApp::optionsFromArguments(commandLine.arguments);
  options.hooks = velk::app::shell::testing::WindowTestHooks::fromEnvironment();
  velk::app::shell::VelkApp app(std::move(options));
  return app.run();
}
