#pragma once

// What the velk programs take from their command line, and the Qt application they run on.
// Qt reads options of its own from the arguments it is given (-platformpluginpath, -plugin,
// -platformtheme, -qmljsdebugger, ...), and several of them load code from a folder the
// caller names. The root programs serve the window alone, so no code of the user's may run in
// it: velk reads its own options, refuses any other, and Qt gets none of them and looks for
// plugins in its own, root-owned folder only.

#include <QGuiApplication>
#include <QStringList>
#include <string>
#include <string_view>
#include <vector>

#include "platform/identity/window_environment.h"

namespace velk::app::shell {

struct CommandLine {
  // False: the program ends at once with `exitStatus` (help shown, or an argument refused).
  bool run = false;
  int exitStatus = 0;
  // What to write to standard output (help) or standard error (a refusal).
  std::string output;
  std::string error;
  // The accepted arguments, each one velk's own, for VelkApp::optionsFromArguments.
  std::vector<std::string> arguments;
};

// Reads the arguments after the program's name. `program` names the program in messages.
CommandLine parseCommandLine(std::string_view program, const std::vector<std::string>& arguments);

// parseCommandLine over main's arguments; writes its help or refusal.
CommandLine readCommandLine(int argc, char** argv);

// Says on standard error which platforms of QT_QPA_PLATFORM were left out, and the refusal
// when none of them was allowed; false then: the program ends with status 2.
bool acceptPlatform(const platform::identity::WindowEnvironmentOutcome& environment);

// Qt's own plugin folder, where the system's package put Qt's plugins.
QStringList qtOwnPluginFolders();

// The programs' QGuiApplication: Qt's plugin folders are pinned to its own before the
// application object exists (so that the program's own folder is not added while it is made)
// and again once it does, and Qt is given no argument but a fixed program name. The platform
// named by QT_QPA_PLATFORM, its theme and every other plugin are then Qt's own. Make it before
// any thread exists: it changes the environment for a moment.
class ConfinedGuiApplication {
 public:
  ConfinedGuiApplication();
  ConfinedGuiApplication(const ConfinedGuiApplication&) = delete;
  ConfinedGuiApplication& operator=(const ConfinedGuiApplication&) = delete;

 private:
  struct PinnedFolders {
    PinnedFolders();
  };
  // Qt keeps references to both for the application's whole life.
  int argc_ = 1;
  char name_[5] = {'v', 'e', 'l', 'k', '\0'};
  char* argv_[2] = {name_, nullptr};
  PinnedFolders pinnedBefore_;
  QGuiApplication application_;
};

}  // namespace velk::app::shell
