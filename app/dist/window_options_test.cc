// The staged velk, started as the end-to-end tests start it, under Qt's own command-line
// options and plugin variables that load code from a folder the caller names. The folder
// holds plugins of this test's own that leave a mark when loaded. velk must refuse every such
// option, naming it, and run without loading anything of the folder when the variables name
// it; a bare Qt program given the same shows that the options and the folder do load code.
// Then the environment the window keeps (read from its memory: the kernel's copy is the one it
// was started with), the caches of compiled code in its home, and the platforms it runs on.

#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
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

// `clean`: the child starts from an empty environment rather than the test's.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const fs::path& log, bool clean = false) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (clean) ::clearenv();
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

// The address of a dynamic symbol of `file`, as mapped into the process of `maps`; none when
// the file does not define it or is not mapped. The load bias is where the file's mapping at
// offset 0 starts, less the page of its first loadable segment.
std::optional<uint64_t> symbolAddress(const std::string& maps, const fs::path& file,
                                      const std::string& symbol) {
  std::optional<uint64_t> start;
  std::istringstream lines(maps);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string range, perms, offset, device, inode, path;
    fields >> range >> perms >> offset >> device >> inode >> path;
    if (path == file.string() && std::stoull(offset, nullptr, 16) == 0) {
      start = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
      break;
    }
  }
  const std::string image = readFile(file);
  if (!start || image.size() < sizeof(Elf64_Ehdr)) return std::nullopt;
  Elf64_Ehdr header;
  std::memcpy(&header, image.data(), sizeof header);
  if (header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_phoff + uint64_t{header.e_phnum} * sizeof(Elf64_Phdr) > image.size() ||
      header.e_shoff + uint64_t{header.e_shnum} * sizeof(Elf64_Shdr) > image.size()) {
    return std::nullopt;
  }
  std::optional<uint64_t> firstLoad;
  for (int i = 0; i < header.e_phnum && !firstLoad; ++i) {
    Elf64_Phdr segment;
    std::memcpy(&segment, image.data() + header.e_phoff + i * sizeof segment, sizeof segment);
    if (segment.p_type == PT_LOAD) firstLoad = segment.p_vaddr & ~uint64_t{0xfff};
  }
  if (!firstLoad) return std::nullopt;
  const uint64_t bias = *start - *firstLoad;
  for (int i = 0; i < header.e_shnum; ++i) {
    Elf64_Shdr table;
    std::memcpy(&table, image.data() + header.e_shoff + i * sizeof table, sizeof table);
    if (table.sh_type != SHT_DYNSYM || table.sh_link >= header.e_shnum) continue;
    Elf64_Shdr strings;
    std::memcpy(&strings, image.data() + header.e_shoff + table.sh_link * sizeof strings,
                sizeof strings);
    if (table.sh_offset + table.sh_size > image.size() ||
        strings.sh_offset + strings.sh_size > image.size()) {
      return std::nullopt;
    }
    for (uint64_t at = 0; at + sizeof(Elf64_Sym) <= table.sh_size; at += sizeof(Elf64_Sym)) {
      Elf64_Sym entry;
      std::memcpy(&entry, image.data() + table.sh_offset + at, sizeof entry);
      if (entry.st_shndx == SHN_UNDEF || entry.st_name >= strings.sh_size) continue;
      if (symbol == image.c_str() + strings.sh_offset + entry.st_name) return bias + entry.st_value;
    }
  }
  return std::nullopt;
}

