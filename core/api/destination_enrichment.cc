#include "core/api/destination_enrichment.h"

#include <utility>

#include "core/api/location.h"
#include "core/risk/flow_table.h"

namespace velk::api {

std::optional<core::DestinationEnrichment> engine_enrich_destination(const CoreState& state,
                                                                     const IpAddress& address) {
  auto entry = state.destination_enrichment.find(address);
  if (entry != state.destination_enrichment.end()) return entry->second;
  if (state.location_databases) return database_enrichment(*state.location_databases, address);
  return std::nullopt;
}

bool engine_remember_destination_enrichment(CoreState& state,
                                            core::DestinationEnrichment enrichment) {
  DestinationEnrichmentMap& map = state.destination_enrichment;
  auto entry = map.find(enrichment.ip_address);
  if (entry == map.end() && map.size() >= kMaxDestinationEnrichments) return false;
  risk::flow_table_apply_destination_enrichment(state.flows, enrichment);
  if (entry != map.end()) {
    entry->second = std::move(enrichment);
  } else {
    const IpAddress address = enrichment.ip_address;
    map.emplace(address, std::move(enrichment));
  }
  return true;
}

}  // namespace velk::api
