/*
 * Builds the engine state around an opened store, with new decision and detection parts on the
 * heap and the retention period in the bookkeeping.
 */
#include "core/api/core_state.h"

#include <utility>

#include "core/api/decision_state.h"
#include "core/api/detection_state.h"
#include "core/store/sqlite_store.h"

namespace velk::api {

CoreState::CoreState(store::SqliteStore opened_store, int64_t retention)
    : decisions(std::make_unique<DecisionState>()),
      detection(std::make_unique<DetectionState>()),
      store(std::make_unique<store::SqliteStore>(std::move(opened_store))) {
  bookkeeping.retention_ms = retention;
}

// Defaulted here because deleting what the unique_ptr members own needs the complete types from
// the headers above.
CoreState::CoreState(CoreState&&) noexcept = default;
CoreState& CoreState::operator=(CoreState&&) noexcept = default;
CoreState::~CoreState() = default;

CoreState engine_new(store::SqliteStore store, int64_t retention_ms) {
  return CoreState(std::move(store), retention_ms);
}

}  // namespace velk::api