// The environment a running process holds now, where its own `environ` points: what setenv
// and unsetenv made of it, which /proc/<pid>/environ (the block the process started with) does
// not show. Read from the process's memory, which a non-dumpable process opens to root alone.
// The executable's own copy of `environ` comes first where it has one (a copy relocation), as
// the loader binds it.
std::optional<std::vector<std::string>> liveEnvironment(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  const std::string maps = readFile(proc + "/maps");
  std::error_code error;
  const fs::path exe = fs::read_symlink(proc + "/exe", error);
  std::optional<uint64_t> address;
  if (!error) address = symbolAddress(maps, exe, "environ");
  for (const char* libc :
       {"/usr/lib/x86_64-linux-gnu/libc.so.6", "/lib/x86_64-linux-gnu/libc.so.6"}) {
    if (!address) address = symbolAddress(maps, libc, "environ");
  }
  if (!address) return std::nullopt;
  const int mem = ::open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (mem < 0) return std::nullopt;
  auto readWord = [&](uint64_t at) -> std::optional<uint64_t> {
    uint64_t word = 0;
    if (::pread(mem, &word, sizeof word, static_cast<off_t>(at)) != sizeof word) {
      return std::nullopt;
    }
    return word;
  };
  std::optional<std::vector<std::string>> entries;
  if (const std::optional<uint64_t> array = readWord(*address); array && *array != 0) {
    entries.emplace();
    for (uint64_t slot = *array; entries->size() < 4096; slot += sizeof(uint64_t)) {
      const std::optional<uint64_t> text = readWord(slot);
      if (!text) {
        entries.reset();
        break;
      }
      if (*text == 0) break;
      std::string entry;
      char chunk[256];
      for (uint64_t at = *text; entry.size() < (size_t{64} << 10); at += sizeof chunk) {
        const ssize_t got = ::pread(mem, chunk, sizeof chunk, static_cast<off_t>(at));
        if (got <= 0) break;
        const auto* end =
            static_cast<const char*>(std::memchr(chunk, '\0', static_cast<size_t>(got)));
        entry.append(chunk,
                     end != nullptr ? static_cast<size_t>(end - chunk) : static_cast<size_t>(got));
        if (end != nullptr) break;
      }
      entries->push_back(std::move(entry));
    }
  }
  ::close(mem);
  return entries;
}

// "NAME=value" entries by name.
std::map<std::string, std::string> byName(const std::vector<std::string>& entries) {
  std::map<std::string, std::string> named;
  for (const std::string& entry : entries) {
    const size_t equals = entry.find('=');
    named[entry.substr(0, equals)] = equals == std::string::npos ? "" : entry.substr(equals + 1);
  }
  return named;
}

// Every entry under `folder` with its size and modification time, to see that nothing was
// added, changed or removed.
std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> tree(const fs::path& folder) {
  std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> entries;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const bool regular = it->is_regular_file();
    entries[fs::relative(it->path(), folder).string()] = {regular ? it->file_size() : 0,
                                                          it->last_write_time()};
  }
  return entries;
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

  // The mark a plugin of the test's leaves in the home folder when the variable naming its
  // mark file is gone, as velk drops it.
  fs::path homeMark() const { return work_ / "home/velk-test-mark"; }

  // Starts `argv` and waits until it is up: every part of `mapped` (parts of file paths) is in
  // its maps, and a thread of it is named `thread` when that is given. Its pid and its maps
  // then; a pid of -1 when it ended first or did not come up.
  struct Running {
    pid_t pid = -1;
    std::string maps;
  };
  Running startUntilUp(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       const fs::path& log, const std::vector<std::string>& mapped,
                       bool clean = false, const std::string& thread = "") {
    Running running;
    running.pid = spawn(argv, env, log, clean);
    const std::string proc = "/proc/" + std::to_string(running.pid);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
      running.maps = readFile(proc + "/maps");
      bool up = std::all_of(mapped.begin(), mapped.end(), [&](const std::string& part) {
        return running.maps.find(part) != std::string::npos;
      });
      if (up && !thread.empty()) {
        up = false;
        std::error_code error;
        for (auto it = fs::directory_iterator(proc + "/task", error);
             !error && it != fs::directory_iterator(); it.increment(error)) {
          if (readFile(it->path() / "comm").rfind(thread, 0) == 0) up = true;
        }
      }
      if (up) return running;
      int status = 0;
      if (::waitpid(running.pid, &status, WNOHANG) == running.pid) {
        running.pid = -1;
        return running;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(running.pid, SIGKILL);
    ::waitpid(running.pid, nullptr, 0);
    running.pid = -1;
    return running;
  }
  // Ends a window that is up; its wait status.
  static std::optional<int> end(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    ::kill(pid, SIGTERM);
    return waitFor(pid, std::chrono::seconds(60));
  }

  fs::path velk_, plugins_, work_;
  int runs_ = 0;
};

