#include "core/api/core_state.h"

#include <utility>

namespace velk::api {

CoreState::CoreState(store::SqliteStore opened_store, int64_t retention)
    : retention_ms(retention),
      limits{kDefaultMaxFlows, kDefaultMaxFileActivities, kDefaultDatabaseLimitBytes},
      store(std::move(opened_store)) {}

CoreState engine_new(store::SqliteStore store, int64_t retention_ms) {
  return CoreState(std::move(store), retention_ms);
}

}  // namespace velk::api
