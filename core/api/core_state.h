#pragma once

#include <cstdint>
#include <memory>

#include "core/api/engine_bookkeeping.h"

namespace velk::store {
class SqliteStore;
}  // namespace velk::store

namespace velk::api {

struct DecisionState;   // decision_state.h
struct DetectionState;  // detection_state.h

// The whole engine behind one core handle, in its parts. Each boundary call has it to itself
// from start to end (the application serialises calls on one queue), so nothing here locks.
// An operation includes the header of each part it touches; this one names the heavy parts
// only, so a change to one record's header rebuilds only the operations that use it.
//
// Release order is the store first, then the in-memory parts (detection, then decisions,
// then the bookkeeping). C++ destroys members in reverse order of declaration, so `store` is
// declared last.
struct CoreState {
  // A fresh engine around an opened store, which passes to the state.
  CoreState(store::SqliteStore store, int64_t retention_ms);
  // Out of line: they need the complete parts.
  CoreState(CoreState&&) noexcept;
  CoreState& operator=(CoreState&&) noexcept;
  ~CoreState();
  CoreState(const CoreState&) = delete;
  CoreState& operator=(const CoreState&) = delete;

  // Clocks, throttles, limits, eviction figures, flags and ingest diagnostics.
  EngineBookkeeping bookkeeping;
  // None of the three parts below is null while the state is in use (only a moved-from state
  // has none).
  // The user's decisions: rule settings, block list and approvals. Released after detection.
  std::unique_ptr<DecisionState> decisions;
  // Flows, identities, file activity, the rules and their in-memory conclusions,
  // capabilities, destination enrichments and location databases. Released after the store.
  std::unique_ptr<DetectionState> detection;
  // Released first.
  std::unique_ptr<store::SqliteStore> store;
};

// A fresh engine around an opened store; ownership of the store passes to the state.
// Cannot fail.
CoreState engine_new(store::SqliteStore store, int64_t retention_ms);

}  // namespace velk::api
