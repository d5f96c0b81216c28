// velk: the application. Closes itself to other processes of its user and to code named by
// its environment or its arguments, then runs the application, which owns everything else
// (app/shell/velk_app.h).

#include <QGuiApplication>

#include "app/shell/command_line.h"
#include "app/shell/velk_app.h"
#include "platform/identity/process_hardening.h"
#include "platform/identity/window_environment.h"
#include "platform/process/heap.h"

int main(int argc, char** argv) {
  // Before Qt or any library reads the environment, and before any thread exists: the root
  // programs serve this process alone, so nothing of its user may act in its place.
  velk::platform::identity::harden_this_process();
  // Then the environment velk chooses: the session's addresses, folders and language, and no
  // switch of the user's that changes where Qt, Mesa or GLib take code from; the caches of
  // compiled code they keep under the user's home are turned off.
  const velk::platform::identity::WindowEnvironmentOutcome environment =
      velk::platform::identity::confine_window_environment();
  // Still before any thread: the threads share a few malloc arenas rather than keeping one
  // each for days.
  velk::platform::settle_heap_for_long_run();
  // velk's own options, nothing else; Qt sees none of the arguments.
  const velk::app::shell::CommandLine commandLine = velk::app::shell::readCommandLine(argc, argv);
  if (!commandLine.run) return commandLine.exitStatus;
  if (!velk::app::shell::acceptPlatform(environment)) return 2;
  velk::app::shell::ConfinedGuiApplication application;
  QGuiApplication::setApplicationName(QStringLiteral("velk"));
  velk::app::shell::VelkApp app(
      velk::app::shell::VelkApp::optionsFromArguments(commandLine.arguments));
  return app.run();
}
