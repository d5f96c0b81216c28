#pragma once

// The calling side of a connection: a proxy for the peer's exported object.

#include <functional>
#include <memory>
#include <string_view>

#include "platform/ipc/error.h"
#include "platform/ipc/frame.h"
#include "platform/ipc/interface.h"

namespace velk::platform::ipc {

class Connection;

// A caller's view of the peer's exported object. Copies are cheap; every message sent
// through it whose delivery fails reports to this proxy's error handler.
class RemoteProxy {
 public:
  // True when the connection's remote interface is `interface`.
  bool conforms_to(const Interface& interface) const;
  // A method with a reply; `reply` runs once with the answer, or the error handler runs.
  void call(std::string_view selector, Value argument, std::function<void(Value)> reply) const;
  // A one-way method.
  void send(std::string_view selector, Value argument) const;

 private:
  friend class Connection;
  // Checks `selector` against the remote interface and queues `argument` as its message;
  // `reply` is set for a method with a reply, empty for a one-way one.
  void post_message(std::string_view selector, Value argument,
                    std::function<void(Value)>* reply) const;

  std::weak_ptr<Connection> connection_;
  std::function<void(const Error&)> error_handler_;
};

}  // namespace velk::platform::ipc
