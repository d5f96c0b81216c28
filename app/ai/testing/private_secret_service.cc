/*
 * Runs a dbus-daemon, and on request a gnome-keyring-daemon, as child processes in a temporary
 * folder and turns this process's session bus and home towards them. start() goes in a fixed
 * order: folder and bus configuration, bus, environment variables, GDBus connection, keyring. Each
 * program is polled until it answers, because a started process is not yet a ready one. A step
 * that fails returns its reason at once and leaves what already runs in the members, so stop() has
 * to follow a failed start too. lockDefaultCollection() uses no member and reaches the keyring
 * through the process's session bus.
 */
#include "app/ai/testing/private_secret_service.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

extern char** environ;

namespace velk::app::ai::testing {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// True once something accepts connections on the Unix socket `path`. The socket file appears
// when the bus binds it, a moment before it listens: connecting in between is refused.
bool accepts(const fs::path& path) {
  // Zeroed, because copy() below writes no terminator: the byte after the path has to be zero
  // already.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // A path that fills sun_path leaves no room for its terminator, so it counts as not accepting.
  // The bus path that start() builds, such as /tmp/velk-secret-AbCdEf/run/bus, has 31 characters.
  if (text.size() >= sizeof address.sun_path) return false;
  text.copy(address.sun_path, text.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool connected =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// Looks in three fixed folders in this order, not in PATH, and returns the first match that this
// process may execute. An empty string means that none has it.
std::string findProgram(const std::string& name) {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    const fs::path path = fs::path(dir) / name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

// Runs `argv` with stdin from `input` (or /dev/null) and both outputs appended to `log`.
pid_t spawn(const std::vector<std::string>& argv, int input, const fs::path& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input >= 0) {
    // The copy on descriptor 0 stays open in the child, while the pipe's own descriptors close on
    // exec. The child therefore holds no write end, and sees the end of its input once the parent
    // closes its own.
    posix_spawn_file_actions_adddup2(&actions, input, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // File actions run in the order they were added: descriptor 1 must already be the log when it is
  // copied to 2.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // The pointers borrow the strings of `argv`, which outlive the call; the list must end with a
  // null pointer.
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns an error number, not -1, so a failure is turned into the -1 that callers
  // and end() take as "no process".
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Asks the process to end and waits until it has, which also reaps it. Resetting `pid` makes a
// second call do nothing.
void end(pid_t& pid) {
  // Needed before kill(): a pid of 0 would signal this process's own group, and -1 every process
  // it may signal.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  pid = -1;
}

// Asks the bus itself whether `name` is taken. An error or no answer within 2000 ms counts as
// "no", so the polling in start() simply tries again.
bool nameHasOwner(GDBusConnection* bus, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
      nullptr);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

}  // namespace

// Writes `missing` only when it returns false, and names just the first program not found; the
// test suite skips its tests when that text is not empty.
bool PrivateSecretService::available(bool withKeyring, std::string* missing) {
  if (findProgram("dbus-daemon").empty()) {
    *missing = "dbus-daemon";
    return false;
  }
  if (withKeyring && findProgram("gnome-keyring-daemon").empty()) {
    *missing = "gnome-keyring-daemon";
    return false;
  }
  return true;
}

std::string PrivateSecretService::start(bool withKeyring) {
  char pattern[] = "/tmp/velk-secret-XXXXXX";
  if (!::mkdtemp(pattern)) return "no temporary home";
  // mkdtemp has put the real name into `pattern`. It is kept before anything else can fail, so
  // that stop() can remove the folder.
  home_ = pattern;
  const fs::path runtime = home_ / "run";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directories(home_ / "data");
  fs::create_directories(home_ / "config");
  const fs::path socket = runtime / "bus";
  const fs::path config = home_ / "bus.conf";
  // No service folders: nothing is started on demand, so a bus without gnome-keyring has no
  // Secret Service at all.
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                           "Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:path="
                        << socket.string()
                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
  const fs::path log = home_ / "programs.log";
  // With --nofork the daemon stays the very child that was spawned, so `bus_` is the process that
  // end() signals and waits for.
  bus_ = spawn(
      {findProgram("dbus-daemon"), "--config-file=" + config.string(), "--nofork", "--nosyslog"},
      -1, log);
  if (bus_ < 0) return "dbus-daemon did not start";
  // Generous: on a loaded two-core machine under the sanitizers the programs start slowly.
  bool listening = false;
  // Up to 3000 tries with 10 ms between them, so about 30 seconds before giving up; `listening`
  // keeps the result of the last try.
  for (int i = 0; i < 3000 && !(listening = accepts(socket)); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  if (!listening) return "the private bus did not come up";

  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket.string()).c_str(), 1);
  ::setenv("HOME", home_.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  ::unsetenv("DISPLAY");
  ::unsetenv("GNOME_KEYRING_CONTROL");

  GError* error = nullptr;
  // GDBus looks up the session bus address when it first connects and then shares that connection,
  // so the variables above must be set before this call.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::string reason = std::string("no session bus: ") + (error ? error->message : "");
    if (error) g_error_free(error);
    return reason;
  }
  // The bus ends before this process does; that must not end the process.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  bus_connection_ = bus;  // held until stop(), so the process keeps this very connection

  if (withKeyring) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return "no pipe";
    // --foreground keeps the daemon as the spawned child, as --nofork does for the bus, and
    // --unlock makes it read the password from its standard input, here the pipe.
    keyring_ = spawn(
        {findProgram("gnome-keyring-daemon"), "--foreground", "--unlock", "--components=secrets"},
        pipe[0], log);
    ::close(pipe[0]);
    // The password that creates and unlocks the login collection, which becomes the default.
    const char password[] = "velk-test-login";
    // The terminating zero is left out, since it would become part of the password. Closing the
    // write end afterwards marks where the password ends.
    const bool written = ::write(pipe[1], password, sizeof password - 1) ==
                         static_cast<ssize_t>(sizeof password - 1);
    ::close(pipe[1]);
    if (keyring_ < 0 || !written) return "gnome-keyring-daemon did not start";
    bool up = false;
    // The process may run well before it serves anything; owning the bus name is the sign that
    // calls to the Secret Service will reach it.
    for (int i = 0; i < 3000 && !(up = nameHasOwner(bus, "org.freedesktop.secrets")); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    if (!up) return "gnome-keyring did not take the Secret Service name";
  }
  return {};
}

std::string PrivateSecretService::lockDefaultCollection() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::string reason = std::string("no session bus: ") + (error ? error->message : "");
    if (error) g_error_free(error);
    return reason;
  }
  // The alias path leads to whichever collection is the default, so its real name is not needed.
  // The null ends the list for the "^ao" format.
  const char* collections[] = {"/org/freedesktop/secrets/aliases/default", nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
      "Lock", g_variant_new("(^ao)", collections), G_VARIANT_TYPE("(aoo)"), G_DBUS_CALL_FLAGS_NONE,
      5000, nullptr, &error);
  // Drops only the reference taken in this call; the one in `bus_connection_` keeps the shared
  // connection alive between start() and stop().
  g_object_unref(bus);
  if (!reply) {
    std::string reason = std::string("lock failed: ") + (error ? error->message : "");
    if (error) g_error_free(error);
    return reason;
  }
  // The reply's content is not read: an empty result says that the service answered the call
  // without an error.
  g_variant_unref(reply);
  return {};
}

// Works after a complete, a partial or no start, and may be called twice, since each step checks
// whether there is something to undo. The keyring ends before the bus it is connected to.
void PrivateSecretService::stop() {
  end(keyring_);
  end(bus_);
  if (bus_connection_) g_object_unref(bus_connection_);
  bus_connection_ = nullptr;
  if (!home_.empty()) {
    // Both programs are gone by now, so they no longer write into the folder. Taking an error code
    // keeps a failed removal from throwing.
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }
}

}  // namespace velk::app::ai::testing
