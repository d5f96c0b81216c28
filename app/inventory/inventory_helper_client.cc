/*
 * Asks the helper process for one kind of inventory over a cached IPC connection and turns the
 * asynchronous reply into a blocking, checked result. A request takes or creates the connection
 * under the state lock, sends the call, then waits on a slot that the error handler and the reply
 * block can both fill. Any failure after a connection was obtained drops it, so the next request
 * starts on a new one. The state lock guards the cached connection and its counter and is not held
 * during the wait.
 */
#include "app/inventory/inventory_helper_client.h"

#include <condition_variable>

#include "platform/bundle/bundle.h"
#include "platform/identity/peer_requirement.h"
#include "platform/ipc/protocols.h"
#include "schema/message_util.h"

namespace velk::inventory {
namespace {

namespace ipc = platform::ipc;
using velk::v1::HostInventory;

// One request's answer: the first completion wins, later ones are ignored.
struct ReplySlot {
  std::mutex mutex;
  std::condition_variable filled;
  // Empty until the first completion; after a wait that ran out it is still empty, and that is how
  // a time-out is told from an answer.
  std::optional<std::variant<std::string, HelperFailure>> value;

  void complete(std::variant<std::string, HelperFailure> v) {
    std::lock_guard guard(mutex);
    if (value) return;
    value = std::move(v);
    filled.notify_all();
  }
};

// The section an answer to `kind` must carry; collect_once() refuses a reply with another one.
HostInventory::InventoryCase required_section(HelperKind kind) {
  switch (kind) {
    case HelperKind::kLaunchItems:
      return HostInventory::kLaunchItems;
    case HelperKind::kListeningSockets:
      return HostInventory::kListeningSockets;
    case HelperKind::kSystemExtensions:
      return HostInventory::kSystemExtensions;
  }
  return HostInventory::INVENTORY_NOT_SET;
}

}  // namespace

std::string_view raw_value(HelperFailure failure) {
  switch (failure) {
    case HelperFailure::kUnsigned:
      return "unsigned";
    case HelperFailure::kConnectionFailed:
      return "connection_failed";
    case HelperFailure::kTimedOut:
      return "timed_out";
    case HelperFailure::kInvalidReply:
      return "invalid_reply";
  }
  return "";
}

std::optional<HelperFailure> helper_failure_from_raw(std::string_view raw) {
  // A new failure must be added to this list as well as to raw_value(), or its text will not
  // convert back.
  for (HelperFailure f : {HelperFailure::kUnsigned, HelperFailure::kConnectionFailed,
                          HelperFailure::kTimedOut, HelperFailure::kInvalidReply}) {
    if (raw_value(f) == raw) return f;
  }
  return std::nullopt;
}

std::string helper_socket_from_bundle(const std::optional<std::filesystem::path>& share_dir) {
  if (!share_dir) return {};
  std::optional<platform::Bundle> bundle =
      platform::find_bundle(*share_dir, platform::identity::kIdentifierInventoryHelper);
  if (!bundle) return {};
  return bundle->info_string({kHelperSocketKey}).value_or(std::string());
}

InventoryHelperClient::InventoryHelperClient(HelperClientOptions options)
    : options_(std::move(options)) {
  // Stored as a function, so the default requirement is looked up for each new connection and not
  // once at construction.
  if (!options_.requirement) {
    options_.requirement = [] {
      return platform::identity::peer_code_signing_requirement(
          platform::identity::kIdentifierInventoryHelper);
    };
  }
}

// A virtual call made in a destructor runs this class's own version, not an override in a derived
// class.
InventoryHelperClient::~InventoryHelperClient() { drop_connection(); }

uint64_t InventoryHelperClient::connections_made() const {
  std::lock_guard guard(state_->lock);
  return state_->connections_made;
}

// The caller must hold the state lock. Null means that there is no requirement or that the
// connection did not accept it; collect_once() reports both as kUnsigned.
std::shared_ptr<ipc::Connection> InventoryHelperClient::make_connection_locked() {
  if (state_->connection) return state_->connection;
  std::optional<std::string> requirement = options_.requirement();
  if (!requirement) return nullptr;
  auto connection = ipc::Connection::connect_to(options_.socket_path, options_.connection);
  connection->set_remote_object_interface(ipc::inventory_helper_protocol());
  if (!connection->set_code_signing_requirement(*requirement)) return nullptr;
  // The handler holds weak pointers only: a strong one to the state, which owns the connection,
  // would form a cycle and keep both alive.
  std::weak_ptr<State> weak_state = state_;
  std::weak_ptr<ipc::Connection> weak_connection = connection;
  connection->set_invalidation_handler([weak_state, weak_connection] {
    std::shared_ptr<State> state = weak_state.lock();
    if (!state) return;
    std::lock_guard guard(state->lock);
    // The handler may belong to a connection that has since been replaced; the comparison keeps it
    // from clearing the newer one.
    if (state->connection && state->connection == weak_connection.lock()) {
      state->connection.reset();
    }
  });
  connection->resume();
  state_->connection = connection;
  // Counted when set up, before it has proved to work, so collect() can see that a failed request
  // used a new connection.
  ++state_->connections_made;
  return connection;
}

void InventoryHelperClient::drop_connection() {
  std::shared_ptr<ipc::Connection> taken;
  {
    std::lock_guard guard(state_->lock);
    // Taken out under the lock but invalidated after it is released, because the invalidation
    // handler locks the same non-recursive mutex.
    taken = std::move(state_->connection);
    state_->connection.reset();
  }
  if (taken) taken->invalidate();
}

HelperResult InventoryHelperClient::collect(HelperKind kind) {
  // A request on the cached connection leaves the count as it was, say 1 and 1, and is not
  // repeated; a new connection moves it from 0 to 1 and allows the second try.
  const uint64_t made_before = connections_made();
  HelperResult result = collect_once(kind);
  // A socket-activated helper is not yet its socket's listener when the connection that starts
  // it arrives, so the peer check of that one connection sees the service manager and refuses
  // it; from then on the helper listens itself. A request that failed on a connection made for
  // it tries one more, new, connection; every check applies to that one as to the first.
  const HelperFailure* failure = std::get_if<HelperFailure>(&result);
  if (failure != nullptr && *failure == HelperFailure::kConnectionFailed &&
      connections_made() != made_before) {
    result = collect_once(kind);
  }
  return result;
}

HelperResult InventoryHelperClient::collect_once(HelperKind kind) {
  std::shared_ptr<ipc::Connection> connection;
  {
    std::lock_guard guard(state_->lock);
    connection = make_connection_locked();
  }
  if (!connection) return HelperFailure::kUnsigned;

  // Shared with both handlers, since either may run after a time-out has ended this call; it then
  // fills a slot nobody reads.
  auto slot = std::make_shared<ReplySlot>();
  ipc::RemoteProxy proxy = connection->remote_object_proxy_with_error_handler(
      [slot](const ipc::Error&) { slot->complete(HelperFailure::kConnectionFailed); });
  if (!proxy.conforms_to(ipc::inventory_helper_protocol())) {
    drop_connection();
    return HelperFailure::kConnectionFailed;
  }
  proxy.call("collectInventory:reply:", ipc::Value::int64(static_cast<int64_t>(kind)),
             [slot](ipc::Value value) { slot->complete(std::move(value.data)); });

  std::optional<std::variant<std::string, HelperFailure>> answer;
  {
    std::unique_lock guard(slot->mutex);
    // The predicate returns at once if the answer came before the wait began, and ignores spurious
    // wake-ups.
    slot->filled.wait_for(guard, options_.timeout, [&] { return slot->value.has_value(); });
    answer = slot->value;
  }
  if (!answer) {
    drop_connection();
    return HelperFailure::kTimedOut;
  }
  if (const HelperFailure* failure = std::get_if<HelperFailure>(&*answer)) {
    drop_connection();
    return *failure;
  }
  const std::string& bytes = std::get<std::string>(*answer);
  // Checked before decoding: 8,388,608 bytes still pass, one more does not.
  if (bytes.empty() || bytes.size() > kMaxHelperReplyBytes) {
    drop_connection();
    return HelperFailure::kInvalidReply;
  }
  HostInventory inventory;
  if (!schema::decode(bytes, inventory) || inventory.inventory_case() != required_section(kind)) {
    drop_connection();
    return HelperFailure::kInvalidReply;
  }
  return inventory;
}

}  // namespace velk::inventory
