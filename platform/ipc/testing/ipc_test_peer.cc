// A small program of our own for the IPC tests to talk to across a process boundary.
//
//   ipc_test_peer client <socket> <manifest> <kind> [<identifier>]
//       connects, checks the listener is <identifier> of our team (default our app) when it
//       can build that requirement, calls collectInventory:reply: once, prints
//       "reply <bytes>" (exit 0) or "error <code> peer <status>" (exit 3).
//   ipc_test_peer serve <socket> <manifest> [<identifier>]
//       listens on a socket anyone may open, admits only <identifier> of our team (default
//       our app), answers collectInventory:reply: with <kind> bytes (kind -1: never
//       answers), prints "ready" and runs until killed.
//   ipc_test_peer hold <socket> <manifest> <count>
//       opens <count> connections and never says a word on any of them; prints "held <n>"
//       (how many connected) and runs until killed.
//   ipc_test_peer client-with <library> <socket> <manifest> <kind> [<identifier>]
//       maps <library> (dlopen), then acts as client with <kind>.
//   ipc_test_peer client-dumpable <socket> <manifest> <kind> [<identifier>]
//       makes itself dumpable again, then acts as client with <kind>.
//   ipc_test_peer exec-after <socket> <manifest> <program>
//       asks collectInventory:reply: for 10 bytes on a plain socket, prints "first <result>",
//       then execs <program> as "again <fd> <manifest>", which keeps the socket, asks again
//       and prints "second <result>". <result>: "reply <bytes>", "error <code>" or "closed".
//   ipc_test_peer fork-after <socket> <manifest> wait|outlive|early
//       asks collectInventory:reply: for 10 bytes on a plain socket, prints "first <result>",
//       then forks a child that never execs. With wait, the child asks on the inherited
//       socket and on a new one of its own ("child inherited <result>", "child new
//       <result>"), and once it has ended the parent asks again on both kinds ("parent
//       inherited <result>", "parent new <result>"). With outlive, the parent exits at once;
//       the child, once it is no longer the parent's, asks on both ("orphan inherited
//       <result>", "orphan new <result>"). With early, it forks before connecting at all:
//       the child asks on a new socket ("child new <result>"), then the parent does
//       ("parent new <result>").
//   ipc_test_peer wait <manifest> harden|plain
//       (after making itself non-dumpable as the window does, or not) opens a pipe, prints
//       "ready <fd> secure <AT_SECURE as getauxval reads it>" (fd: the pipe's read end) and
//       runs until killed.
//
// Every mode but `wait plain` starts with the window's own start-up hardening.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/identity/code_identity.h"
#include "platform/identity/peer_requirement.h"
#include "platform/identity/process_hardening.h"
#include "platform/ipc/connection.h"
#include "platform/ipc/listener.h"
#include "platform/ipc/protocols.h"

namespace id = velk::platform::identity;
namespace ipc = velk::platform::ipc;

// The tests change one byte of this text to make a copy whose bytes differ from the record.
extern "C" __attribute__((used)) const char velk_ipc_test_peer_marker[] = "VELK-PATCH-MARKER:0";

namespace {

std::string pattern_bytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  return bytes;
}

int run_client(const std::string& socket_path, std::shared_ptr<id::CodeIdentityResolver> resolver,
               int64_t kind, const std::string& identifier) {
  ipc::ConnectionOptions options;
  options.resolver = resolver;
  auto connection = ipc::Connection::connect_to(socket_path, options);
  if (auto requirement = id::peer_code_signing_requirement(identifier, *resolver)) {
    connection->set_code_signing_requirement(*requirement);
  }
  connection->set_remote_object_interface(ipc::inventory_helper_protocol());
  connection->resume();
  // Handlers may run after this function returns, so what they touch is shared.
  struct Outcome {
    std::mutex mutex;
    std::condition_variable done;
    std::string text;
    void finish(std::string value) {
      std::lock_guard lock(mutex);
      if (text.empty()) text = std::move(value);
      done.notify_all();
    }
  };
  auto outcome = std::make_shared<Outcome>();
  auto proxy =
      connection->remote_object_proxy_with_error_handler([outcome](const ipc::Error& error) {
        outcome->finish("error " + std::to_string(error.code));
      });
  proxy.call("collectInventory:reply:", ipc::Value::int64(kind), [outcome](ipc::Value value) {
    outcome->finish("reply " + std::to_string(value.data.size()));
  });
  std::string text;
  {
    std::unique_lock lock(outcome->mutex);
    outcome->done.wait_for(lock, std::chrono::seconds(30), [&] { return !outcome->text.empty(); });
    text = outcome->text.empty() ? "error timeout" : outcome->text;
  }
  if (auto peer = connection->peer_identity(); peer && text.starts_with("error ")) {
    text += " peer " + std::to_string(peer->status);
  }
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
  connection->invalidate();
  return text.starts_with("reply ") ? 0 : 3;
}

