#pragma once

// Host inventories in the engine: an accepted inventory goes to the host rule engine, which
// compares it with the previous inventory of its section and keeps the host findings; the
// host state is then stored, the inventory capability flags follow it and the findings are
// evaluated. Also the engine's other writes of the host state and the capability flags
// derived from what the engine holds.

#include <cstdint>

#include "core/api/core_state.h"
#include "core/base/result.h"
#include "core/risk/host_rules.h"

namespace velk::core {
struct HostInventory;  // host_state_record.h
struct HostState;
}  // namespace velk::core

namespace velk::api {

// Applies one accepted inventory at its observation's wall time:
//   1. its rejected_items are added to the diagnostics' rejected_inventory_items (saturating)
//      with last_rejected_unix_ms = the wall time, and the stored inventory keeps 0;
//   2. the AI state is loaded (a store error fails the call); while AI is on, the changes
//      since the stored inventory of its section become host candidates in it and it is
//      saved (a store error fails the call, the inventory not applied);
//   3. the host rules judge it (risk_evaluate_host_inventory) with the current
//      exact_byte_counters flag, and the host state takes it;
//   4. the host state is written to the store (a failure fails the call; memory keeps it);
//   5. capability flags 11..19 are set from the host state;
//   6. findings are evaluated without the throttle.
// Errors are store errors only.
Status engine_ingest_host_inventory(CoreState& state, core::HostInventory inventory,
                                    int64_t wall_time_unix_ms);

// Hands the host rules the rules the settings disable (their kept findings go at once and
// they stop running), then writes the host state. Store errors only.
Status engine_persist_host_state(CoreState& state);

// Writes the stored form of the host state as it is. Store errors only.
Status engine_save_host_state(CoreState& state);

// Start-up: the host rule engine is rebuilt around the stored host state, and capability
// flags 11..19 follow it.
void engine_restore_host_state(CoreState& state, core::HostState stored);

// Empties the host state (clearing local data); the rules and the disabled set stay.
void engine_clear_host_state(CoreState& state);

// Sets the destination_enrichment flag when the engine holds location data (an enrichment
// map entry or an open pair of location databases), clears it otherwise. No other
// flag changes. Cannot fail.
void engine_recompute_capabilities(CoreState& state);

// The catalogue APP-LABEL-001 reads: the process's public catalogue, or none while it cannot
// be loaded (APP-LABEL-001 then reports itself unavailable).
risk::LaunchLabelSource host_label_catalog();

}  // namespace velk::api
