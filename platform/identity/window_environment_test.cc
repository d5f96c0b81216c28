// The window's environment: the variables it keeps, the platforms it runs on, and what is
// left of an environment once it is confined.

#include "platform/identity/window_environment.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velk::platform::identity {
namespace {

// Each row goes through window_keeps_variable as a name and value pair, because both decide: LANG
// is kept as zh_CN.UTF-8 and dropped as /home/u/locale. Names count whole and by case. LC and
// XDG_SESSION are mere beginnings of kept names and are dropped, and https_proxy is kept where
// HTTP_PROXY is not.
TEST(WindowEnvironmentTest, KeepsTheSessionsAddressesFoldersAndLanguageAndNothingElse) {
  const struct {
    const char* name;
    const char* value;
    bool kept;
  } cases[] = {
      {"DISPLAY", ":0", true},
      {"WAYLAND_DISPLAY", "wayland-0", true},
      {"XAUTHORITY", "/home/u/.Xauthority", true},
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus", true},
      {"XDG_RUNTIME_DIR", "/run/user/1000", true},
      {"XDG_SESSION_TYPE", "wayland", true},
      {"HOME", "/home/u", true},
      {"XDG_CACHE_HOME", "/home/u/.cache", true},
      {"XDG_DATA_DIRS", "/usr/share", true},
      {"LANG", "zh_CN.UTF-8", true},
      {"LC_ALL", "en_US.UTF-8", true},
      {"LANGUAGE", "zh_CN:en", true},
      {"TZ", "Asia/Shanghai", true},
      {"https_proxy", "http://proxy:3128", true},
      {"NO_PROXY", "localhost", true},
      {"QT_IM_MODULE", "ibus", true},
      {"QT_QPA_PLATFORM", "xcb", true},
      // A locale or an input method named by a path is code or data from that path.
      {"LANG", "/home/u/locale", false},
      {"LC_CTYPE", "../../home/u/locale", false},
      {"QT_IM_MODULE", "/home/u/im.so", false},
      // Switches that change where code comes from without naming it, and everything else.
      {"QML_FORCE_DISK_CACHE", "1", false},
      {"QSG_RHI_BACKEND", "vulkan", false},
      {"QSG_RHI_PIPELINE_CACHE_LOAD", "/home/u/pipelines", false},
      {"QT_QUICK_BACKEND", "software", false},
      {"QSG_INFO", "1", false},
      {"QT_STYLE_OVERRIDE", "mark", false},
      {"QT_PLUGIN_PATH", "/home/u/plugins", false},
      {"MESA_SHADER_CACHE_DIR", "/home/u/cache", false},
      {"MESA_LOADER_DRIVER_OVERRIDE", "mark", false},
      {"LD_PRELOAD", "/home/u/x.so", false},
      {"GIO_MODULE_DIR", "/home/u/gio", false},
      {"XDG_CURRENT_DESKTOP", "GNOME", false},
      {"PATH", "/home/u/bin:/usr/bin", false},
      {"HTTP_PROXY", "http://proxy:3128", false},  // libcurl does not read it
      {"VELK_STATE_DUMP", "/tmp/state.json", false},
      {"LC", "x", false},
      {"XDG_SESSION", "x", false},
  };
  for (const auto& c : cases) {
    // The expectation compares two booleans, so without this trace a failure would not say which
    // row it came from.
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    EXPECT_EQ(window_keeps_variable(c.name, c.value), c.kept);
  }
  // A test build names the variables its hooks read.
  EXPECT_TRUE(window_keeps_variable("VELK_STATE_DUMP", "/tmp/state.json", {"VELK_STATE_DUMP"}));
  // The extra list admits just the names in it; sharing the VELK_ prefix with a listed one is not
  // enough.
  EXPECT_FALSE(window_keeps_variable("VELK_TEST_MARK", "/tmp/mark", {"VELK_STATE_DUMP"}));
}

// Kept names come back in lower case without options, while refused ones come back exactly as
// written: "xcb:nograb" gives "xcb", but "vnc:size=800x600" is refused with its options still on.
TEST(WindowEnvironmentTest, ThePlatformIsADesktopsOrOffscreen) {
  const struct {
    const char* value;
    std::optional<std::string> kept;
    std::vector<std::string> refused;
  } cases[] = {
      {"xcb", "xcb", {}},
      {"wayland", "wayland", {}},
      {"offscreen", "offscreen", {}},
      {"XCB", "xcb", {}},
      {"wayland;xcb", "wayland;xcb", {}},
      // Options after the name are dropped: the platform takes them as its own settings.
      {"xcb:nograb", "xcb", {}},
      // Qt's VNC platform serves the window, input and all, to any client of its port; the
      // framebuffer ones draw past the desktop and read input devices themselves.
      {"vnc", std::nullopt, {"vnc"}},
      {"vnc:size=800x600", std::nullopt, {"vnc:size=800x600"}},
      {"eglfs", std::nullopt, {"eglfs"}},
      {"linuxfb;minimal", std::nullopt, {"linuxfb", "minimal"}},
      {"vnc;xcb", "xcb", {"vnc"}},
      {"velkmark;offscreen", "offscreen", {"velkmark"}},
      {"", std::nullopt, {}},
      {";;", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const PlatformChoice choice = choose_window_platform(c.value);
    EXPECT_EQ(choice.kept, c.kept);
    // Both fields are needed to read a result. An empty value, ";;" and "vnc" all keep nothing,
    // and just the last leaves a name here, which separates a refusal from an unset platform.
    EXPECT_EQ(choice.refused, c.refused);
  }
}

// Runs `body` in a child with the given environment; its exit status (0 for all well).
template <class Body>
int inChild(const std::vector<std::string>& environment, Body body) {
  // Confining rewrites the environment of the whole process, so it happens in a child and the
  // other tests keep theirs. Expectations that fail in the child would not reach the parent's
  // results, which is why the body reports through its exit status.
  const pid_t child = ::fork();
  if (child == 0) {
    // The entries as given, malformed ones too (putenv would take "NAME" for an unset).
    std::vector<char*> entries;
    // The pointers borrow from the strings of `environment`, which outlive their use because the
    // child exits inside this block.
    for (const std::string& entry : environment)
      entries.push_back(const_cast<char*>(entry.c_str()));
    // Readers of environ stop at a null pointer, so the list has to end with one.
    entries.push_back(nullptr);
    // The exit that follows is _exit, which skips exit handlers and does not flush the stdio
    // buffers copied from the parent, so pending test output is not printed twice.
    environ = entries.data();
    ::_exit(body());
  }
  int status = 0;
  // A child ended by a signal, as after a crash in the body, has no exit status. It becomes -1,
  // which lies outside the 0 to 255 an exit can give and so fails the callers' comparison with 0.
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Returned as a set so that comparisons ignore order. environ must not be null here, which is how
// glibc's clearenv leaves it until a variable is set again.
std::set<std::string> environmentNow() {
  std::set<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) entries.insert(*entry);
  return entries;
}

TEST(WindowEnvironmentTest, AConfinedEnvironmentHoldsTheKeptVariablesAndTheCacheSwitches) {
  // MESA_SHADER_CACHE_DISABLE, QML_DISABLE_DISK_CACHE and PATH arrive with values the window must
  // not run with. They are expected twice below: among the dropped names, and in the final
  // environment with the fixed values.
  const std::vector<std::string> given = {
      "DISPLAY=:0",
      "HOME=/home/u",
      "LANG=zh_CN.UTF-8",
      "QT_QPA_PLATFORM=vnc;XCB",
      "QML_FORCE_DISK_CACHE=1",
      "QT_PLUGIN_PATH=/home/u/plugins",
      "QSG_RHI_BACKEND=vulkan",
      "MESA_SHADER_CACHE_DISABLE=false",
      "MESA_SHADER_CACHE_DIR=/home/u/cache",
      "QML_DISABLE_DISK_CACHE=0",
      "PATH=/home/u/bin",
      "VELK_STATE_DUMP=/tmp/state.json",
      "VELK_OTHER=1",
      "NOEQUALS",
      "=nameless",
  };
  const int failures = inChild(given, [] {
    const WindowEnvironmentOutcome outcome = confine_window_environment({"VELK_STATE_DUMP"});
    // The whole environment is compared, so a variable left over fails the test just as a missing
    // one does.
    const std::set<std::string> expected = {
        "DISPLAY=:0",
        "HOME=/home/u",
        "LANG=zh_CN.UTF-8",
        "QT_QPA_PLATFORM=xcb",
        "VELK_STATE_DUMP=/tmp/state.json",
        "PATH=/usr/bin:/bin",
        "MESA_SHADER_CACHE_DISABLE=true",
        "MESA_GLSL_CACHE_DISABLE=true",
        "QT_DISABLE_SHADER_DISK_CACHE=1",
        "QML_DISABLE_DISK_CACHE=1",
    };
    // Each check owns one bit, so the status tells which failed: 9 would mean the environment (1)
    // and the dropped names (8). The bits have to stay below 256 to survive an exit status.
    int failures = 0;
    if (environmentNow() != expected) failures |= 1;
    if (outcome.refusal) failures |= 2;
    if (outcome.refused_platforms != std::vector<std::string>{"vnc"}) failures |= 4;
    const std::set<std::string> dropped(outcome.dropped.begin(), outcome.dropped.end());
    // An entry without "=" is reported by its full text, and "=nameless" by the empty name.
    // QT_QPA_PLATFORM is absent because its value was reduced, not removed.
    const std::set<std::string> expectedDropped = {"QML_FORCE_DISK_CACHE",
                                                   "QT_PLUGIN_PATH",
                                                   "QSG_RHI_BACKEND",
                                                   "MESA_SHADER_CACHE_DISABLE",
                                                   "MESA_SHADER_CACHE_DIR",
                                                   "QML_DISABLE_DISK_CACHE",
                                                   "PATH",
                                                   "VELK_OTHER",
                                                   "NOEQUALS",
                                                   ""};
    if (dropped != expectedDropped) failures |= 8;
    return failures;
  });
  EXPECT_EQ(failures, 0);
}

TEST(WindowEnvironmentTest, APlatformOfNoneAllowedIsARefusalThatNamesIt) {
  for (const char* platform : {"vnc", "eglfs;linuxfb", "VNC:size=1x1"}) {
    SCOPED_TRACE(platform);
    const int failures = inChild({std::string("QT_QPA_PLATFORM=") + platform}, [&] {
      const WindowEnvironmentOutcome outcome = confine_window_environment();
      int failures = 0;
      // Returns at once, since the next check reads through the optional.
      if (!outcome.refusal) return 1;
      // rfind at position 0 tests for a prefix, so the message may go on after the list of
      // platforms. The value is quoted as given, with "VNC:size=1x1" keeping its capitals and
      // options.
      if (outcome.refusal->rfind(std::string("velk: the platform QT_QPA_PLATFORM names ('") +
                                     platform + "') is not one velk runs on; it runs on xcb, " +
                                     "wayland, wayland-egl, offscreen",
                                 0) != 0) {
        failures |= 2;
      }
      // A refused value must also be gone from the environment, where Qt would otherwise read it.
      if (std::getenv("QT_QPA_PLATFORM") != nullptr) failures |= 4;
      return failures;
    });
    EXPECT_EQ(failures, 0);
  }
  // Unset, Qt picks the session's own platform.
  EXPECT_EQ(inChild({"HOME=/home/u"},
                    [] {
                      const WindowEnvironmentOutcome outcome = confine_window_environment();
                      return outcome.refusal || std::getenv("QT_QPA_PLATFORM") ? 1 : 0;
                    }),
            0);
}

}  // namespace
}  // namespace velk::platform::identity
