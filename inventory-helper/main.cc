// velk-inventory-helper: the root process that reads what the application cannot (every
// user's and the machine's launch items, every listening socket with its owner) and answers
// our application alone over its socket.

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/identity/peer_trust.h"
#include "platform/identity/programs.h"
#include "platform/inventory/helper_service.h"
#include "platform/ipc/listener.h"
#include "platform/ipc/refusal_log.h"
#include "platform/log/logger.h"
#include "platform/process/process_facts.h"

namespace {

std::string own_executable() { return velk::platform::read_own_executable_link().value_or(""); }

// The listening socket systemd passed us (socket activation), or -1 when it passed none or
// not exactly one Unix stream listening socket; then we bind our own path.
int socket_from_systemd(const velk::platform::Logger& logger) {
  const int count = sd_listen_fds(1);
  if (count <= 0) return -1;
  if (count == 1 && sd_is_socket_unix(SD_LISTEN_FDS_START, SOCK_STREAM, 1, nullptr, 0) > 0) {
    return SD_LISTEN_FDS_START;
  }
  logger.fault(
      "systemd passed %d sockets, not one listening Unix stream socket: "
      "binding our own",
      count);
  for (int fd = SD_LISTEN_FDS_START; fd < SD_LISTEN_FDS_START + count; ++fd) close(fd);
  return -1;
}

// The path a socket is bound to, for messages; empty when it has none.
std::string bound_path(int fd) {
  sockaddr_un address{};
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      length <= offsetof(sockaddr_un, sun_path) || address.sun_path[0] == '\0') {
    return {};
  }
  return std::string(address.sun_path, strnlen(address.sun_path, sizeof address.sun_path));
}

}  // namespace

int main(int argc, char** argv) {
  std::string socket_path(velk::platform::identity::kInventoryHelperSocket);
  // The application served: by default the installed one beside us; root may name another
  // build of it (the end-to-end tests' test window), as it may for the network filter.
  std::string application;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.starts_with("--socket=")) {
      socket_path = arg.substr(9);
    } else if (arg.starts_with("--app=") && arg.size() > 6) {
      application = arg.substr(6);
    } else {
      std::fprintf(stderr, "usage: %s [--socket=PATH] [--app=PATH]\n", argv[0]);
      return 2;
    }
  }
  if (application.empty()) {
    application = velk::platform::identity::application_beside(own_executable());
  }
  const velk::platform::Logger logger(
      std::string(velk::platform::identity::kIdentifierInventoryHelper), "IPC");
  // SIGINT and SIGTERM end the helper; taken by sigwait below, so blocked before any thread.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // Installed, systemd holds the socket and starts us on the first connection; its unit
  // decides the path, mode and group.
  const int activated = socket_from_systemd(logger);
  if (activated >= 0) {
    socket_path = bound_path(activated);
  } else {
    // The folder of the socket: created when missing, never loosened when it exists.
    const std::string folder = socket_path.substr(0, socket_path.rfind('/'));
    if (!folder.empty()) mkdir(folder.c_str(), 0755);
  }

  // Both live as long as the process.
  static auto service = std::make_shared<velk::inventory::InventoryHelperService>();
  static auto delegate =
      std::make_shared<velk::inventory::InventoryHelperListenerDelegate>(service);
  // Root and the velk group may open the socket; among them only the application (the
  // installed one beside us), run with a clean loader, is served.
  std::string warning;
  velk::platform::ipc::ListenerOptions options =
      velk::platform::ipc::root_service_listener_options({application}, &warning);
  if (!warning.empty()) logger.fault("%{public}s", warning);
  options.adopted_socket_fd = activated;
  static auto listener = velk::platform::ipc::Listener::create(socket_path, options);
  listener->set_delegate([](const std::shared_ptr<velk::platform::ipc::Connection>& connection) {
    return delegate->should_accept(connection);
  });
  listener->set_refusal_handler(velk::platform::ipc::RefusalLog::handler(
      std::make_shared<velk::platform::ipc::RefusalLog>(logger)));
  std::string error;
  if (!listener->resume(&error)) {
    logger.fault("Cannot listen on %{public}s: %{public}s", socket_path, error);
    std::fprintf(stderr, "velk-inventory-helper: cannot listen on %s: %s\n", socket_path.c_str(),
                 error.c_str());
    return 1;
  }
  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  // A socket of our own goes with us; one systemd passed us is systemd's and stays.
  listener->invalidate();
  std::fflush(nullptr);
  // Connection threads may still run in the service; ending here closes every socket at once.
  _exit(0);
}