// The window, once it runs, holds the variables it keeps and nothing else of what it was given:
// neither the test's own nor the ones Qt and Mesa read to change where code comes from. The
// kernel's copy of the environment it started with, which the root programs read for loader
// variables, still shows everything.
TEST_F(WindowOptionsTest, TheRunningWindowHoldsOnlyTheEnvironmentItKeeps) {
  if (::geteuid() != 0) GTEST_SKIP() << "reading a non-dumpable window's memory needs root";
  const std::string home = (work_ / "home").string();
  const std::vector<std::string> given = {
      "QT_QPA_PLATFORM=offscreen",
      "HOME=" + home,
      "XDG_CONFIG_HOME=" + home + "/.config",
      "XDG_DATA_HOME=" + home + "/.local/share",
      "XDG_CACHE_HOME=" + home + "/.cache",
      "LANG=C.UTF-8",
      "https_proxy=http://127.0.0.1:9",
      // The test's own, and ones Qt, Mesa and glibc read.
      "VELK_OWN_VARIABLE=1",
      "QT_PLUGIN_PATH=" + plugins_.string(),
      "QML_FORCE_DISK_CACHE=1",
      "QT_STYLE_OVERRIDE=velkmark",
      "QSG_RHI_BACKEND=vulkan",
      "MESA_SHADER_CACHE_DISABLE=false",
      "QML_DISABLE_DISK_CACHE=0",
      "PATH=" + home + "/bin:/usr/bin",
      "LANGUAGE=../../" + home,
  };
  Running window = startUntilUp({velk_.string()}, given, work_ / "velk.log",
                                {"/platforms/libqoffscreen.so", "/qml/QtQuick/"}, true);
  ASSERT_GT(window.pid, 0) << "velk did not come up: " << readFile(work_ / "velk.log");
  const std::optional<std::vector<std::string>> live = liveEnvironment(window.pid);
  const std::string started = readFile("/proc/" + std::to_string(window.pid) + "/environ");
  end(window.pid);
  ASSERT_TRUE(live.has_value()) << "the window's environment could not be read";
  const std::map<std::string, std::string> expected = {
      {"QT_QPA_PLATFORM", "offscreen"},       {"HOME", home},
      {"XDG_CONFIG_HOME", home + "/.config"}, {"XDG_DATA_HOME", home + "/.local/share"},
      {"XDG_CACHE_HOME", home + "/.cache"},   {"LANG", "C.UTF-8"},
      {"https_proxy", "http://127.0.0.1:9"},  {"PATH", "/usr/bin:/bin"},
      {"MESA_SHADER_CACHE_DISABLE", "true"},  {"MESA_GLSL_CACHE_DISABLE", "true"},
      {"QT_DISABLE_SHADER_DISK_CACHE", "1"},  {"QML_DISABLE_DISK_CACHE", "1"},
  };
  EXPECT_EQ(byName(*live), expected);
  for (const char* entry : {"QML_FORCE_DISK_CACHE=1", "VELK_OWN_VARIABLE=1"}) {
    EXPECT_NE(started.find(entry), std::string::npos) << "the started environment lost " << entry;
  }
}

