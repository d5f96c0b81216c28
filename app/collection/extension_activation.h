#pragma once
// Bringing the network filter up. The application asks a manager to activate the filter
// service and hears back through a delegate: approval needed, finished with a result, or
// failed with an error. On Linux the manager reaches a filter that already listens, starts
// the installed systemd unit, or starts the build tree's staged program directly.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/collection/platform_error.h"

namespace velk::app::collection {

// Results of a finished request.
enum ActivationResult : int64_t {
  kActivationCompleted = 0,
  kActivationWillCompleteAfterReboot = 1,
};
// Answer to "an extension of another version is installed".
enum ReplacementAction : int64_t { kReplacementCancel = 0, kReplacementReplace = 1 };

class ActivationRequest {
 public:
  explicit ActivationRequest(std::string identifier) : identifier_(std::move(identifier)) {}
  const std::string& identifier() const { return identifier_; }

 private:
  std::string identifier_;
};

// Called from any thread; each callback names the request it answers.
class ActivationDelegate {
 public:
  virtual ~ActivationDelegate() = default;
  virtual ReplacementAction actionForReplacingExtension(const ActivationRequest& request) = 0;
  virtual void requestNeedsUserApproval(const std::shared_ptr<ActivationRequest>& request) = 0;
  virtual void requestDidFinish(const std::shared_ptr<ActivationRequest>& request,
                                int64_t result) = 0;
  virtual void requestDidFail(const std::shared_ptr<ActivationRequest>& request,
                              const PlatformError& error) = 0;
};

class SystemExtensionManager {
 public:
  virtual ~SystemExtensionManager() = default;
  // The delegate is held weakly: a request whose asker is gone answers nobody.
  virtual void submitRequest(std::shared_ptr<ActivationRequest> request,
                             std::weak_ptr<ActivationDelegate> delegate) = 0;
};

// What the service activator does on this machine; tests replace each step.
struct FilterServiceHooks {
  // True when something accepts connections on the filter's socket.
  std::function<bool(const std::string& socket_path)> is_listening;
  // True when systemd runs this machine.
  std::function<bool()> systemd_running;
  // Runs "systemctl start <unit>"; nothing on success, else the error.
  std::function<std::optional<PlatformError>(const std::string& unit)> start_unit;
  // Starts the program with its arguments, detached; a handle on the started process (a pidfd
  // on this machine), else the error.
  std::function<std::variant<int, PlatformError>(const std::vector<std::string>& argv)> spawn;
  // Ends a process `spawn` started (SIGTERM, SIGKILL when it lingers) and lets go of its
  // handle; a process already gone is left alone.
  std::function<void(int started)> stop;
  // Sleeps between checks of the socket (injectable so tests never wait).
  std::function<void(std::chrono::milliseconds)> sleep;
};

struct FilterServiceOptions {
  std::string socket_path;  // where the filter listens (the bundle's service name)
  std::string unit = "velk-network-filter.service";
  // The staged program started directly when no systemd runs it; empty: none.
  std::string staged_program;
  std::vector<std::string> staged_arguments;
  std::chrono::milliseconds start_timeout{10'000};
  std::chrono::milliseconds poll_interval{100};
};

// Activates by making sure the filter service listens: already listening finishes at once;
// otherwise the unit is started under systemd or the staged program is spawned, and the
// request finishes once the socket answers. Works on its own thread; answers the delegate
// from there. A staged program it started itself is ended when the request gives up after its
// time-out, and when the activator ends (the application quits).
class FilterServiceActivator final : public SystemExtensionManager {
 public:
  FilterServiceActivator(FilterServiceOptions options, FilterServiceHooks hooks = {});
  ~FilterServiceActivator() override;
  void submitRequest(std::shared_ptr<ActivationRequest> request,
                     std::weak_ptr<ActivationDelegate> delegate) override;
  // Waits for the requests in flight (tests).
  void wait_idle();

  static FilterServiceHooks system_hooks();

 private:
  void run(std::shared_ptr<ActivationRequest> request, std::weak_ptr<ActivationDelegate> delegate);

  FilterServiceOptions options_;
  FilterServiceHooks hooks_;
  // Guards threads_. A request's thread may end up the last owner of this activator (its
  // delegate lets go of it from inside an answer), so each thread first waits for the
  // submitRequest that started it to finish putting it on the list.
  std::mutex threads_lock_;
  std::vector<std::thread> threads_;
  // Handles of the staged programs started and not yet ended.
  std::mutex started_lock_;
  std::vector<int> started_;
};

}  // namespace velk::app::collection
