#pragma once

// The engine's side of the location databases: the enrichment built from them, and what
// opening a pair does to the in-memory flows, the capabilities and the findings.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/api/bytes.h"
#include "core/api/core_state.h"
#include "core/base/error_codes.h"
#include "core/base/ip_address.h"
#include "core/base/result.h"
#include "core/risk/geoip.h"

namespace velk::core {
struct DestinationEnrichment;  // observation.h
}  // namespace velk::core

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

// Opens the city and ASN databases at the given paths (a failure carries its "geoip." code)
// and hands them to the engine.
Status open_location_databases(CoreState& state, const std::string& city_path,
                               const std::string& asn_path);

// Looks an address up, with Chinese names or English ones. Nothing when no databases are
// open or no record is found; otherwise the encoded velk.v1.IpLocation.
Result<std::optional<Bytes>> locate_protobuf(CoreState& state, const IpAddress& address,
                                             bool chinese_names);

// The build epoch of the location database file at `path`, which must be of `kind`.
Result<uint64_t> build_epoch(const std::string& path, LocationDatabaseKind kind);

// Unpacks a downloaded gzip file, checks it as build_epoch does and moves it to
// `destination_path`; returns its build epoch.
Result<uint64_t> install_gzip(const std::string& source_path, const std::string& destination_path,
                              LocationDatabaseKind kind);

}  // namespace velk::api