// Compiled code the window's libraries would keep in its home, and the variables that would
// force the caches on: nothing in the home's cache folder is mapped or changed, and nothing is
// added to it (Qt's shader programs, the QML engine's cache folder, Mesa's index). Mesa compiles
// shaders only where Qt Quick draws through OpenGL, here on X11 (Xvfb, llvmpipe): the offscreen
// platform has no OpenGL.
TEST_F(WindowOptionsTest, TheCachesOfCompiledCodeInTheHomeAreLeftAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "reading a non-dumpable window's mappings needs root";
  struct Case {
    std::string platform;
    std::vector<std::string> mapped;  // what is mapped once the window draws
    std::string thread;               // a thread the window then runs
  };
  std::vector<Case> cases = {
      {"offscreen", {"/platforms/libqoffscreen.so", "/qml/QtQuick/"}, ""},
  };
  pid_t xvfb = -1;
  std::string display;
  if (fs::exists("/usr/bin/Xvfb")) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    xvfb = ::fork();
    if (xvfb == 0) {
      ::close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
              "1280x800x24", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    // The number comes in more than one write at times; the line is whole once it ends.
    std::string number;
    char chunk[16];
    while (number.find('\n') == std::string::npos && number.size() < 16) {
      const ssize_t got = ::read(fds[0], chunk, sizeof chunk);
      if (got <= 0) break;
      number.append(chunk, static_cast<size_t>(got));
    }
    ::close(fds[0]);
    if (number.find('\n') != std::string::npos) {
      display = ":" + number.substr(0, number.find('\n'));
      // The scene graph's render thread once llvmpipe, Mesa's software driver, is loaded: the
      // driver opens its cache when it starts, before that thread draws.
      cases.push_back(
          {"xcb", {"/platforms/libqxcb.so", "/qml/QtQuick/", "swrast_dri.so"}, "llvmpipe-"});
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.platform);
    const fs::path home = work_ / ("home-" + c.platform);
    const fs::path cache = home / ".cache";
    // Mesa maps the index of a cache it finds. The QML engine makes its cache folder before
    // it looks a compiled unit up there (by a hash of the unit's source path), so the folder
    // must not come to be; beside it, a file of the test's in the window's cache folder.
    fs::create_directories(cache / "mesa_shader_cache");
    fs::create_directories(cache / "velk");
    std::ofstream(cache / "mesa_shader_cache/index") << "the test's own";
    std::ofstream(cache / "velk/the-tests-own") << "the test's own";
    const auto before = tree(cache);
    std::vector<std::string> env = {"QT_QPA_PLATFORM=" + c.platform,
                                    "HOME=" + home.string(),
                                    "XDG_CONFIG_HOME=" + home.string() + "/.config",
                                    "XDG_DATA_HOME=" + home.string() + "/.local/share",
                                    "XDG_CACHE_HOME=" + cache.string(),
                                    "QML_FORCE_DISK_CACHE=1",
                                    "MESA_SHADER_CACHE_DISABLE=false",
                                    "LIBGL_ALWAYS_SOFTWARE=1"};
    if (c.platform == "xcb") {
      env.push_back("DISPLAY=" + display);
      // libdbus, which Qt's X11 platform brings in, keeps a block to the end; a sanitized
      // build would call that a leak of velk's.
      const fs::path suppressions = work_ / "lsan.supp";
      std::ofstream(suppressions) << "leak:libdbus-1.so\n";
      env.push_back("LSAN_OPTIONS=suppressions=" + suppressions.string());
    }
    const fs::path log = work_ / ("velk-" + c.platform + ".log");
    Running window = startUntilUp({velk_.string()}, env, log, c.mapped, false, c.thread);
    ASSERT_GT(window.pid, 0) << "velk did not come up: " << readFile(log);
    const std::optional<int> status = end(window.pid);
    ASSERT_TRUE(status.has_value()) << readFile(log);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << "wait status " << *status << ": " << readFile(log);
    EXPECT_EQ(window.maps.find("mesa_shader_cache"), std::string::npos) << window.maps;
    EXPECT_EQ(window.maps.find("qmlcache"), std::string::npos) << window.maps;
    EXPECT_EQ(tree(cache), before) << "a cache in the home was changed";
    fs::remove_all(home);
  }
  if (xvfb > 0) {
    ::kill(xvfb, SIGTERM);
    waitFor(xvfb, std::chrono::seconds(30));
  }
  if (display.empty()) GTEST_SKIP() << "no Xvfb: the X11 case, where Mesa draws, was not run";
}

