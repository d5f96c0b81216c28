#pragma once

// The engine's detection: the in-memory flow table, application identities, recent file
// activity, the flow and host rules with what their last pass concluded in memory only
// (skipped rules, suppression), the effective capabilities, destination enrichments and the
// location databases.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/base/ip_address.h"
#include "core/risk/app_registry.h"
#include "core/risk/correlation.h"
#include "core/risk/flow_table.h"
#include "core/risk/geoip.h"
#include "core/risk/host_rule_engine.h"
#include "core/risk/risk_engine.h"
#include "core/schema/observation.h"

namespace velk::api {

// Hash of an address value: family and all sixteen bytes, so an IPv4 address and its
// IPv4-mapped IPv6 form are different keys.
struct IpAddressHash {
  size_t operator()(const IpAddress& address) const;
};

// Destination enrichments received from collectors, one per address. Bounded: once it holds
// kMaxDestinationEnrichments entries only addresses already present are updated, so a
// collector cannot grow it without limit. Memory only; emptied by clearing local data.
using DestinationEnrichmentMap =
    std::unordered_map<IpAddress, core::DestinationEnrichment, IpAddressHash>;
inline constexpr size_t kMaxDestinationEnrichments = 4'096;

// What the last findings pass counted per approval. Its types belong to the findings pass,
// whose header depends on the records and the store, so detection holds it behind a pointer
// (defined in engine_findings.h).
struct FindingsSuppression;

// Members are declared in reverse of the order they are released in: the identity cache first,
// the capabilities last.
struct DetectionState {
  // The flow rules with their fixed parameters and the host rules with an empty host state;
  // the skipped rules are those of a state that holds no data yet.
  DetectionState();
  // Out of line: they need the complete FindingsSuppression.
  DetectionState(DetectionState&&) noexcept;
  DetectionState& operator=(DetectionState&&) noexcept;
  ~DetectionState();
  DetectionState(const DetectionState&) = delete;
  DetectionState& operator=(const DetectionState&) = delete;

  // Effective capabilities of the data the engine holds: merged from accepted observations,
  // the inventory flags from the host state, destination_enrichment from the location data
  // the engine holds. All false after engine_new.
  core::CollectorCapabilities capabilities;
  // The city and ASN location databases, once the application has opened a pair; replaced
  // as a pair by every later opening, never removed.
  std::optional<risk::LocationDatabases> location_databases;
  DestinationEnrichmentMap destination_enrichment;
  // The rules that could not run for lack of collector data, as the last findings pass (or
  // engine_new) found them; the rule statuses report them.
  std::vector<risk::SkippedRule> skipped_rules;
  // For each finding an approval hid in the last pass, its related flow ids as 36-character
  // lower-case texts; eviction protects those flows.
  std::vector<std::vector<std::string>> suppressed_flow_ids;
  // Never null while the state is in use (only a moved-from state has none).
  std::unique_ptr<FindingsSuppression> suppression;
  // The sixteen host rules and the host state: the latest usable inventory per section, the
  // sections reported unavailable, the DNS servers seen and the host findings.
  risk::HostRuleEngine host_rules;
  // The nine flow rules (and FILE-NET-001) with their fixed parameters.
  risk::FlowRuleEngine risk;
  // Recent file activities in arrival order, with the 600,000 ms correlation window.
  risk::FileActivityLog correlator;
  // The in-memory flow table, keyed by flow id.
  risk::FlowTable flows;
  // When each flow began that the storage limit removed while it was still open: its next
  // event (a close, a counter report) stores it again, and it must not look as if it had
  // begun only then. Bounded by kMaxRememberedOpenFlows; pruned with the retention window.
  std::unordered_map<Uuid, int64_t, risk::FlowIdHash> evicted_open_first_seen;
  // The application identity cache, keyed by stable application key.
  risk::ApplicationRegistry identities;
};

}  // namespace velk::api
