#include "app/shell/command_line.h"

#include <QLibraryInfo>
#include <cstdio>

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
      "  --help              show this text and end\n"
      "No other argument is taken, Qt's own options (-platform, -platformpluginpath, -plugin,\n"
      "-platformtheme, -qmljsdebugger, ...) among them; Qt's platform is named by the\n"
      "QT_QPA_PLATFORM environment variable and comes from Qt's own plugin folder.\n";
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

CommandLine readCommandLine(int argc, char** argv) {
  CommandLine line = parseCommandLine("velk", std::vector<std::string>(argv + 1, argv + argc));
  if (!line.output.empty()) std::fputs(line.output.c_str(), stdout);
  if (!line.error.empty()) std::fputs(line.error.c_str(), stderr);
  return line;
}

QStringList qtOwnPluginFolders() { return {QLibraryInfo::path(QLibraryInfo::PluginsPath)}; }

ConfinedGuiApplication::PinnedFolders::PinnedFolders() {
  QCoreApplication::setLibraryPaths(qtOwnPluginFolders());
}

ConfinedGuiApplication::ConfinedGuiApplication() : application_(argc_, argv_) {
  QCoreApplication::setLibraryPaths(qtOwnPluginFolders());
}

}  // namespace velk::app::shell
