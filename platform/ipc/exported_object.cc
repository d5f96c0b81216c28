/*
 * Keeps a table of handlers by selector and gives a serving program a one-time way to answer a
 * call. The copies of a reply block share one state, which remembers whether an answer was given.
 * When the last copy goes without one, the caller is sent an error.
 */
#include "platform/ipc/exported_object.h"

#include <atomic>
#include <utility>

#include "platform/ipc/connection.h"

namespace velk::platform::ipc {

struct ReplyBlock::State {
  std::weak_ptr<Connection> connection;
  uint64_t call_id = 0;
  ValueType declared = ValueType::kNone;
  std::atomic<bool> called{false};

  ~State() {
    if (called.load()) return;
    // Dropped without an answer: tell the caller instead of leaving it waiting.
    if (auto connection_ptr = connection.lock()) connection_ptr->send_error(call_id, kErrorNoReply);
  }
};

ReplyBlock ReplyBlock::for_call(std::weak_ptr<Connection> connection, uint64_t call_id,
                                ValueType declared) {
  ReplyBlock block;
  block.state_ = std::make_shared<State>();
  block.state_->connection = std::move(connection);
  block.state_->call_id = call_id;
  block.state_->declared = declared;
  return block;
}

bool ReplyBlock::operator()(Value value) const {
  // exchange() marks the block used in one atomic step, so of two threads answering together just
  // one sends.
  if (!state_ || state_->called.exchange(true)) return false;
  if (auto connection = state_->connection.lock()) {
    connection->send_reply(state_->call_id, state_->declared, std::move(value));
  }
  // True even when the connection is gone and nothing was sent.
  return true;
}

ExportedObject& ExportedObject::on(std::string selector, Handler handler) {
  handlers_[std::move(selector)] = std::move(handler);
  return *this;
}

const ExportedObject::Handler* ExportedObject::find(std::string_view selector) const {
  auto it = handlers_.find(selector);
  // An empty handler counts as missing.
  return it == handlers_.end() || !it->second ? nullptr : &it->second;
}

}  // namespace velk::platform::ipc
