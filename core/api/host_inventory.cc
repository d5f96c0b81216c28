#include "core/api/host_inventory.h"

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/api/ai_operation.h"
#include "core/api/decision_state.h"
#include "core/api/detection_state.h"
#include "core/api/engine.h"
#include "core/base/saturating.h"
#include "core/catalog/catalog.h"
#include "core/risk/host_rule_engine.h"
#include "core/store/sqlite_store.h"

namespace velk::api {

namespace {

// APP-LABEL-001's view of the public catalogue: which vendors claim a launch label.
class CatalogLaunchLabels final : public risk::LaunchLabelCatalog {
 public:
  explicit CatalogLaunchLabels(const catalog::CatalogData& catalog) : catalog_(catalog) {}

  std::vector<std::string> teams_claiming_label(std::string_view label) const override {
    std::set<std::string_view> teams;
    for (const catalog::PublicApp& app : catalog_.applications) {
      for (const std::string& prefix : app.launch_label_prefixes) {
        if (label.starts_with(prefix)) {
          teams.insert(app.team_id);
          break;
        }
      }
    }
    return std::vector<std::string>(teams.begin(), teams.end());
  }

 private:
  const catalog::CatalogData& catalog_;
};

// Built once per process with the catalogue; null while the catalogue is unavailable.
const risk::LaunchLabelCatalog* launch_labels() {
  static const CatalogLaunchLabels* const labels = []() -> const CatalogLaunchLabels* {
    const catalog::CatalogData* catalog = catalog::catalog_get();
    return catalog == nullptr ? nullptr : new CatalogLaunchLabels(*catalog);
  }();
  return labels;
}

}  // namespace

risk::LaunchLabelSource host_label_catalog() { return launch_labels; }

void engine_recompute_capabilities(CoreState& state) {
  state.detection->capabilities.destination_enrichment =
      !state.detection->destination_enrichment.empty() ||
      state.detection->location_databases.has_value();
}

Status engine_save_host_state(CoreState& state) {
  return state.store->save_host_state(risk::host_state_for_storage(state.detection->host_rules));
}

Status engine_persist_host_state(CoreState& state) {
  risk::RuleIdSet disabled;
  for (const auto& [rule_id, setting] : state.decisions->rule_settings.rules) {
    if (!setting.enabled) disabled.insert(rule_id);
  }
  risk::host_engine_set_disabled_rules(state.detection->host_rules, std::move(disabled));
  return engine_save_host_state(state);
}

void engine_restore_host_state(CoreState& state, core::HostState stored) {
  state.detection->host_rules =
      risk::risk_host_engine_with_state(std::move(stored), host_label_catalog());
  risk::host_state_inventory_capabilities(state.detection->host_rules,
                                          state.detection->capabilities);
}

void engine_clear_host_state(CoreState& state) {
  risk::host_state_clear(state.detection->host_rules);
}

Status engine_ingest_host_inventory(CoreState& state, core::HostInventory inventory,
                                    int64_t wall_time_unix_ms) {
  // Items the decoder had to drop are counted, but the observation itself is no rejection.
  const uint32_t dropped = inventory.rejected_items;
  inventory.rejected_items = 0;
  if (dropped > 0) {
    state.bookkeeping.diagnostics.rejected_inventory_items =
        saturating_add(state.bookkeeping.diagnostics.rejected_inventory_items, uint64_t{dropped});
    state.bookkeeping.diagnostics.last_rejected_unix_ms = wall_time_unix_ms;
  }
  // The AI layer notes what changed since the stored inventory of this section before the
  // host state takes the new one; a failure to load or save its state leaves the inventory
  // unapplied.
  const core::HostState& host = state.detection->host_rules.state();
  const auto stored = host.inventories.find(inventory.data.section());
  const core::HostInventory* previous =
      stored == host.inventories.end() ? nullptr : &stored->second.inventory;
  VELK_RETURN_IF_ERROR(
      ai_note_host_inventory(state, previous, inventory, wall_time_unix_ms,
                             state.bookkeeping.now_unix_ms.value_or(wall_time_unix_ms)));
  risk::risk_evaluate_host_inventory(state.detection->host_rules, std::move(inventory),
                                     wall_time_unix_ms,
                                     state.detection->capabilities.exact_byte_counters);
  // A failed write leaves memory ahead of the store until the next successful one.
  VELK_RETURN_IF_ERROR(engine_save_host_state(state));
  risk::host_state_inventory_capabilities(state.detection->host_rules,
                                          state.detection->capabilities);
  return engine_request_findings_now(state);
}

}  // namespace velk::api
