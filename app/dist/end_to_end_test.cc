// The three programs together, as root: the test stage's network filter and inventory helper, then
// velk under the offscreen platform with collection requested at launch, as the run command
// starts them. A child process opens a loopback connection, and the dashboard's flows must show
// it; the set-up checklist shows every step done and the helper's answer holds a socket of the
// test; a program blocked from the window is refused its next connection and allowed again once
// lifted; a program run from a download folder that connects shows its finding on the findings
// screen and the overview; a quiet connection held open stays listed, open, beside a flood of
// short ones. Without the filter, the checklist shows the failed step and the
// status tells the Linux way to start it. The window runs as velk's test build (velk-test-window:
// velk with its test hooks), which reports its state through the VELK_STATE_DUMP file and takes
// the window's decisions from the VELK_TEST_ACTIONS FIFO. It lives in the test stage
// (build/test-stage/), laid out as the stage with copies of the root programs and a manifest
// of its own: the stage's root programs never serve it. The test's root programs listen on their
// real paths in a mount namespace of the test's own, where /run/velk is a folder only root may
// enter: the test's window finds them, and nobody else on the machine can reach them.

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kSocketFolder[] = "/run/velk";
constexpr char kFilterSocket[] = "/run/velk/network-filter.sock";
constexpr char kHelperSocket[] = "/run/velk/inventory-helper.sock";
constexpr uid_t kNobody = 65534;
// How long a test waits for a connection it made to reach the window. The bound only catches
// a flow that never arrives: how fast it arrives is the benchmarks' to say. The sanitized
// filter and window on two cores shared with another test and a developer's background load
// run seconds behind the machine, and a minute covers that with room.
constexpr auto kFlowArrival = std::chrono::seconds(60);
// The window as the tests run it: velk with its test hooks, in the test stage.
constexpr char kWindow[] = "bin/velk-test-window";

// The machine's mount namespace as this process found it, open once the process has one of
// its own (enterPrivateSocketFolder); -1 before.
int machineMounts = -1;

// From here on this process and its children see /run/velk as a fresh folder that only root may
// enter: the test's root programs listen on their real socket paths and the test's window finds
// them there, while nobody else on the machine (a member of velk included) can reach them. Once
// per process; an empty text on success, else what failed.
std::string enterPrivateSocketFolder() {
  if (machineMounts >= 0) return {};
  const int machine = ::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
  if (machine < 0) return std::string("open /proc/self/ns/mnt: ") + std::strerror(errno);
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    const std::string error = std::string("a mount namespace of our own: ") + std::strerror(errno);
    ::close(machine);
    return error;
  }
  // The mount point, on the machine's /run when it is missing (where the install makes it).
  if (::mkdir(kSocketFolder, 0755) != 0 && errno != EEXIST) {
    return std::string("mkdir /run/velk: ") + std::strerror(errno);
  }
  if (::mount("tmpfs", kSocketFolder, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
              "mode=0700,size=1m") != 0) {
    return std::string("mount a private /run/velk: ") + std::strerror(errno);
  }
  machineMounts = machine;
  return {};
}

// Who a child runs as: `uid` (and `uid` as its group) with `groups` beside it; `machine` puts it
// in the machine's mounts, as a process of the machine's own rather than the test's.
struct RunAs {
  uid_t uid = 0;
  std::vector<gid_t> groups;
  bool machine = false;
};

// In a child: becomes `who`; false when any step failed.
bool become(const RunAs& who) {
  if (who.machine && (machineMounts < 0 || ::setns(machineMounts, CLONE_NEWNS) != 0)) return false;
  return ::setgroups(who.groups.size(), who.groups.data()) == 0 && ::setgid(who.uid) == 0 &&
         ::setuid(who.uid) == 0;
}

// `as_user`: who the child runs as; root (in the test's mounts) when absent.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
            const fs::path& log, std::optional<RunAs> as_user = std::nullopt) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (as_user && !become(*as_user)) ::_exit(126);
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out >= 0) {
    ::dup2(out, 1);
    ::dup2(out, 2);
  }
  for (const std::string& entry : extraEnv) ::putenv(const_cast<char*>(entry.c_str()));
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  ::_exit(127);
}

// Ends a child with SIGTERM (SIGKILL after 30 s); its wait status, or nothing when it had to be
// killed. The bound only catches a hang: a sanitizer build tearing down Qt and checking for
// leaks on a loaded machine takes several seconds to exit.
std::optional<int> stop(pid_t& pid) {
  if (pid <= 0) return std::nullopt;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 600; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
  return std::nullopt;
}

bool listening(const char* path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return ok;
}

