#pragma once

// The application's side of the inventory helper: at most one connection, one request per
// inventory kind, a bounded wait for the answer, and the answer checked before it is used.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/identity/programs.h"
#include "platform/ipc/connection.h"
#include "velk/v1/observation.pb.h"

namespace velk::inventory {

enum class HelperKind : int64_t { kLaunchItems = 1, kListeningSockets = 2, kSystemExtensions = 3 };

enum class HelperFailure { kUnsigned, kConnectionFailed, kTimedOut, kInvalidReply };
// "unsigned", "connection_failed", "timed_out", "invalid_reply".
std::string_view raw_value(HelperFailure failure);
std::optional<HelperFailure> helper_failure_from_raw(std::string_view raw);

inline constexpr size_t kMaxHelperReplyBytes = 8'388'608;

// The key of the helper's bundle that names the socket it serves.
inline constexpr const char* kHelperSocketKey = "VelkServiceSocket";

// The socket the helper serves, as its bundle under `share_dir` (share/velk/) names it, like
// the filter's; empty when there is no such bundle or it names none, so no connection is made.
std::string helper_socket_from_bundle(const std::optional<std::filesystem::path>& share_dir);

struct HelperClientOptions {
  // The application passes the bundle's socket (`helper_socket_from_bundle`).
  std::string socket_path{platform::identity::kInventoryHelperSocket};
  // The requirement the helper must meet; the peer requirement for the helper built from our
  // own team unless a test gives another. Nothing: no connection can be trusted.
  std::function<std::optional<std::string>()> requirement;
  std::chrono::milliseconds timeout{90'000};
  platform::ipc::ConnectionOptions connection;
};

using HelperResult = std::variant<velk::v1::HostInventory, HelperFailure>;

class InventoryHelperClient {
 public:
  explicit InventoryHelperClient(HelperClientOptions options = {});
  virtual ~InventoryHelperClient();

  // Blocks the calling thread for at most the time-out (plus decoding); call it from a
  // background queue only.
  virtual HelperResult collect(HelperKind kind);
  // Forgets the cached connection and invalidates it outside the lock.
  virtual void drop_connection();

  // Connections created so far (for tests of reuse).
  uint64_t connections_made() const;

 private:
  // The cached connection with its lock. Shared with the invalidation handler, which may run
  // after the client is gone and then touches only this.
  struct State {
    std::mutex lock;
    std::shared_ptr<platform::ipc::Connection> connection;
    uint64_t connections_made = 0;
  };

  std::shared_ptr<platform::ipc::Connection> make_connection_locked();
  // One request over the cached connection, or a new one.
  HelperResult collect_once(HelperKind kind);

  HelperClientOptions options_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace velk::inventory
