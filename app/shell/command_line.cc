#include "app/shell/command_line.h"

#include <stdlib.h>

#include <QLibraryInfo>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/viewmodel/dashboard_values.h"

namespace velk::app::shell {
namespace {

std::string usage(std::string_view program) {
  std::string text = "usage: ";
  text += program;
  text +=
      " [--start-monitoring]\n"
      "  --start-monitoring  start collecting network activity at launch (the autostart\n"
      "                      entry passes it)\n"
      "  -h, --help          show this text and end\n"
      "No other argument is taken, Qt's own options (-platform, -platformpluginpath, -plugin,\n"
      "-platformtheme, -qmljsdebugger, ...) among them; Qt's platform is named by the\n"
      "QT_QPA_PLATFORM environment variable (xcb, wayland or offscreen) and comes from Qt's\n"
      "own plugin folder. velk keeps only the environment variables it needs.\n";
  return text;
}

}  // namespace

CommandLine parseCommandLine(std::string_view program, const std::vector<std::string>& arguments) {
  CommandLine line;
  for (const std::string& argument : arguments) {
    if (argument == "--help" || argument == "-h") {
      line = {};
      line.output = usage(program);
      return line;
    }
    if (argument == viewmodel::kStartMonitoringArgument) {
      line.arguments.push_back(argument);
      continue;
    }
    line = {};
    line.exitStatus = 2;
    line.error = std::string(program) +
                 (argument.starts_with('-') ? ": unknown option '" : ": unexpected argument '") +
                 argument + "'; only the options below are taken\n" + usage(program);
    return line;
  }
  line.run = true;
  return line;
}

bool acceptPlatform(const platform::identity::WindowEnvironmentOutcome& environment) {
  for (const std::string& refused : environment.refused_platforms) {
    std::fprintf(stderr,
                 "velk: QT_QPA_PLATFORM names '%s', which velk does not run on; it is left "
                 "out\n",
                 refused.c_str());
  }
  if (!environment.refusal) return true;
  std::fputs(environment.refusal->c_str(), stderr);
  return false;
}

CommandLine readCommandLine(int argc, char** argv) {
  CommandLine line = parseCommandLine("velk", std::vector<std::string>(argv + 1, argv + argc));
  if (!line.output.empty()) std::fputs(line.output.c_str(), stdout);
  if (!line.error.empty()) std::fputs(line.error.c_str(), stderr);
  return line;
}

QStringList qtOwnPluginFolders() { return {QLibraryInfo::path(QLibraryInfo::PluginsPath)}; }

// While the application object is made, and before it loads the platform, its theme and the
// plugins they ask for, Qt lists its plugin folders anew: it adds the program's own folder,
// keeps what was added to the list beforehand and drops what was taken out of it, but only
// among the folders it had listed itself. The program's folder is not among those when Qt
// first lists them (there is no application yet to have a folder), so pinning the list alone
// would leave it in. It is made one of them through QT_PLUGIN_PATH, which Qt reads when it
// first lists its folders, and the list is then pinned without it. Runs before any thread.
ConfinedGuiApplication::PinnedFolders::PinnedFolders() {
  // Qt keeps linked shader programs (driver binaries) under the user's cache folder and hands
  // them back to the driver on the next start; the attribute must be set before the
  // application object exists (the environment says the same, for the code that reads that).
  QCoreApplication::setAttribute(Qt::AA_DisableShaderDiskCache);
  std::error_code error;
  const std::filesystem::path own =
      std::filesystem::canonical("/proc/self/exe", error).parent_path();
  if (!error) {
    ::setenv("QT_PLUGIN_PATH", own.c_str(), 1);
    QCoreApplication::libraryPaths();
    ::unsetenv("QT_PLUGIN_PATH");
  }
  QCoreApplication::setLibraryPaths(qtOwnPluginFolders());
}

ConfinedGuiApplication::ConfinedGuiApplication() : application_(argc_, argv_) {
  QCoreApplication::setLibraryPaths(qtOwnPluginFolders());
}

}  // namespace velk::app::shell
