#pragma once

// Host inventories and the capability flags derived from what the engine holds.
//
// The host rules are not part of this build yet: an accepted inventory updates the host
// state (latest usable inventory per section, unavailable sections, known DNS servers),
// which is stored and drives the nine inventory capability flags, but no host finding is
// raised. The host rule engine takes the host state over when it joins.

#include <cstdint>

#include "core/api/core_state.h"
#include "core/base/result.h"
#include "core/records/host_state_record.h"

namespace velk::api {

// Applies one accepted inventory at its observation's wall time:
//   1. its rejected_items are added to the diagnostics' rejected_inventory_items (saturating)
//      with last_rejected_unix_ms = the wall time, and the stored inventory keeps 0;
//   2. the host state takes it (host_state_observe_inventory);
//   3. the host state is written to the store (a failure fails the call; memory keeps it);
//   4. capability flags 11..19 are set from the host state;
//   5. findings are evaluated without the throttle.
// Errors are store errors only.
Status engine_ingest_host_inventory(CoreState& state, core::HostInventory inventory,
                                    int64_t wall_time_unix_ms);

// Sets the destination_enrichment flag when the engine holds location data (an enrichment
// map entry; the location databases once they can be opened), clears it otherwise. No other
// flag changes. Cannot fail.
void engine_recompute_capabilities(CoreState& state);

// The host state's side of one inventory, without rules: an unavailable or
// permission-denied inventory only records its section as unavailable (status and detail),
// keeping the stored inventory; a complete or partial one clears that mark, adds a network
// configuration's DNS servers to the known servers of its network, and becomes the stored
// inventory of its section.
void host_state_observe_inventory(core::HostState& state, core::HostInventory inventory,
                                  int64_t observed_at_unix_ms);

// The stored form of the host state: everything except the process and listening-socket
// inventories, which no rule compares across inventories and which are the largest kinds.
core::HostState host_state_for_storage(const core::HostState& state);

// Sets capability flags 11..19 to whether their section is inventoried (stored and not
// marked unavailable). Assigned, not merged: a section that became unavailable clears its
// flag.
void host_state_apply_capabilities(const core::HostState& state,
                                   core::CollectorCapabilities& capabilities);

}  // namespace velk::api