int run_server(const std::string& socket_path, std::shared_ptr<id::CodeIdentityResolver> resolver,
               const std::string& identifier) {
  auto requirement = id::peer_code_signing_requirement(identifier, *resolver);
  if (!requirement) {
    std::printf("unsigned\n");
    return 5;
  }
  ipc::ListenerOptions options;
  options.resolver = resolver;
  options.socket_mode = 0666;
  auto listener = ipc::Listener::create(socket_path, options);
  listener->set_connection_code_signing_requirement(*requirement);
  auto held = std::make_shared<std::vector<ipc::ReplyBlock>>();
  auto service = std::make_shared<ipc::ExportedObject>();
  service->on("collectInventory:reply:", [held](ipc::Invocation& call) {
    if (call.argument.integer < 0) {
      held->push_back(call.reply);  // never answered
      return;
    }
    call.reply(ipc::Value::bytes(pattern_bytes(static_cast<size_t>(call.argument.integer))));
  });
  listener->set_delegate([service](const std::shared_ptr<ipc::Connection>& connection) {
    connection->set_exported_interface(ipc::inventory_helper_protocol());
    connection->set_exported_object(service);
    connection->resume();
    return true;
  });
  std::string error;
  if (!listener->resume(&error)) {
    std::printf("listen failed: %s\n", error.c_str());
    return 4;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) pause();
}

int run_hold(const std::string& socket_path, int count) {
  // As many descriptors as we may have: the point is to hold more than a server can.
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_path.size() >= sizeof address.sun_path) return 2;
  std::memcpy(address.sun_path, socket_path.data(), socket_path.size());
  int held = 0;
  for (int i = 0; i < count; ++i) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd);
      continue;
    }
    ++held;  // kept open, silent, until we are killed
  }
  std::printf("held %d\n", held);
  std::fflush(stdout);
  for (;;) pause();
}

// One call on a plain socket: the frames as the connection would write and read them.
std::string raw_call(int fd, uint64_t call_id) {
  const ipc::MethodSpec* method = ipc::inventory_helper_protocol().find("collectInventory:reply:");
  if (method == nullptr) return "no method";
  ipc::Frame frame;
  frame.selector = ipc::Interface::wire_selector(*method);
  frame.call_id = call_id;
  frame.flags = ipc::kFlagExpectsReply;
  frame.value = ipc::Value::int64(10);
  std::string bytes;
  ipc::encode_frame(frame, &bytes);
  if (send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
    return "closed";
  }
  ipc::FrameReader reader;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return "closed";
    std::string_view input(buffer, static_cast<size_t>(n));
    while (!input.empty()) {
      size_t consumed = 0;
      ipc::Frame reply;
      auto status = reader.feed(input, &consumed, &reply);
      input.remove_prefix(consumed);
      if (status == ipc::FrameReader::Status::kInvalid) return "invalid";
      if (status != ipc::FrameReader::Status::kFrame) continue;
      if (reply.flags & ipc::kFlagError) return "error " + std::to_string(reply.value.integer);
      return "reply " + std::to_string(reply.value.data.size());
    }
  }
}

int run_exec_after(const std::string& socket_path, const std::string& manifest,
                   const std::string& program) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_path.size() >= sizeof address.sun_path) return 2;
  std::memcpy(address.sun_path, socket_path.data(), socket_path.size());
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);  // kept across the exec below
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 2;
  std::printf("first %s\n", raw_call(fd, 1).c_str());
  std::fflush(stdout);
  const std::string fd_text = std::to_string(fd);
  execl(program.c_str(), program.c_str(), "again", fd_text.c_str(), manifest.c_str(), nullptr);
  return 2;
}

