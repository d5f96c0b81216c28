/*
 * Attaches location data to network flows and answers single address lookups from an open pair of
 * city and ASN databases. Opening starts in open_location_databases, which leaves the engine
 * untouched if the files fail to open, and goes on to engine_open_location_databases, which stores
 * the pair in the detection state, rewrites the flows, then brings the capabilities and the
 * findings up to date in that order. locate_protobuf reads the same stored pair. The build epoch
 * and installation calls work on paths alone and never touch the engine's state.
 */
#include "core/api/location.h"

#include <utility>
#include <vector>

#include "core/api/detection_state.h"
#include "core/api/engine_findings.h"
#include "core/api/host_inventory.h"
#include "core/risk/flow_table.h"
#include "core/schema/api_messages.h"
#include "core/schema/codec.h"

namespace velk::api {

// A record that holds, say, only a city counts as nothing here, so callers need to test only the
// optional. A returned enrichment may still lack one of its two values.
std::optional<core::DestinationEnrichment> database_enrichment(
    const risk::LocationDatabases& databases, const IpAddress& address) {
  std::optional<risk::LocationRecord> location = risk::geoip_lookup(databases, address, false);
  if (!location || (!location->country_code && !location->autonomous_system_number))
    return std::nullopt;
  core::DestinationEnrichment enrichment;
  enrichment.ip_address = address;
  enrichment.country_code = std::move(location->country_code);
  enrichment.autonomous_system_number = location->autonomous_system_number;
  enrichment.source = std::string(kLocationProvider);
  return enrichment;
}

Status engine_open_location_databases(CoreState& state, risk::LocationDatabases databases) {
  state.detection->location_databases.reset();
  state.detection->location_databases.emplace(std::move(databases));

  // A flow whose address has a map entry gets that entry again, never the databases' values.
  // The changed copies go back only after the walk, which reads the table's own records.
  std::vector<core::NetworkFlow> changed;
  for (const core::NetworkFlow* flow : risk::flow_table_sorted_refs(state.detection->flows)) {
    const IpAddress& address = flow->destination.ip_address;
    std::optional<core::DestinationEnrichment> enrichment;
    // An entry is taken whole: if it has a number but no country, the databases are not asked to
    // fill the gap.
    if (auto entry = state.detection->destination_enrichment.find(address);
        entry != state.detection->destination_enrichment.end()) {
      enrichment = entry->second;
    } else {
      enrichment = database_enrichment(*state.detection->location_databases, address);
    }
    // With neither an entry nor database values, the flow keeps what it already holds.
    if (!enrichment) continue;
    core::NetworkFlow copy = *flow;
    risk::flow_apply_destination_enrichment(copy, *enrichment);
    changed.push_back(std::move(copy));
  }
  for (core::NetworkFlow& flow : changed)
    risk::flow_table_insert_restored(state.detection->flows, std::move(flow));

  // The skipped rules below are derived from the capabilities, so these must be recomputed first,
  // or rules needing location would still be listed as lacking it.
  engine_recompute_capabilities(state);
  FindingsEngine engine = findings_engine_for(state);
  if (state.bookkeeping.ready) {
    Result<FindingsEvaluation> evaluated = engine_evaluate_findings(engine);
    if (!evaluated.ok()) return evaluated.error();
    return Status::Ok();
  }
  // The list is replaced, not extended. host_rules may be unset, so it is tested before the call
  // and an empty evaluation stands in for it.
  state.detection->skipped_rules = skipped_without_data(
      state.detection->risk, engine.host_rules ? engine.host_rules() : risk::RuleEvaluation{},
      state.detection->capabilities);
  return Status::Ok();
}

Status open_location_databases(CoreState& state, const std::string& city_path,
                               const std::string& asn_path) {
  Result<risk::LocationDatabases> opened = risk::geoip_open_databases(city_path, asn_path);
  // Returning before the engine is involved keeps the previous pair open and the flows unchanged.
  if (!opened.ok()) return opened.error();
  return engine_open_location_databases(state, std::move(opened).value());
}

Result<std::optional<Bytes>> locate_protobuf(CoreState& state, const IpAddress& address,
                                             bool chinese_names) {
  if (!state.detection->location_databases) return std::optional<Bytes>{};
  std::optional<risk::LocationRecord> location =
      risk::geoip_lookup(*state.detection->location_databases, address, chinese_names);
  if (!location) return std::optional<Bytes>{};
  wire::IpLocation message;
  message.country_code = std::move(location->country_code);
  message.country_name = std::move(location->country_name);
  message.region = std::move(location->region);
  message.city = std::move(location->city);
  message.latitude = location->latitude;
  message.longitude = location->longitude;
  // Dereferencing an empty optional is undefined, so an absent number leaves the message field as
  // it was.
  if (location->autonomous_system_number)
    message.autonomous_system_number = *location->autonomous_system_number;
  message.organization = std::move(location->organization);
  return std::optional<Bytes>(wire::encode_ip_location(message));
}

Result<uint64_t> build_epoch(const std::string& path, LocationDatabaseKind kind) {
  return risk::geoip_read_build_epoch(path, kind);
}

Result<uint64_t> install_gzip(const std::string& source_path, const std::string& destination_path,
                              LocationDatabaseKind kind) {
  return risk::geoip_install_database(source_path, destination_path, kind);
}

}  // namespace velk::api