std::string readFile(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Closes a descriptor of the test at the end of its scope, however the test leaves it.
struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the filter and the helper run only as root";
    stage_ = VELK_TEST_STAGE_DIR;
    for (const char* program :
         {kWindow, "libexec/velk/velk-network-filter", "libexec/velk/velk-inventory-helper"}) {
      ASSERT_TRUE(fs::exists(stage_ / program)) << program << " is not staged";
    }
    const std::string privateFolder = enterPrivateSocketFolder();
    ASSERT_EQ(privateFolder, "") << "the root programs would serve the whole machine";
    ASSERT_FALSE(listening(kFilterSocket))
        << "another network filter already listens on " << kFilterSocket;
    work_ = fs::temp_directory_path() / ("velk-e2e-" + std::to_string(::getpid()));
    fs::create_directories(work_ / "state");
    fs::create_directories(work_ / "home");
    fs::permissions(work_ / "state", fs::perms::owner_all);
  }
  void TearDown() override {
    stop(app_);
    stop(helper_);
    stop(filter_);
    if (bpfMounted_) ::umount2((work_ / "bpf").c_str(), MNT_DETACH);
    if (HasFailure() && !work_.empty()) {
      for (const char* log : {"velk.log", "filter.log", "helper.log"}) {
        std::printf("---- %s\n%s\n", log, readFile(work_ / log).c_str());
      }
    }
    if (!work_.empty()) fs::remove_all(work_);
  }

  // The dump's text once `ready` holds for it, within `limit`. Each new dump is read once: with
  // thousands of flows of a busy machine in it, reading and parsing it over and over would take
  // the cores the window needs.
  template <class Ready>
  std::optional<std::string> waitForDump(Clock::duration limit, Ready ready) {
    const auto deadline = Clock::now() + limit;
    std::optional<struct stat> seen;
    while (Clock::now() < deadline) {
      if (std::optional<std::string> text = newDump(seen); text && ready(*text)) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }
  // The dump's text when it is not the one `seen` last (any dump when `seen` is empty).
  std::optional<std::string> newDump(std::optional<struct stat>& seen) {
    // velk renames each new dump over the file: a new inode, or a new time and size.
    struct stat now {};
    if (::stat((work_ / "state.json").c_str(), &now) != 0) return std::nullopt;
    if (seen && now.st_ino == seen->st_ino && now.st_size == seen->st_size &&
        now.st_mtim.tv_sec == seen->st_mtim.tv_sec && now.st_mtim.tv_nsec == seen->st_mtim.tv_nsec)
      return std::nullopt;
    seen = now;
    std::string text = readFile(work_ / "state.json");
    if (text.empty()) return std::nullopt;
    return text;
  }

  // The filter and the helper, then velk with collection running; false (with a failure
  // recorded) when any of them did not come up. The filter pins its hooks in a BPF file system
  // of this test's own, so nothing of it outlives the test on the machine's.
  bool startPrograms() {
    std::vector<std::string> filterArgs = {(stage_ / "libexec/velk/velk-network-filter").string(),
                                           "--state-dir=" + (work_ / "state").string(),
                                           std::string("--socket=") + kFilterSocket,
                                           "--app=" + (stage_ / kWindow).string()};
    fs::create_directories(work_ / "bpf");
    if (::mount("bpf", (work_ / "bpf").c_str(), "bpf", 0, "mode=0700") == 0) {
      bpfMounted_ = true;
      filterArgs.push_back("--pin-dir=" + (work_ / "bpf" / "velk").string());
    }
    filter_ = spawn(filterArgs, {}, work_ / "filter.log");
    helper_ = spawn({(stage_ / "libexec/velk/velk-inventory-helper").string(),
                     "--app=" + (stage_ / kWindow).string()},
                    {}, work_ / "helper.log");
    const auto filterDeadline = Clock::now() + std::chrono::seconds(20);
    while (!listening(kFilterSocket) && Clock::now() < filterDeadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!listening(kFilterSocket)) {
      ADD_FAILURE() << "the filter did not start listening";
      return false;
    }
    const fs::path actions = work_ / "actions";
    if (::mkfifo(actions.c_str(), 0600) != 0) {
      ADD_FAILURE() << "mkfifo: " << std::strerror(errno);
      return false;
    }
    const std::string home = (work_ / "home").string();
    app_ = spawn({(stage_ / kWindow).string(), "--start-monitoring"},
                 {"QT_QPA_PLATFORM=offscreen", "HOME=" + home,
                  "XDG_CONFIG_HOME=" + home + "/.config", "XDG_DATA_HOME=" + home + "/.local/share",
                  "VELK_STATE_DUMP=" + (work_ / "state.json").string(),
                  "VELK_TEST_ACTIONS=" + actions.string()},
                 work_ / "velk.log");
    if (!waitForDump(std::chrono::seconds(30), [](const std::string& text) {
          return text.find("\"isMonitoring\":true") != std::string::npos;
        })) {
      ADD_FAILURE() << "collection did not reach running: " << readFile(work_ / "state.json");
      return false;
    }
    return true;
  }

  // A copy of bash at `path` (its /dev/tcp opens a connection): a program of this test's own,
  // so nothing the window shows or blocks of it names a program of the machine.
  void copyTool(const fs::path& path) {
    fs::create_directories(path.parent_path());
    fs::copy_file("/bin/bash", path);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  }

  // A non-blocking loopback listener of this test with its port as text; -1 on failure.
  static int loopbackListener(std::string& port) {
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (server < 0 || ::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(server, 256) != 0 ||
        ::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::fcntl(server, F_SETFL, O_NONBLOCK) != 0) {
      if (server >= 0) ::close(server);
      return -1;
    }
    port = std::to_string(ntohs(address.sin_port));
    return server;
  }

  // A connection of `tool` to the listener held open, taken by the listener, and beside it a
  // short one every quarter of a second (builtins only: no other program shares their
  // sockets), until endToolConnection. On a machine busier than the window can follow, the
  // intake keeps a connection's close before its other reports, so the tool's closes get
  // through where its open flow's reports would be pushed out; the tool lives on, so each is
  // still named after it.
  struct ToolConnection {
    pid_t child = -1;
    int accepted = -1;
  };
  ToolConnection startToolConnection(const fs::path& tool, int server, const std::string& port) {
    ToolConnection connection;
    connection.child =
        spawn({tool.string(), "-c",
               "exec 3<>/dev/tcp/127.0.0.1/" + port +
                   " && for ((i = 0; i < 120; i++)); do printf x >&3; exec 4<>/dev/tcp/127.0.0.1/" +
                   port + " && printf x >&4; exec 4>&-; read -t 0.25 -u 3; done"},
              {}, work_ / "tool.log");
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (connection.accepted < 0 && Clock::now() < deadline) {
      connection.accepted = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection.accepted < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return connection;
  }
  // Ends that connection's program and closes the listener's end.
  void endToolConnection(ToolConnection& connection) {
    ::kill(connection.child, SIGKILL);
    ::waitpid(connection.child, nullptr, 0);
    if (connection.accepted >= 0) ::close(connection.accepted);
    connection = {};
  }

  // One connection of `tool` to the listener, held for `hold` seconds by a builtin (no other
  // program shares its socket); true when it was allowed.
  bool toolConnects(const fs::path& tool, int server, const std::string& port,
                    const std::string& hold) {
    const pid_t child =
        spawn({tool.string(), "-c",
               "exec 3<>/dev/tcp/127.0.0.1/" + port + " && { read -t " + hold + " -u 3 || true; }"},
              {}, work_ / "tool.log");
    int status = 0;
    ::waitpid(child, &status, 0);
    // The connection the kernel queued at the listener, if any, is taken and closed.
    for (int fd; (fd = ::accept4(server, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;) ::close(fd);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // The first flow of the dashboard whose program runs from `tool`, once one shows with an
  // application id, within `limit`.
  std::optional<nlohmann::json> waitForFlowOf(const fs::path& tool, Clock::duration limit) {
    std::optional<nlohmann::json> found;
    waitForDump(limit, [&](const std::string& t) {
      const nlohmann::json state = nlohmann::json::parse(t, nullptr, false);
      if (!state.is_object() || !state.contains("flows")) return false;
      for (const nlohmann::json& flow : state["flows"]) {
        if (flow.value("executablePath", std::string()) == tool.string() &&
            !flow.value("applicationID", std::string()).empty()) {
          found = flow;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  // Writes one line to velk's actions FIFO, as a click in the window would act.
  void act(const std::string& line) {
    const int fd = ::open((work_ / "actions").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::string text = line + "\n";
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
  }

  fs::path stage_, work_;
  pid_t filter_ = -1, helper_ = -1, app_ = -1;
  bool bpfMounted_ = false;
};

TEST_F(EndToEndTest, LoopbackConnectionOfAChildReachesTheDashboardFlows) {
  // A listening socket of this test, open before velk's first inventory round asks the helper.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in listenerAddress{};
  listenerAddress.sin_family = AF_INET;
  listenerAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(
      ::bind(listener, reinterpret_cast<sockaddr*>(&listenerAddress), sizeof(listenerAddress)), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t listenerLength = sizeof(listenerAddress);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&listenerAddress), &listenerLength),
            0);
  const int listenerPort = ntohs(listenerAddress.sin_port);

  ASSERT_TRUE(startPrograms());
  // Under the run command velk runs from the stage, which counts as installed: with the filter
  // and the helper listening, every step of the set-up checklist is done.
  EXPECT_TRUE(waitForDump(
      std::chrono::seconds(10),
      [](const std::string& text) {
        const nlohmann::json state = nlohmann::json::parse(text, nullptr, false);
        return state.is_object() &&
               state["setupSteps"] == nlohmann::json::array({"done", "done", "done", "done"});
      }))
      << "the checklist is not all done: " << readFile(work_ / "state.json");
  // The helper answered the inventory round: its listening-socket section is complete and
  // holds the socket this test opened.
  EXPECT_TRUE(waitForDump(std::chrono::seconds(30),
                          [&](const std::string& text) {
                            const nlohmann::json state =
                                nlohmann::json::parse(text, nullptr, false);
                            if (!state.is_object() || !state.contains("listeningSockets"))
                              return false;
                            const nlohmann::json& section = state["listeningSockets"];
                            if (section.value("status", 0) != 1) return false;  // complete
                            for (const nlohmann::json& socket : section["sockets"]) {
                              if (socket.value("port", 0) == listenerPort &&
                                  socket.value("processID", int64_t{0}) == ::getpid()) {
                                return true;
                              }
                            }
                            return false;
                          }))
      << "no complete listening-socket section with port " << listenerPort << ": "
      << readFile(work_ / "state.json");
  ::close(listener);

  // A listener here, a connecting child there.
  const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(server, 256), 0);
  socklen_t length = sizeof(address);
  ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int port = ntohs(address.sin_port);

  const auto connectedAt = Clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    // One connection held open moving a byte, and a short one every quarter of a second: on a
    // machine busier than the window can follow, the intake keeps a connection's close before
    // its other reports, so the child's closes get through where its one open flow's reports
    // would be pushed out; the child lives on, so each is still named after it.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) ::_exit(1);
    for (int i = 0; i < 4 * 70; ++i) {  // beyond the wait below
      if (::write(fd, "x", 1) != 1) ::_exit(1);
      const int brief = ::socket(AF_INET, SOCK_STREAM, 0);
      ::connect(brief, reinterpret_cast<sockaddr*>(&address), sizeof(address));
      ::close(brief);
      ::usleep(250'000);
    }
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  const int accepted = ::accept(server, nullptr, nullptr);

  std::optional<std::string> seen = waitForDump(kFlowArrival, [&](const std::string& t) {
    // A flow of the child towards the listener's port.
    const nlohmann::json state = nlohmann::json::parse(t, nullptr, false);
    if (!state.is_object() || !state.contains("flows")) return false;
    for (const nlohmann::json& flow : state["flows"]) {
      if (flow.value("processID", int64_t{0}) == child && flow.value("port", 0) == port) {
        return true;
      }
    }
    return false;
  });
  const auto waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - connectedAt);
  // While the child holds its connection open, the overview counts its program among the
  // active applications: its flow is listed as open.
  const std::optional<std::string> active =
      seen ? waitForDump(std::chrono::seconds(20),
                         [&](const std::string& t) {
                           const nlohmann::json state = nlohmann::json::parse(t, nullptr, false);
                           if (!state.is_object() || !state.contains("overview")) return false;
                           if (state["overview"].value("activeApplications", int64_t{0}) < 1)
                             return false;
                           for (const nlohmann::json& flow : state["flows"]) {
                             const std::string open = flow.value("state", "");
                             if (flow.value("processID", int64_t{0}) == child &&
                                 (open == "established" || open == "connecting")) {
                               return true;
                             }
                           }
                           return false;
                         })
           : std::nullopt;
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  if (accepted >= 0) ::close(accepted);
  ::close(server);
  ASSERT_TRUE(seen) << "no flow of the child after " << waited.count()
                    << " ms; last state: " << readFile(work_ / "state.json");
  EXPECT_TRUE(active) << "no active application while the child's connection was open: "
                      << readFile(work_ / "state.json");

  // The window closes cleanly on SIGTERM, collection running and all.
  const std::optional<int> status = stop(app_);
  ASSERT_TRUE(status.has_value()) << "velk did not end within 30 s";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
}

// A connection held open and quiet beside a flood of short ones, 2,000 a second for two
// minutes: more newer connections than the ten thousand the window lists. The held one is
// reported when it opens and then never again (it moves no byte), yet it must be in the
// window's list, shown open, in every state the window reports from its first sighting to
// the end of the flood.
TEST_F(EndToEndTest, AQuietHeldConnectionStaysListedOpenBesideTwoMinutesOfShortConnections) {
  ASSERT_TRUE(startPrograms());
  std::string port;
  const int server = loopbackListener(port);
  ASSERT_GE(server, 0) << std::strerror(errno);
  const FdCloser serverCloser{server};

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
  const pid_t holder = ::fork();
  if (holder == 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) ::_exit(1);
    for (;;) ::pause();  // holds it, quiet, until killed
  }
  ASSERT_GT(holder, 0);
  struct HolderEnd {
    pid_t pid;
    ~HolderEnd() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } holderEnd{holder};
  int accepted = -1;
  for (const auto deadline = Clock::now() + std::chrono::seconds(10);
       accepted < 0 && Clock::now() < deadline;) {
    accepted = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GE(accepted, 0) << "the holder's connection was not taken";
  const FdCloser acceptedCloser{accepted};

  // The held connection's flow (the holder's side of it), and the text an open one shows.
  std::string id, openText;
  ASSERT_TRUE(waitForDump(kFlowArrival,
                          [&](const std::string& t) {
                            const nlohmann::json state = nlohmann::json::parse(t, nullptr, false);
                            if (!state.is_object() || !state.contains("flows")) return false;
                            for (const nlohmann::json& flow : state["flows"]) {
                              if (flow.value("processID", int64_t{0}) == holder &&
                                  flow.value("port", 0) == std::stoi(port)) {
                                id = flow.value("id", std::string());
                                openText = flow.value("stateText", std::string());
                                return true;
                              }
                            }
                            return false;
                          }))
      << "the held connection never reached the window: " << readFile(work_ / "state.json");
  ASSERT_FALSE(id.empty());
  // The connections table's text for an established connection, in either language the
  // window may start in.
  ASSERT_TRUE(openText == "已连接" || openText == "Connected") << openText;

  pid_t load =
      spawn({(fs::path(VELK_LOOPBACK_LOAD)).string(), "--rate=2000", "--seconds=120", "--quiet"},
            {}, work_ / "load.log");
  ASSERT_GT(load, 0);
  const auto floodStart = Clock::now();
  // Every new state the window reports meanwhile: the held flow's entry (found by its id, so
  // that ten thousand flows are not parsed a few times a second on the cores the window needs)
  // and how many flows the list holds.
  const std::string key = "\"id\":\"" + id + "\"";
  int states = 0;
  uint64_t longestList = 0;
  constexpr uint64_t kListRows = 10'000;  // what the window lists
  std::optional<Clock::duration> fullAfter;
  std::string missing;
  int loadStatus = 0;
  bool loadEnded = false;
  std::optional<struct stat> seen;
  while (missing.empty()) {
    if (::waitpid(load, &loadStatus, WNOHANG) == load) {
      loadEnded = true;
      break;
    }
    const std::optional<std::string> t = newDump(seen);
    if (!t) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    ++states;
    const size_t count = t->find("\"flowCount\":");
    if (count != std::string::npos) {
      longestList =
          std::max<uint64_t>(longestList, std::strtoull(t->c_str() + count + 12, nullptr, 10));
    }
    if (!fullAfter && longestList >= kListRows) fullAfter = Clock::now() - floodStart;
    const size_t at = t->find(key);
    const size_t begin = at == std::string::npos ? at : t->rfind('{', at);
    const size_t end = at == std::string::npos ? at : t->find('}', at);
    const nlohmann::json flow =
        begin == std::string::npos || end == std::string::npos
            ? nlohmann::json()
            : nlohmann::json::parse(t->substr(begin, end - begin + 1), nullptr, false);
    if (!flow.is_object()) {
      missing = "not listed among the " + std::to_string(longestList) + " flows";
    } else if (flow.value("stateText", std::string()) != openText) {
      missing = "listed as " + flow.dump();
    }
  }
  const auto flooded =
      std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - floodStart).count();
  if (!loadEnded) {
    ::kill(load, SIGTERM);  // it stops at once and says what it did
    ::waitpid(load, &loadStatus, 0);
  }
  load = -1;
  EXPECT_TRUE(missing.empty()) << "after " << flooded << " s and " << states
                               << " states: the held connection was " << missing
                               << "; load: " << readFile(work_ / "load.log");
  EXPECT_TRUE(WIFEXITED(loadStatus) && WEXITSTATUS(loadStatus) == 0)
      << "the load failed: " << readFile(work_ / "load.log");
  // The window kept reporting its state while the flood ran (every twenty seconds at the
  // least). How many of the flood's connections it took in is the machine's to say (a
  // sanitized window on two shared cores takes in only a share); whether they outnumbered its
  // list is shown here.
  EXPECT_GE(states, flooded / 20) << "the window reported too few states to watch it";
  const std::string full =
      fullAfter ? "after " +
                      std::to_string(
                          std::chrono::duration_cast<std::chrono::seconds>(*fullAfter).count()) +
                      " s"
                : "never";
  std::printf("%d window states in %lld s; at most %llu flows listed, the list of %llu full %s; %s",
              states, static_cast<long long>(flooded), static_cast<unsigned long long>(longestList),
              static_cast<unsigned long long>(kListRows), full.c_str(),
              readFile(work_ / "load.log").c_str());
}

// velk started from the stage by a desktop user while no filter runs (the run command was not
// used, or the filter is gone): velk cannot start the root service itself, collection is
// unavailable, and the checklist shows the filter step failed, with the Linux ways to start it.
TEST_F(EndToEndTest, WithoutTheFilterTheChecklistFailsAtTheFilterStepWithLinuxWords) {
  const fs::path user = work_ / "user";
  fs::create_directories(user / "home");
  ASSERT_EQ(::chown(user.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chown((user / "home").c_str(), kNobody, kNobody), 0);
  // A checkout under a private home folder is out of an unprivileged user's reach.
  const pid_t probe = ::fork();
  if (probe == 0) {
    const bool runnable = ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 &&
                          ::setuid(kNobody) == 0 && ::access((stage_ / kWindow).c_str(), X_OK) == 0;
    ::_exit(runnable ? 0 : 1);
  }
  int probeStatus = 0;
  ::waitpid(probe, &probeStatus, 0);
  if (!WIFEXITED(probeStatus) || WEXITSTATUS(probeStatus) != 0) {
    GTEST_SKIP() << "the stage cannot be run by an unprivileged user here";
  }
  const std::string home = (user / "home").string();
  const fs::path dump = user / "state.json";
  app_ = spawn({(stage_ / kWindow).string(), "--start-monitoring"},
               {"QT_QPA_PLATFORM=offscreen", "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
                "XDG_DATA_HOME=" + home + "/.local/share", "LANG=en_US.UTF-8", "LC_ALL=en_US.UTF-8",
                "LANGUAGE=en", "VELK_STATE_DUMP=" + dump.string()},
               work_ / "velk.log", RunAs{kNobody});
  nlohmann::json state;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline) {
    state = nlohmann::json::parse(readFile(dump), nullptr, false);
    if (state.is_object() && state.value("monitoringReason", std::string()) != "") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_TRUE(state.is_object()) << readFile(dump);
  EXPECT_EQ(state["isMonitoring"], false);
  EXPECT_EQ(state["setupSteps"], nlohmann::json::array({"done", "failed", "pending", "pending"}))
      << state.dump();
  const std::string reason = state.value("monitoringReason", std::string());
  EXPECT_NE(reason.find("velk-network-filter.service"), std::string::npos) << reason;
  EXPECT_NE(reason.find("sudo scripts/run"), std::string::npos) << reason;
  for (const char* mac : {"Mac", "System Settings", "Login Items"}) {
    EXPECT_EQ(reason.find(mac), std::string::npos) << reason;
  }
  EXPECT_FALSE(listening(kFilterSocket)) << "velk started a filter without root";
}

// While the test's root programs run, a member of velk elsewhere on the machine (a process in the
// machine's own mounts, as the member's session is) is not served by them: it cannot even reach
// their sockets, nor could it from within the test's mounts; and the test's window run by that
// member finds no filter to serve it.
TEST_F(EndToEndTest, AMemberOfVelkIsNotServedByTheTestsRootPrograms) {
  // A member of velk as the install makes one (the group made as the install makes it).
  if (::getgrnam("velk") == nullptr) {
    ASSERT_EQ(std::system("groupadd --system velk"), 0) << "cannot make the group velk";
  }
  const group* velk = ::getgrnam("velk");
  ASSERT_NE(velk, nullptr);
  const gid_t velkGid = velk->gr_gid;
  ASSERT_TRUE(startPrograms());

  // Each socket tried from a child that is the member: its exit status has bit i set when
  // socket i of the test took the connection. A filter of the machine's own (velk installed
  // here) may answer on the machine's path: that is not the test's, whose socket is another file.
  const char* const sockets[] = {kFilterSocket, kHelperSocket};
  struct stat testSockets[2] = {};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(::stat(sockets[i], &testSockets[i]), 0) << sockets[i] << " is not there";
  }
  for (const bool machine : {true, false}) {
    SCOPED_TRACE(machine ? "from the machine's mounts" : "from the test's mounts");
    const pid_t child = ::fork();
    if (child == 0) {
      if (!become(RunAs{kNobody, {velkGid}, machine})) ::_exit(126);
      int reached = 0;
      for (int i = 0; i < 2; ++i) {
        struct stat seen {};
        const bool same = ::stat(sockets[i], &seen) == 0 && seen.st_dev == testSockets[i].st_dev &&
                          seen.st_ino == testSockets[i].st_ino;
        if (listening(sockets[i]) && (same || !machine)) reached |= 1 << i;
      }
      ::_exit(reached);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 126) << "cannot become the member";
    EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "the member reached the test's filter";
    EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "the member reached the test's helper";
  }
  EXPECT_TRUE(listening(kFilterSocket)) << "the test's own window lost its filter";

  // The test's window, run by the member from the machine's mounts, gets no filter of the test.
  const fs::path user = work_ / "member";
  fs::create_directories(user / "home");
  ASSERT_EQ(::chown(user.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chown((user / "home").c_str(), kNobody, kNobody), 0);
  const pid_t probe = ::fork();
  if (probe == 0) {
    ::_exit(become(RunAs{kNobody, {velkGid}, true}) &&
                    ::access((stage_ / kWindow).c_str(), X_OK) == 0
                ? 0
                : 1);
  }
  int probeStatus = 0;
  ::waitpid(probe, &probeStatus, 0);
  if (!WIFEXITED(probeStatus) || WEXITSTATUS(probeStatus) != 0) {
    GTEST_SKIP() << "the stage cannot be run by an unprivileged user here; its sockets were "
                    "out of the member's reach";
  }
  const std::string home = (user / "home").string();
  const fs::path dump = user / "state.json";
  pid_t member =
      spawn({(stage_ / kWindow).string(), "--start-monitoring"},
            {"QT_QPA_PLATFORM=offscreen", "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
             "XDG_DATA_HOME=" + home + "/.local/share", "LANG=en_US.UTF-8", "LC_ALL=en_US.UTF-8",
             "LANGUAGE=en", "VELK_STATE_DUMP=" + dump.string()},
            work_ / "member.log", RunAs{kNobody, {velkGid}, true});
  nlohmann::json state;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline) {
    state = nlohmann::json::parse(readFile(dump), nullptr, false);
    if (state.is_object() && state.value("monitoringReason", std::string()) != "") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  stop(member);
  ASSERT_TRUE(state.is_object()) << readFile(dump) << readFile(work_ / "member.log");
  EXPECT_EQ(state["isMonitoring"], false) << state.dump();
  // The test's filter never heard of the member's window.
  const std::string filterLog = readFile(work_ / "filter.log");
  EXPECT_EQ(filterLog.find("uid 65534"), std::string::npos) << filterLog;
}

// velk whose core library is missing (a copy of the program in a prefix without lib/velk)
// still opens its window: the dashboard shows collection unavailable with the loader's reason.
TEST(EndToEndWithoutCoreTest, MissingCoreLibraryGivesTheUnavailableStateWithTheLoadersReason) {
  const fs::path stage = VELK_TEST_STAGE_DIR;
  const fs::path work = fs::temp_directory_path() / ("velk-nocore-" + std::to_string(::getpid()));
  fs::create_directories(work / "prefix/bin");
  fs::create_directories(work / "home");
  fs::copy_file(stage / kWindow, work / "prefix" / kWindow);
  const std::string home = (work / "home").string();
  pid_t app =
      spawn({(work / "prefix" / kWindow).string()},
            {"QT_QPA_PLATFORM=offscreen", "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
             "XDG_DATA_HOME=" + home + "/.local/share", "LANG=en_US.UTF-8", "LC_ALL=en_US.UTF-8",
             "LANGUAGE=en", "VELK_STATE_DUMP=" + (work / "state.json").string()},
            work / "velk.log");
  std::string reason;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline && reason.empty()) {
    const nlohmann::json state =
        nlohmann::json::parse(readFile(work / "state.json"), nullptr, false);
    if (state.is_object()) reason = state.value("monitoringReason", std::string());
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  const std::optional<int> status = stop(app);
  EXPECT_NE(reason.find("app.core_unavailable"), std::string::npos) << reason << "\n"
                                                                    << readFile(work / "velk.log");
  EXPECT_NE(reason.find("libvelk_core.so"), std::string::npos) << reason;
  ASSERT_TRUE(status.has_value()) << "velk did not end within 30 s";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
  fs::remove_all(work);
}

// A program blocked from the window's decisions is refused its next connection by the filter,
// and allowed again once the block is lifted. The program is a copy of bash under this test's
// folder (its /dev/tcp opens a connection), so the block names no program of the machine.
TEST_F(EndToEndTest, BlockingFromTheWindowRefusesTheProgramAndLiftingAllowsIt) {
  ASSERT_TRUE(startPrograms());
  const fs::path tool = work_ / "tool";
  copyTool(tool);

  std::string port;
  const int server = loopbackListener(port);
  ASSERT_GE(server, 0) << std::strerror(errno);
  const FdCloser closer{server};

  auto connects = [&](const std::string& hold) { return toolConnects(tool, server, port, hold); };
  // Tries until `want` holds, at most 15 s: the list reaches the kernel a moment after the
  // window shows it (a moment that stretches on a loaded two-core machine under ASan).
  auto settlesTo = [&](bool want) {
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < deadline) {
      if (connects("0") == want) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };

  // Allowed, and seen in the window as a program of its own.
  ToolConnection holder = startToolConnection(tool, server, port);
  ASSERT_GE(holder.accepted, 0) << "the tool did not connect: " << readFile(work_ / "tool.log");
  const std::optional<nlohmann::json> flow = waitForFlowOf(tool, kFlowArrival);
  endToolConnection(holder);
  ASSERT_TRUE(flow) << "no flow of the tool: " << readFile(work_ / "tool.log")
                    << readFile(work_ / "state.json");
  const std::string applicationID = flow->value("applicationID", std::string());

  act("block " + applicationID);
  ASSERT_TRUE(waitForDump(std::chrono::seconds(10),
                          [&](const std::string& t) {
                            const nlohmann::json state = nlohmann::json::parse(t, nullptr, false);
                            if (!state.is_object() || !state.value("enforcementActive", false))
                              return false;
                            for (const nlohmann::json& path :
                                 state.value("blockedPrograms", nlohmann::json::array())) {
                              if (path == tool.string()) return true;
                            }
                            return false;
                          }))
      << "the window did not block the tool: " << readFile(work_ / "state.json");
  ASSERT_TRUE(settlesTo(false)) << "the blocked tool still connects";
  EXPECT_FALSE(connects("0")) << "a later connection of the blocked tool got through";

  act("unblock " + tool.string());
  ASSERT_TRUE(waitForDump(std::chrono::seconds(10),
                          [&](const std::string& t) {
                            const nlohmann::json state = nlohmann::json::parse(t, nullptr, false);
                            return state.is_object() && state.value("enforcementActive", false) &&
                                   state.value("blockedPrograms", nlohmann::json::array()).empty();
                          }))
      << "the window did not lift the block: " << readFile(work_ / "state.json");
  ASSERT_TRUE(settlesTo(true)) << "the tool is still refused after lifting: "
                               << readFile(work_ / "tool.log");
  EXPECT_TRUE(connects("0")) << "a later connection of the lifted tool was refused";
}

// A program run from a download folder that opens a connection is what the rule on programs
// from download and temporary folders looks for: the core makes the finding from the real
// connection the filter reported, and the window shows it as a card of the findings screen and
// a row of the overview's recent risks, both under the program's name. The snapshot the window
// asks for after the connection already carries it, at the latest the periodic refresh does.
TEST_F(EndToEndTest, FindingFromARealConnectionShowsOnTheFindingsScreenAndTheOverview) {
  ASSERT_TRUE(startPrograms());
  const fs::path tool = work_ / "home" / "Downloads" / "fetcher";
  copyTool(tool);
  std::string port;
  const int server = loopbackListener(port);
  ASSERT_GE(server, 0) << std::strerror(errno);
  const FdCloser closer{server};

  ToolConnection holder = startToolConnection(tool, server, port);
  ASSERT_GE(holder.accepted, 0) << "the tool did not connect: " << readFile(work_ / "tool.log");
  const std::optional<nlohmann::json> flow = waitForFlowOf(tool, kFlowArrival);
  endToolConnection(holder);
  ASSERT_TRUE(flow) << "no flow of the tool: " << readFile(work_ / "tool.log")
                    << readFile(work_ / "state.json");
  const std::string program = flow->value("program", std::string());
  ASSERT_FALSE(program.empty()) << flow->dump();

  // The dashboard refreshes once a minute; the wait allows that and a loaded machine's slack.
  // How soon the finding shows is the benchmarks' to say.
  constexpr auto kRefreshInterval = std::chrono::seconds(60);
  nlohmann::json card, row, overview;
  const std::optional<std::string> shown =
      waitForDump(kRefreshInterval + std::chrono::seconds(30), [&](const std::string& t) {
        const nlohmann::json state = nlohmann::json::parse(t, nullptr, false);
        if (!state.is_object() || !state.contains("findings") || !state.contains("overview"))
          return false;
        card = nullptr;
        for (const nlohmann::json& each : state["findings"]) {
          if (each.value("ruleID", std::string()) == "APP-PATH-001" &&
              each.value("subject", std::string()) == program) {
            card = each;
          }
        }
        if (card.is_null()) return false;
        overview = state["overview"];
        for (const nlohmann::json& each : overview.value("recentRisks", nlohmann::json::array())) {
          if (each.value("id", std::string()) == card.value("id", std::string())) {
            row = each;
            return true;
          }
        }
        return false;
      });
  ASSERT_TRUE(shown) << "no finding on the program from the download folder on both screens: "
                     << readFile(work_ / "state.json");
  // A program from a download folder is a high risk, and the overview counts it as one.
  EXPECT_EQ(card["level"], "high") << card.dump();
  EXPECT_FALSE(card.value("title", std::string()).empty()) << card.dump();
  EXPECT_EQ(row["level"], "high") << row.dump();
  EXPECT_EQ(row["title"], card["title"]) << row.dump();
  EXPECT_EQ(row["subtitle"], program) << row.dump();
  EXPECT_GE(overview.value("findingCount", 0), 1) << overview.dump();
  EXPECT_GE(overview.value("highRiskFindings", 0), 1) << overview.dump();
}

}  // namespace
