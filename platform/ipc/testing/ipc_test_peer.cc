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

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  std::string mode = argv[1];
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
