#pragma once

// The engine's side of destination locations: the per-address map of enrichments sent by
// collectors, with its size rule, and the lookup that serves each new network observation
// (the map first, then the location databases when a pair is open).

#include <optional>

#include "core/api/core_state.h"
#include "core/base/ip_address.h"

namespace velk::core {
struct DestinationEnrichment;  // observation.h
}  // namespace velk::core

namespace velk::api {

// The enrichment for a destination address: a copy of the map's entry when there is one
// (absent values included), else what the open location databases give. Nothing otherwise.
// Read-only on the state.
std::optional<core::DestinationEnrichment> engine_enrich_destination(const CoreState& state,
                                                                     const IpAddress& address);

// A destination enrichment from an accepted observation. When the map is full and does not
// hold its address it is ignored entirely (returns false). Otherwise it is applied to every
// in-memory flow with that destination address (a value it lacks leaves the flow's as it
// was) and replaces the map's entry for the address. Nothing is stored: stored flows never
// carry location data.
bool engine_remember_destination_enrichment(CoreState& state,
                                            core::DestinationEnrichment enrichment);

}  // namespace velk::api
