/*
 * Wraps an inventory in an observation envelope and serialises it under a size limit. An oversized
 * process inventory is first retried without its signatures' entitlement keys; if that is still
 * too large, or the kind is another one, an empty section marked unavailable goes out in its
 * place. Every attempt builds a fresh envelope, so ids and times are drawn again and those of
 * discarded attempts are never sent.
 */
#include "app/inventory/inventory_envelope.h"

#include "app/model/uuid.h"
#include "platform/parsers/inventory_result.h"
#include "schema/message_util.h"

namespace velk::inventory {
namespace {

using velk::v1::HostInventory;

std::optional<std::string> fitting(const HostInventory& inventory, const platform::Clock& clock,
                                   const IdSource& new_id) {
  std::optional<std::string> bytes = schema::encode(make_envelope(inventory, clock, new_id));
  // The limit is inclusive: exactly kMaxEnvelopeBytes still fits. An encoding failure and an
  // oversized result look the same to the caller.
  if (bytes && bytes->size() <= kMaxEnvelopeBytes) return bytes;
  return std::nullopt;
}

// The empty section of the inventory's own kind.
std::optional<platform::InventoryPayload> empty_section(const HostInventory& inventory) {
  switch (inventory.inventory_case()) {
    case HostInventory::kLaunchItems:
      return velk::v1::LaunchItemInventory();
    case HostInventory::kApplications:
      return velk::v1::ApplicationInventory();
    case HostInventory::kProcesses:
      return velk::v1::ProcessInventory();
    case HostInventory::kListeningSockets:
      return velk::v1::ListeningSocketInventory();
    case HostInventory::kProcessTraffic:
      return velk::v1::ProcessTrafficInventory();
    case HostInventory::kNetworkConfiguration:
      return velk::v1::NetworkConfiguration();
    case HostInventory::kSecurityPosture:
      return velk::v1::SecurityPosture();
    case HostInventory::kSystemExtensions:
      return velk::v1::SystemExtensionInventory();
    case HostInventory::kDeviceManagement:
      return velk::v1::DeviceManagement();
    // Without a section there is no kind to report as unavailable, so the caller gets nothing.
    case HostInventory::INVENTORY_NOT_SET:
      break;
  }
  return std::nullopt;
}

}  // namespace

std::string random_observation_id() { return app::uuidString(app::randomUuid()); }

velk::v1::ObservationEnvelope make_envelope(const HostInventory& inventory,
                                            const platform::Clock& clock, const IdSource& new_id) {
  velk::v1::ObservationEnvelope envelope;
  envelope.set_schema_version(1);
  // An empty id source selects random ids; a set one is called once per envelope.
  envelope.set_observation_id(new_id ? new_id() : random_observation_id());
  envelope.set_wall_time_unix_ms(clock.wall_unix_ms());
  const int64_t uptime = clock.monotonic().count();
  // A negative reading would wrap to a huge unsigned value, so it is clamped to 0.
  envelope.set_monotonic_time_ns(uptime < 0 ? 0 : static_cast<uint64_t>(uptime));
  envelope.set_platform(velk::v1::PLATFORM_LINUX);
  envelope.set_collector_version(kCollectorVersion);
  *envelope.mutable_host_inventory() = inventory;
  return envelope;
}

std::optional<std::string> envelope_bytes(const HostInventory& inventory,
                                          const platform::Clock& clock, const IdSource& new_id) {
  std::optional<std::string> bytes = schema::encode(make_envelope(inventory, clock, new_id));
  // A failed encoding ends here; the reductions below are for size alone.
  if (!bytes) return std::nullopt;
  if (bytes->size() <= kMaxEnvelopeBytes) return bytes;

  if (inventory.inventory_case() == HostInventory::kProcesses) {
    // Works on a copy, so the caller's inventory keeps its keys.
    HostInventory reduced = inventory;
    for (velk::v1::ProcessRecord& record : *reduced.mutable_processes()->mutable_processes()) {
      // Both checks come before the mutable accessors, which would otherwise create empty
      // executable and signature messages in records that had none.
      if (record.has_executable() && record.executable().has_signature()) {
        record.mutable_executable()->mutable_signature()->clear_entitlement_keys();
      }
    }
    if (std::optional<std::string> smaller = fitting(reduced, clock, new_id)) return smaller;
  }
  std::optional<platform::InventoryPayload> section = empty_section(inventory);
  if (!section) return std::nullopt;
  // The replacement keeps the kind and the reason but none of the records.
  return schema::encode(make_envelope(
      platform::unavailable_inventory(std::move(*section), "inventory_exceeds_size_limit"), clock,
      new_id));
}

}  // namespace velk::inventory
