#pragma once

// How rules write the facts behind a finding. Evidence values are text with one shared
// spelling, so the application and stored findings compare them as text: numbers in decimal
// without separators, booleans "true"/"false", lists sorted by bytes without duplicates and
// joined with "," (no blank), and an endpoint as address, ":" and port.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/ip_address.h"
#include "core/records/finding_record.h"

namespace velk::risk {

// Who supplied an evidence value.
inline constexpr std::string_view kSourceCollector = "collector";
inline constexpr std::string_view kSourceFlow = "flow";
inline constexpr std::string_view kSourceRiskEngine = "risk_engine";
inline constexpr std::string_view kSourceCorrelationEngine = "correlation_engine";
inline constexpr std::string_view kSourceDestinationEnrichment = "destination_enrichment";
inline constexpr std::string_view kSourceHostInventory = "host_inventory";

core::FindingEvidence finding_evidence_new(std::string_view key, std::string value,
                                           core::EvidenceQuality quality, std::string_view source);

// The list form: sorts by bytes, drops duplicates and joins with ",".
std::string evidence_list(std::vector<std::string> items);

// "address:port", the address in the core's one text form (dotted IPv4, RFC 5952 IPv6
// without brackets).
std::string evidence_endpoint(const IpAddress& address, uint16_t port);

inline std::string evidence_bool(bool value) { return value ? "true" : "false"; }

}  // namespace velk::risk
