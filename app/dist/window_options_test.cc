// The staged velk, started as the end-to-end tests start it, under Qt's own command-line
// options and plugin variables that load code from a folder the caller names. The folder
// holds plugins of this test's own that leave a mark when loaded. velk must refuse every such
// option, naming it, and run without loading anything of the folder when the variables name
// it; a bare Qt program given the same shows that the options and the folder do load code.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string readFile(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const fs::path& log) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out >= 0) {
    ::dup2(out, 1);
    ::dup2(out, 2);
  }
  for (const std::string& entry : env) ::putenv(const_cast<char*>(entry.c_str()));
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  ::_exit(127);
}

// The child's wait status once it ends, within `limit` (killed and nothing after it). The
// bound only catches a hang.
std::optional<int> waitFor(pid_t pid, Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return std::nullopt;
}

class WindowOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    velk_ = fs::path(VELK_STAGE_DIR) / "bin/velk";
    ASSERT_TRUE(fs::exists(velk_)) << velk_ << " is not staged";
    plugins_ = VELK_MARK_PLUGINS;
    ASSERT_TRUE(fs::exists(plugins_ / "platforms")) << plugins_ << " is not laid out";
    work_ = fs::temp_directory_path() / ("velk-options-" + std::to_string(::getpid()));
    fs::create_directories(work_ / "home");
  }
  void TearDown() override {
    if (!work_.empty()) fs::remove_all(work_);
  }

  // The environment the end-to-end tests give the window, a mark file of the run's own and
  // `extra`.
  std::vector<std::string> environment(const fs::path& mark,
                                       const std::vector<std::string>& extra) const {
    const std::string home = (work_ / "home").string();
    std::vector<std::string> env = {
        "QT_QPA_PLATFORM=offscreen", "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
        "XDG_DATA_HOME=" + home + "/.local/share", "VELK_TEST_MARK=" + mark.string()};
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }

  fs::path velk_, plugins_, work_;
  int runs_ = 0;
};

TEST_F(WindowOptionsTest, QtsOwnOptionsAreRefusedByNameAndLoadNothing) {
  const std::string folder = plugins_.string();
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> environment;  // beside the end-to-end tests' own
    std::string named;                     // the option the refusal names
    bool bareQtLoads;  // a bare Qt program given the same loads a plugin of the folder
  };
  const std::vector<Case> cases = {
      // The folder as the platform plugin path, the plugin first in the platform list; Qt
      // falls back to the next platform and runs.
      {{"--start-monitoring", "-platformpluginpath", folder, "-platform", "velkmark;offscreen"},
       {},
       "-platformpluginpath",
       true},
      {{"-platform", "velkmark;offscreen", "-platformpluginpath", folder}, {}, "-platform", true},
      {{"-platformtheme", "velkmark", "-platformpluginpath", folder}, {}, "-platformtheme", true},
      // A generic plugin is looked for in the plugin folders; velk drops the variable that
      // names one, and the option that would pick it is refused.
      {{"-plugin", "velkmark"}, {"QT_PLUGIN_PATH=" + folder}, "-plugin", true},
      // The QML debugger's server would load its plugins and take connections; a bare Qt
      // program without QML loads nothing for it.
      {{"-qmljsdebugger=port:3768,block", "-platformpluginpath", folder},
       {},
       "-qmljsdebugger=port:3768,block",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const int run = ++runs_;
    const fs::path velkMark = work_ / ("velk-mark-" + std::to_string(run));
    const fs::path velkLog = work_ / ("velk-" + std::to_string(run) + ".log");
    std::vector<std::string> argv = {velk_.string()};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const std::optional<int> status = waitFor(
        spawn(argv, environment(velkMark, c.environment), velkLog), std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value()) << "velk did not end: " << readFile(velkLog);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 2) << readFile(velkLog);
    const std::string output = readFile(velkLog);
    EXPECT_EQ(output.rfind("velk: unknown option '" + c.named + "'", 0), 0u) << output;
    EXPECT_FALSE(fs::exists(velkMark)) << "velk loaded the plugin: " << readFile(velkMark);

    const fs::path bareMark = work_ / ("bare-mark-" + std::to_string(run));
    argv[0] = VELK_BARE_QT;
    const std::optional<int> bare =
        waitFor(spawn(argv, environment(bareMark, c.environment), work_ / "bare.log"),
                std::chrono::seconds(60));
    ASSERT_TRUE(bare.has_value()) << readFile(work_ / "bare.log");
    EXPECT_EQ(fs::exists(bareMark), c.bareQtLoads) << readFile(work_ / "bare.log");
  }
}

