#pragma once

// The engine's side of the location databases: the enrichment built from them, and what
// opening a pair does to the in-memory flows, the capabilities and the findings.

#include <optional>
#include <string_view>

#include "core/api/core_state.h"
#include "core/base/ip_address.h"
#include "core/base/result.h"
#include "core/risk/geoip.h"
#include "core/schema/observation.h"

namespace velk::api {

// The provider of the installed databases, named by its domain: the source of every
// enrichment built from them.
inline constexpr std::string_view kLocationProvider = "db-ip.com";

// The country code and AS number the databases give the address (English lookup; every
// other value is dropped), or nothing when both are absent.
std::optional<core::DestinationEnrichment> database_enrichment(
    const risk::LocationDatabases& databases, const IpAddress& address);

// Keeps the new pair (releasing the old one), gives every in-memory flow its map entry again
// or else the databases' values, sets the destination_enrichment capability, and then either
// evaluates the findings at once (after the first evaluation; its error is the result, the
// rest stays done) or refreshes the skipped rules so the statuses show the new capability.
Status engine_open_location_databases(CoreState& state, risk::LocationDatabases databases);

}  // namespace velk::api
