// The programs' command line: velk's own options are taken, anything else is refused with a
// message naming it, and Qt is handed nothing of it and looks in its own plugin folder alone.

#include "app/shell/command_line.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QDir>
#include <QLibraryInfo>
#include <string>
#include <vector>

namespace velk::app::shell {
namespace {

TEST(CommandLineTest, VelkTakesItsOwnOptionsAndRefusesEveryOtherNamingIt) {
  struct Case {
    std::vector<std::string> arguments;
    bool run;
    std::vector<std::string> kept;
    std::string refused;  // the message's first line, empty when nothing is refused
  };
  const std::vector<Case> cases = {
      {{}, true, {}, ""},
      {{"--start-monitoring"}, true, {"--start-monitoring"}, ""},
      // Qt's own options, each of which would load code or change what Qt loads.
      {{"--start-monitoring", "-platformpluginpath", "/home/u/dir", "-platform", "x;xcb"},
       false,
       {},
       "velk: unknown option '-platformpluginpath'; only the options below are taken"},
      {{"-platform", "offscreen"},
       false,
       {},
       "velk: unknown option '-platform'; only the options below are taken"},
      {{"-platformtheme", "mark"},
       false,
       {},
       "velk: unknown option '-platformtheme'; only the options below are taken"},
      {{"-plugin", "mark"},
       false,
       {},
       "velk: unknown option '-plugin'; only the options below are taken"},
      {{"-qmljsdebugger=port:3768,block"},
       false,
       {},
       "velk: unknown option '-qmljsdebugger=port:3768,block'; only the options below are taken"},
      {{"--platformpluginpath=/tmp"},
       false,
       {},
       "velk: unknown option '--platformpluginpath=/tmp'; only the options below are taken"},
      // Near misses of velk's own option are not it.
      {{"--start-monitoring=yes"},
       false,
       {},
       "velk: unknown option '--start-monitoring=yes'; only the options below are taken"},
      {{"file.txt"},
       false,
       {},
       "velk: unexpected argument 'file.txt'; only the options below are taken"},
      {{""}, false, {}, "velk: unexpected argument ''; only the options below are taken"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const CommandLine line = parseCommandLine("velk", c.arguments);
    EXPECT_EQ(line.run, c.run);
    EXPECT_EQ(line.arguments, c.kept);
    EXPECT_TRUE(line.output.empty());
    if (c.refused.empty()) {
      EXPECT_EQ(line.exitStatus, 0);
      EXPECT_TRUE(line.error.empty());
    } else {
      EXPECT_EQ(line.exitStatus, 2);
      EXPECT_EQ(line.error.substr(0, line.error.find('\n')), c.refused);
      // The refusal says what is taken.
      EXPECT_NE(line.error.find("usage: velk [--start-monitoring]"), std::string::npos);
    }
  }
}

TEST(CommandLineTest, HelpListsTheOptionsAndEndsTheProgramWell) {
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"--start-monitoring", "--help"}}) {
    const CommandLine line = parseCommandLine("velk", arguments);
    EXPECT_FALSE(line.run);
    EXPECT_EQ(line.exitStatus, 0);
    EXPECT_TRUE(line.error.empty());
    EXPECT_EQ(line.output.rfind("usage: velk [--start-monitoring]\n", 0), 0u) << line.output;
    EXPECT_NE(line.output.find("\n  --start-monitoring "), std::string::npos);
    // -h is taken, so it is listed beside --help.
    EXPECT_NE(line.output.find("\n  -h, --help "), std::string::npos);
  }
}

// Qt adds the folders of QT_PLUGIN_PATH and the program's own folder to where it looks for
// plugins; the confined application looks in Qt's own folder alone, from the start.
TEST(CommandLineTest, TheApplicationLooksForPluginsInQtsOwnFolderAlone) {
  // A folder of the user's that exists: Qt skips the ones that do not.
  const std::string folder = QDir::tempPath().toStdString() + "/velk-user-plugins-" +
                             std::to_string(QCoreApplication::applicationPid());
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder + "/platforms")));
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::setenv("QT_PLUGIN_PATH", folder.c_str(), 1);
  const QStringList own = {QLibraryInfo::path(QLibraryInfo::PluginsPath)};
  ASSERT_TRUE(QDir(own.front()).exists()) << own.front().toStdString();
  ConfinedGuiApplication application;
  EXPECT_EQ(QCoreApplication::libraryPaths(), own);
  EXPECT_EQ(qtOwnPluginFolders(), own);
  // Qt was given no argument but the fixed program name.
  EXPECT_EQ(QCoreApplication::arguments(), QStringList{QStringLiteral("velk")});
  // Nor does it keep linked shader programs in the user's cache folder.
  EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_DisableShaderDiskCache));
  QDir(QString::fromStdString(folder)).removeRecursively();
}

}  // namespace
}  // namespace velk::app::shell
