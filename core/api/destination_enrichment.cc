/*
 * Answers where a destination address lies, from collector data first and the location databases
 * second, and takes in new collector data. A remembered enrichment reaches the flows already in
 * memory as well as later lookups.
 */
#include "core/api/destination_enrichment.h"

#include <utility>

#include "core/api/detection_state.h"
#include "core/api/location.h"
#include "core/risk/flow_table.h"

namespace velk::api {

std::optional<core::DestinationEnrichment> engine_enrich_destination(const CoreState& state,
                                                                     const IpAddress& address) {
  auto entry = state.detection->destination_enrichment.find(address);
  if (entry != state.detection->destination_enrichment.end()) return entry->second;
  if (state.detection->location_databases)
    return database_enrichment(*state.detection->location_databases, address);
  return std::nullopt;
}

bool engine_remember_destination_enrichment(CoreState& state,
                                            core::DestinationEnrichment enrichment) {
  DestinationEnrichmentMap& map = state.detection->destination_enrichment;
  auto entry = map.find(enrichment.ip_address);
  // A full map refuses only new addresses. This comes before the flows are touched, so an ignored
  // enrichment changes nothing.
  if (entry == map.end() && map.size() >= kMaxDestinationEnrichments) return false;
  // Has to run before the moves below, which may empty the enrichment.
  risk::flow_table_apply_destination_enrichment(state.detection->flows, enrichment);
  if (entry != map.end()) {
    entry->second = std::move(enrichment);
  } else {
    // Copied first, so that the key does not depend on an object being moved from in the same
    // call.
    const IpAddress address = enrichment.ip_address;
    map.emplace(address, std::move(enrichment));
  }
  return true;
}

}  // namespace velk::api
