/*
 * Turns a call or send into a frame queued on the connection, after checking it against the remote
 * interface. Both go through post_message, where a null reply pointer marks a one-way message. The
 * proxy holds its connection weakly, so each use locks it first and copes with its being gone.
 */
#include "platform/ipc/remote_proxy.h"

#include <mutex>
#include <optional>
#include <utility>

#include "platform/ipc/connection.h"

namespace velk::platform::ipc {

// Compares names only: interfaces of the same name with different methods conform. False when the
// connection is gone or its remote interface is empty.
bool RemoteProxy::conforms_to(const Interface& interface) const {
  auto connection = connection_.lock();
  if (!connection) return false;
  std::lock_guard lock(connection->mutex_);
  return !connection->remote_interface_.empty() &&
         connection->remote_interface_.name() == interface.name();
}

void RemoteProxy::call(std::string_view selector, Value argument,
                       std::function<void(Value)> reply) const {
  post_message(selector, std::move(argument), &reply);
}

void RemoteProxy::send(std::string_view selector, Value argument) const {
  post_message(selector, std::move(argument), nullptr);
}

void RemoteProxy::post_message(std::string_view selector, Value argument,
                               std::function<void(Value)>* reply) const {
  auto connection = connection_.lock();
  if (!connection) {
    // Runs on the caller's thread before this returns; without a handler the message is dropped
    // silently.
    if (error_handler_) error_handler_(make_error(kErrorInvalid));
    return;
  }
  const bool one_way = reply == nullptr;
  // Copied under the mutex, since `found` points into the interface it guards and the method is
  // used after unlocking.
  std::optional<MethodSpec> method;
  {
    std::lock_guard lock(connection->mutex_);
    if (const MethodSpec* found = connection->remote_interface_.find(selector)) method = *found;
  }
  // A selector of the other kind (a one-way method called, or one with a reply sent) is as
  // unknown to the peer as a missing one.
  if (!method || method->one_way != one_way || argument.type != method->argument) {
    connection->fail_message(error_handler_, kErrorNoSuchMethod);
    return;
  }
  Frame frame;
  frame.selector = Interface::wire_selector(*method);
  frame.value = std::move(argument);
  if (one_way) {
    connection->enqueue(std::move(frame), std::nullopt, error_handler_);
    return;
  }
  frame.flags = kFlagExpectsReply;
  connection->enqueue(std::move(frame),
                      Connection::PendingCall{std::move(*reply), error_handler_, method->reply},
                      error_handler_);
}

}  // namespace velk::platform::ipc