// The window comes up on Qt's own offscreen platform without loading a plugin of the user's:
// with every variable that names the folder or a plugin in it, and, for a copy of velk in a
// folder of the user's, with plugins beside it where Qt looks by itself (the program's own
// folder). Reading the window's mappings needs root: velk makes itself non-dumpable.
TEST_F(WindowOptionsTest, PluginsNamedByVariablesOrBesideTheProgramLoadNothingAndTheWindowRuns) {
  if (::geteuid() != 0) GTEST_SKIP() << "reading a non-dumpable window's mappings needs root";
  const fs::path prefix = work_ / "prefix/bin";
  fs::create_directories(prefix);
  fs::copy(velk_, prefix / "velk");
  fs::copy(VELK_BARE_QT, prefix / "bare");
  for (const char* folder : {"platforms", "platformthemes", "generic"}) {
    fs::copy(plugins_ / folder, prefix / folder);
  }
  const std::vector<std::string> names = {"QT_QPA_PLATFORM=velkmark;offscreen",
                                          "QT_QPA_PLATFORMTHEME=velkmark",
                                          "QT_QPA_GENERIC_PLUGINS=velkmark"};
  std::vector<std::string> paths = names;
  for (const char* variable : {"QT_QPA_PLATFORM_PLUGIN_PATH=", "QT_PLUGIN_PATH="}) {
    paths.push_back(variable + plugins_.string());
  }
  struct Case {
    std::string what;
    fs::path velk, bareQt;
    std::vector<std::string> environment;  // after the end-to-end tests' own, so they win
  };
  const std::vector<Case> cases = {
      {"the staged velk, the folder named by variables", velk_, VELK_BARE_QT, paths},
      {"a copy of velk with the plugins beside it", prefix / "velk", prefix / "bare", names},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int run = ++runs_;
    const fs::path bareMark = work_ / ("bare-mark-" + std::to_string(run));
    const std::optional<int> bare = waitFor(
        spawn({c.bareQt.string()}, environment(bareMark, c.environment), work_ / "bare.log"),
        std::chrono::seconds(60));
    ASSERT_TRUE(bare.has_value()) << readFile(work_ / "bare.log");
    EXPECT_TRUE(fs::exists(bareMark))
        << "bare Qt loads nothing here: " << readFile(work_ / "bare.log");

    const fs::path mark = work_ / ("velk-mark-" + std::to_string(run));
    const fs::path log = work_ / ("velk-" + std::to_string(run) + ".log");
    pid_t velk = spawn({c.velk.string()}, environment(mark, c.environment), log);
    // The platform, its theme and the generic plugins are loaded while the application
    // object is made; the window's QML comes after it. Once a plugin of Qt Quick's modules is
    // mapped beside Qt's offscreen platform, all of them were gone through.
    const fs::path maps = "/proc/" + std::to_string(velk) + "/maps";
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    std::string mapped;
    bool running = false;
    while (Clock::now() < deadline) {
      mapped = readFile(maps);
      if (mapped.find("/platforms/libqoffscreen.so") != std::string::npos &&
          mapped.find("/qml/QtQuick/") != std::string::npos) {
        running = true;
        break;
      }
      int status = 0;
      if (::waitpid(velk, &status, WNOHANG) == velk) {
        velk = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (velk > 0) {
      ::kill(velk, SIGTERM);
      waitFor(velk, std::chrono::seconds(60));
    }
    ASSERT_TRUE(running) << "velk did not come up on the offscreen platform: " << readFile(log);
    EXPECT_EQ(mapped.find("velk_test_mark"), std::string::npos) << mapped;
    EXPECT_FALSE(fs::exists(mark)) << "velk loaded the plugin: " << readFile(mark);
  }
}

}  // namespace
