#pragma once

// Internal to the connection's sources: marks the connection whose message this thread is
// delivering, for Connection::current(), and restores the previous one when it ends (a
// handler may deliver on another connection synchronously).

#include <memory>

namespace velk::platform::ipc {

class Connection;

class CurrentScope {
 public:
  explicit CurrentScope(const std::shared_ptr<Connection>& connection);
  ~CurrentScope();
  CurrentScope(const CurrentScope&) = delete;
  CurrentScope& operator=(const CurrentScope&) = delete;

 private:
  std::weak_ptr<Connection> previous_;
};

}  // namespace velk::platform::ipc