// The platforms a desktop uses and Qt's offscreen one; the rest are refused by name before Qt
// starts, Qt's VNC platform among them, which serves the window, input and all, to any client
// of its port. The graphics variables are dropped, so a backend the machine cannot run does
// not bring the window down. -h is velk's help, and the help says so.
TEST_F(WindowOptionsTest, OnlyADesktopsPlatformIsTakenAndGraphicsSwitchesAreDropped) {
  struct Case {
    std::string what;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;  // after the end-to-end tests' own, so they win
    int status;          // exit status; -1: the window comes up on the offscreen platform
    std::string output;  // the start of what it writes
  };
  const std::string refusal = "velk: the platform QT_QPA_PLATFORM names ('";
  const std::vector<Case> cases = {
      {"vnc", {}, {"QT_QPA_PLATFORM=vnc"}, 2, refusal + "vnc') is not one velk runs on"},
      {"vnc on another port",
       {},
       {"QT_QPA_PLATFORM=vnc:port=5999"},
       2,
       refusal + "vnc:port=5999') is not one velk runs on"},
      {"framebuffers", {}, {"QT_QPA_PLATFORM=eglfs;linuxfb"}, 2, refusal + "eglfs;linuxfb')"},
      {"vnc before offscreen",
       {},
       {"QT_QPA_PLATFORM=vnc;offscreen"},
       -1,
       "velk: QT_QPA_PLATFORM names 'vnc', which velk does not run on; it is left out"},
      {"a Vulkan scene graph",
       {},
       {"QSG_RHI_BACKEND=vulkan",
        "QT_VULKAN_LIB=" + plugins_.string() + "/platforms/libvelk_test_mark_platform.so"},
       -1,
       ""},
      {"the scene graph's switches",
       {},
       {"QSG_INFO=1", "QSG_RENDER_LOOP=threaded", "QT_QUICK_BACKEND=velkmark",
        "QSG_RHI_PIPELINE_CACHE_LOAD=/dev/zero"},
       -1,
       ""},
      {"-h", {"-h"}, {}, 0, "usage: velk [--start-monitoring]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(homeMark());
    const int run = ++runs_;
    const fs::path mark = work_ / ("velk-mark-" + std::to_string(run));
    const fs::path log = work_ / ("velk-" + std::to_string(run) + ".log");
    std::vector<std::string> argv = {velk_.string()};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    if (c.status >= 0) {
      const std::optional<int> status =
          waitFor(spawn(argv, environment(mark, c.environment), log), std::chrono::seconds(60));
      ASSERT_TRUE(status.has_value()) << "velk did not end: " << readFile(log);
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == c.status) << readFile(log);
    } else {
      if (::geteuid() != 0) continue;  // a non-dumpable window's mappings are root's to read
      Running window = startUntilUp(argv, environment(mark, c.environment), log,
                                    {"/platforms/libqoffscreen.so", "/qml/QtQuick/"});
      ASSERT_GT(window.pid, 0) << "velk did not come up: " << readFile(log);
      EXPECT_EQ(window.maps.find("libqvnc.so"), std::string::npos);
      const std::optional<int> status = end(window.pid);
      ASSERT_TRUE(status.has_value()) << readFile(log);
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << readFile(log);
    }
    const std::string output = readFile(log);
    EXPECT_EQ(output.rfind(c.output, 0), 0u) << output;
    if (!c.arguments.empty()) {
      EXPECT_NE(output.find("\n  -h, --help "), std::string::npos) << output;
    }
    EXPECT_FALSE(fs::exists(mark) || fs::exists(homeMark())) << "velk loaded the plugin";
  }
}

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
    fs::remove(homeMark());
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
    EXPECT_FALSE(fs::exists(velkMark) || fs::exists(homeMark()))
        << "velk loaded the plugin: " << readFile(velkMark) << readFile(homeMark());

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
    fs::remove(homeMark());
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
    EXPECT_FALSE(fs::exists(mark) || fs::exists(homeMark()))
        << "velk loaded the plugin: " << readFile(mark) << readFile(homeMark());
  }
}

}  // namespace
