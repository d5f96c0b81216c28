/*
 * Decides which connections may ask for an inventory and answers their requests. An accepted
 * connection gets the code signing requirement, the interface and the service's shared exported
 * object before it is resumed. A request then arrives at collect_inventory, which turns away
 * unknown kinds at once and posts the rest to a serial queue, where the collector runs and the
 * result is encoded. All connections of one service share its collector and queue.
 */
#include "platform/inventory/helper_service.h"

#include "platform/identity/peer_requirement.h"
#include "platform/ipc/protocols.h"
#include "schema/message_util.h"

namespace velk::inventory {

namespace ipc = platform::ipc;

InventoryHelperService::InventoryHelperService(HelperCollectorOptions options)
    : collector_(std::move(options)) {}

std::string InventoryHelperService::inventory_data(int64_t kind, uid_t peer_uid) {
  velk::v1::HostInventory inventory;
  switch (static_cast<InventoryHelperKind>(kind)) {
    case InventoryHelperKind::kLaunchItems:
      inventory = collector_.launch_items(peer_uid);
      break;
    case InventoryHelperKind::kListeningSockets:
      inventory = collector_.listening_sockets();
      break;
    case InventoryHelperKind::kSystemExtensions:
      inventory = collector_.system_extensions();
      break;
    default:
      return {};
  }
  // Only a failed encoding ends empty here; a failed collection still encodes, with its status and
  // section.
  return schema::encode(inventory).value_or(std::string());
}

void InventoryHelperService::collect_inventory(ipc::Invocation& invocation) {
  const int64_t kind = invocation.argument.integer;
  // Copied because the job runs after this handler has returned, when the invocation may be gone.
  ipc::ReplyBlock reply = invocation.reply;
  if (kind < 1 || kind > 3) {
    reply(ipc::Value::bytes({}));
    return;
  }
  // The peer's own launch agents are the ones of the user who asked; a peer we did not dial
  // always has a checked uid.
  const uid_t peer_uid = invocation.connection ? invocation.connection->peer_uid() : getuid();
  queue_.post(
      [this, kind, peer_uid, reply] { reply(ipc::Value::bytes(inventory_data(kind, peer_uid))); });
}

std::shared_ptr<ipc::ExportedObject> InventoryHelperService::exported_object() {
  // Built on the first call and then reused, so later connections get the same object.
  if (!exported_) {
    exported_ = std::make_shared<ipc::ExportedObject>();
    exported_->on("collectInventory:reply:", [this](ipc::Invocation& invocation) {
      // A first request is how the application introduces itself here; the
      // listener closes connections that never make one.
      if (auto connection = ipc::Connection::current()) {
        connection->mark_registered();
      }
      collect_inventory(invocation);
    });
  }
  return exported_;
}

InventoryHelperListenerDelegate::InventoryHelperListenerDelegate(
    std::shared_ptr<InventoryHelperService> service, RequirementSource requirement)
    : service_(std::move(service)), requirement_(std::move(requirement)) {
  if (!requirement_) {
    requirement_ = [] {
      return platform::identity::peer_code_signing_requirement(platform::identity::kIdentifierApp);
    };
  }
}

bool InventoryHelperListenerDelegate::should_accept(
    const std::shared_ptr<ipc::Connection>& connection) {
  std::optional<std::string> requirement = requirement_();
  if (!requirement || !connection->set_code_signing_requirement(*requirement)) {
    logger_.fault("Cannot authenticate the app without a signed Team identity");
    return false;
  }
  connection->set_exported_interface(ipc::inventory_helper_protocol());
  connection->set_exported_object(service_->exported_object());
  // Comes last: messages may flow from here on, so the requirement, interface and object must
  // already be set.
  connection->resume();
  return true;
}

}  // namespace velk::inventory
