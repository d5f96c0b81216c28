#pragma once

// The serving side of a connection: the object it exports (one handler per selector), the
// invocation a handler receives, and the reply block through which it answers once.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/ipc/frame.h"
#include "platform/ipc/interface.h"

namespace velk::platform::ipc {

class Connection;

// The serving side's handle on one call's reply. Copies share one state.
class ReplyBlock {
 public:
  ReplyBlock() = default;
  // Sends the reply; true only for the first call of any copy.
  bool operator()(Value value) const;
  explicit operator bool() const { return state_ != nullptr; }

 private:
  friend class Connection;
  struct State;
  // A block for call `call_id` on `connection`, whose answer must have type `declared`.
  static ReplyBlock for_call(std::weak_ptr<Connection> connection, uint64_t call_id,
                             ValueType declared);
  std::shared_ptr<State> state_;
};

struct Invocation {
  std::shared_ptr<Connection> connection;  // the connection the message arrived on
  const MethodSpec* method = nullptr;
  Value argument;
  ReplyBlock reply;  // empty for one-way methods
};

// The object a connection exports: one handler per selector of the exported interface.
class ExportedObject {
 public:
  using Handler = std::function<void(Invocation&)>;
  ExportedObject& on(std::string selector, Handler handler);
  const Handler* find(std::string_view selector) const;

 private:
  std::map<std::string, Handler, std::less<>> handlers_;
};

}  // namespace velk::platform::ipc
