#include "core/api/core_state.h"

#include <string_view>
#include <utility>

#include "core/api/engine_findings.h"
#include "core/api/host_inventory.h"
#include "core/catalog/catalog_lookup.h"

namespace velk::api {

CoreState::CoreState(store::SqliteStore opened_store, int64_t retention)
    : retention_ms(retention),
      limits{kDefaultMaxFlows, kDefaultMaxFileActivities, kDefaultDatabaseLimitBytes},
      suppression(std::make_unique<FindingsSuppression>()),
      host_rules(risk::risk_host_engine_new(host_label_catalog())),
      risk(risk::risk_flow_engine_new(catalog::catalog_source())),
      store(std::move(opened_store)) {
  // Before any data arrives the rule statuses already say which rules lack what.
  skipped_rules =
      skipped_without_data(risk, risk::host_state_current_findings(host_rules), capabilities);
}

CoreState::CoreState(CoreState&&) noexcept = default;
CoreState& CoreState::operator=(CoreState&&) noexcept = default;
CoreState::~CoreState() = default;

size_t IpAddressHash::operator()(const IpAddress& address) const {
  char key[17];
  key[0] = static_cast<char>(address.family);
  for (size_t i = 0; i < address.bytes.size(); ++i)
    key[i + 1] = static_cast<char>(address.bytes[i]);
  return std::hash<std::string_view>{}(std::string_view(key, sizeof key));
}

CoreState engine_new(store::SqliteStore store, int64_t retention_ms) {
  return CoreState(std::move(store), retention_ms);
}

}  // namespace velk::api
