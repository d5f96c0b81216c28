#include "core/api/host_inventory.h"

#include <utility>
#include <variant>

#include "core/api/engine.h"
#include "core/base/saturating.h"

namespace velk::api {
namespace {

constexpr size_t kInventorySectionCount = 9;
constexpr size_t kFirstInventoryCapability =
    static_cast<size_t>(core::Capability::kLaunchItemInventory);

}  // namespace

void host_state_observe_inventory(core::HostState& state, core::HostInventory inventory,
                                  int64_t observed_at_unix_ms) {
  const core::InventorySection section = inventory.data.section();
  if (inventory.status == core::InventoryStatus::kUnavailable ||
      inventory.status == core::InventoryStatus::kPermissionDenied) {
    // The stored inventory stays: it is still the best picture of that section.
    state.unavailable[section] = {inventory.status, std::move(inventory.status_detail)};
    return;
  }
  state.unavailable.erase(section);
  if (const auto* config = std::get_if<core::NetworkConfiguration>(&inventory.data.value)) {
    if (config->primary_interface) {
      auto& servers =
          state.known_dns_servers[core::network_key(*config->primary_interface, config->router)];
      servers.insert(config->dns_servers.begin(), config->dns_servers.end());
    }
  }
  state.inventories[section] = core::StoredInventory{observed_at_unix_ms, std::move(inventory)};
}

core::HostState host_state_for_storage(const core::HostState& state) {
  core::HostState stored = state;
  stored.inventories.erase(core::InventorySection::kProcesses);
  stored.inventories.erase(core::InventorySection::kListeningSockets);
  return stored;
}

void host_state_apply_capabilities(const core::HostState& state,
                                   core::CollectorCapabilities& capabilities) {
  for (size_t s = 0; s < kInventorySectionCount; ++s) {
    capabilities[static_cast<core::Capability>(kFirstInventoryCapability + s)] =
        state.is_inventoried(static_cast<core::InventorySection>(s));
  }
}

void engine_recompute_capabilities(CoreState& state) {
  state.capabilities.destination_enrichment = !state.destination_enrichment.empty();
}

Status engine_ingest_host_inventory(CoreState& state, core::HostInventory inventory,
                                    int64_t wall_time_unix_ms) {
  // Items the decoder had to drop are counted, but the observation itself is no rejection.
  const uint32_t dropped = inventory.rejected_items;
  inventory.rejected_items = 0;
  if (dropped > 0) {
    state.diagnostics.rejected_inventory_items =
        saturating_add(state.diagnostics.rejected_inventory_items, uint64_t{dropped});
    state.diagnostics.last_rejected_unix_ms = wall_time_unix_ms;
  }
  // The AI layer notes host changes here (load, compare, save its state) once it is built.
  host_state_observe_inventory(state.host_state, std::move(inventory), wall_time_unix_ms);
  // A failed write leaves memory ahead of the store until the next successful one.
  VELK_RETURN_IF_ERROR(state.store.save_host_state(host_state_for_storage(state.host_state)));
  host_state_apply_capabilities(state.host_state, state.capabilities);
  return engine_request_findings_now(state);
}

}  // namespace velk::api