int connect_raw(const std::string& socket_path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_path.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, socket_path.data(), socket_path.size());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void say(const std::string& who, const std::string& what, const std::string& result) {
  std::printf("%s %s %s\n", who.c_str(), what.c_str(), result.c_str());
  std::fflush(stdout);
}

// Both kinds of connection, as `who` asks on them: the inherited `fd` and a new one.
void ask_both(const std::string& who, int fd, const std::string& socket_path, uint64_t call_id) {
  say(who, "inherited", raw_call(fd, call_id));
  const int own = connect_raw(socket_path);
  say(who, "new", own < 0 ? std::string("closed") : raw_call(own, 1));
  if (own >= 0) close(own);
}

int run_fork_after(const std::string& socket_path, const std::string& variant) {
  if (variant == "early") {
    // The copy asks before its parent ever connected; the parent asks once it has ended.
    const pid_t early = fork();
    if (early < 0) return 2;
    const auto ask_new = [&](const std::string& who) {
      const int own = connect_raw(socket_path);
      say(who, "new", own < 0 ? std::string("closed") : raw_call(own, 1));
    };
    if (early == 0) {
      ask_new("child");
      _exit(0);
    }
    int status = 0;
    if (waitpid(early, &status, 0) != early) return 2;
    ask_new("parent");
    return 0;
  }
  const int fd = connect_raw(socket_path);
  if (fd < 0) return 2;
  std::printf("first %s\n", raw_call(fd, 1).c_str());
  std::fflush(stdout);
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child < 0) return 2;
  if (child == 0) {
    if (variant == "outlive") {
      // Until the parent has exited and this child was handed to another.
      while (getppid() == parent) usleep(1000);
      ask_both("orphan", fd, socket_path, 2);
    } else {
      ask_both("child", fd, socket_path, 2);
    }
    _exit(0);
  }
  if (variant == "outlive") return 0;
  int status = 0;
  if (waitpid(child, &status, 0) != child) return 2;
  ask_both("parent", fd, socket_path, 3);
  return 0;
}

int run_wait() {
  int fds[2];
  if (pipe(fds) != 0) return 2;
  // What GLib and OpenSSL read of the loader's secure mode in this process.
  std::printf("ready %d secure %lu\n", fds[0], getauxval(AT_SECURE));
  std::fflush(stdout);
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  std::string mode = argv[1];
  if (!(mode == "wait" && std::string(argv[3]) == "plain")) {
    id::harden_this_process();
  }
  if (mode == "wait") return run_wait();
  if (mode == "again") {
    std::printf("second %s\n", raw_call(std::atoi(argv[2]), 2).c_str());
    return 0;
  }
  if (mode == "fork-after" && argc == 5) return run_fork_after(argv[2], argv[4]);
  if (mode == "exec-after" && argc == 5) return run_exec_after(argv[2], argv[3], argv[4]);
  if (mode == "client-dumpable" && (argc == 5 || argc == 6)) {
    prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    mode = "client";
  }
  if (mode == "client-with" && (argc == 6 || argc == 7)) {
    if (dlopen(argv[2], RTLD_NOW) == nullptr) {
      std::printf("dlopen failed\n");
      return 4;
    }
    // The rest as for `client`.
    argv[2] = argv[1];
    ++argv;
    --argc;
    mode = "client";
  }
  auto resolver = std::make_shared<id::CodeIdentityResolver>(
      id::CodeIdentityOptions{argv[3], "/var/lib/dpkg/info"});
  if (mode == "client" && (argc == 5 || argc == 6)) {
    return run_client(argv[2], resolver, std::atoll(argv[4]),
                      argc == 6 ? argv[5] : std::string(id::kIdentifierApp));
  }
  if (mode == "hold" && argc == 5) return run_hold(argv[2], std::atoi(argv[4]));
  if (mode == "serve" && (argc == 4 || argc == 5)) {
    return run_server(argv[2], resolver, argc == 5 ? argv[4] : std::string(id::kIdentifierApp));
  }
  return 2;
}
