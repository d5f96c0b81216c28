#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/base/ip_address.h"
#include "core/records/decision_records.h"
#include "core/records/flow_record.h"
#include "core/records/host_state_record.h"
#include "core/risk/app_registry.h"
#include "core/risk/correlation.h"
#include "core/risk/flow_table.h"
#include "core/risk/geoip.h"
#include "core/risk/host_rule_engine.h"
#include "core/risk/risk_engine.h"
#include "core/schema/observation.h"
#include "core/store/sqlite_store.h"

namespace velk::api {

// Throttles of a handle made by velk_core_create; a state without them runs every refresh
// and every findings evaluation at once.
struct EngineThrottle {
  int64_t findings_interval_ms = 0;
  int64_t refresh_interval_ms = 0;
};

struct StorageLimits {
  uint64_t max_flows = 0;
  uint64_t max_file_activities = 0;
  uint64_t database_limit_bytes = 0;
};

// Rejected-observation bookkeeping, reported in snapshots. Memory only: it starts empty with
// every state and survives clearing local data. Counters saturate.
struct IngestDiagnosticsState {
  std::optional<int64_t> last_rejected_unix_ms;
  uint64_t rejected_observations = 0;
  uint64_t rejected_inventory_items = 0;
  // Keyed by the full error code, ordered byte-wise (std::string compares as unsigned bytes).
  std::map<std::string, uint64_t> rejections;
};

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
// whose header depends on this one, so the state holds it behind a pointer (defined in
// engine_findings.h).
struct FindingsSuppression;

// Values engine_new starts from.
inline constexpr uint64_t kDefaultMaxFlows = 250'000;
inline constexpr uint64_t kDefaultMaxFileActivities = 250'000;
inline constexpr uint64_t kDefaultDatabaseLimitBytes = 52'428'800;  // 50 MiB

// The whole engine behind one core handle. Each boundary call has it to itself from start
// to end (the application serialises calls on one queue), so nothing here locks.
//
// Release order is the store first, then the in-memory parts. C++ destroys members in
// reverse order of declaration, so `store` is declared last and the parts that join it (the
// detection components, the user's settings, block and trust lists, suppression
// bookkeeping, skipped rules, capabilities, destination enrichments and location databases)
// go just above it, in reverse of the order they are to be released in.
struct CoreState {
  CoreState(store::SqliteStore store, int64_t retention_ms);
  // Out of line: they need the complete FindingsSuppression.
  CoreState(CoreState&&) noexcept;
  CoreState& operator=(CoreState&&) noexcept;
  ~CoreState();
  CoreState(const CoreState&) = delete;
  CoreState& operator=(const CoreState&) = delete;

  std::optional<EngineThrottle> throttle;
  // Wall-clock time of the latest ingest, snapshot, database-limit change or flush of
  // pending findings; never cleared once set.
  std::optional<int64_t> now_unix_ms;
  std::optional<int64_t> last_refresh_unix_ms;
  std::optional<int64_t> last_findings_evaluation_unix_ms;
  // Largest time handed to a refresh (run or held back by the throttle); the retention
  // cutoff is measured from it, and it never decreases.
  int64_t clock_high_water_unix_ms = 0;
  int64_t retention_ms = 0;
  StorageLimits limits;
  uint64_t evicted_flows = 0;
  uint64_t evicted_file_activities = 0;
  std::optional<int64_t> last_eviction_unix_ms;
  std::optional<int64_t> last_compaction_unix_ms;
  std::optional<uint64_t> eviction_stalled_at_bytes;
  // A findings evaluation has started at least once.
  bool ready = false;
  // Monitoring paused by the user; memory only, so every new handle starts unpaused.
  bool paused = false;
  // A findings evaluation was held back by the findings throttle.
  bool findings_pending = false;
  // Effective capabilities of the data the engine holds: merged from accepted observations,
  // the inventory flags from the host state, destination_enrichment from the location data
  // the engine holds. All false after engine_new.
  core::CollectorCapabilities capabilities;

  // Released after everything below.
  // The city and ASN location databases, once the application has opened a pair; replaced
  // as a pair by every later opening, never removed.
  std::optional<risk::LocationDatabases> location_databases;
  DestinationEnrichmentMap destination_enrichment;
  // The rules that could not run for lack of collector data, as the last findings pass (or
  // engine_new) found them; the rule statuses report them.
  std::vector<risk::SkippedRule> skipped_rules;
  IngestDiagnosticsState diagnostics;
  // For each finding an approval hid in the last pass, its related flow ids as 36-character
  // lower-case texts; eviction protects those flows.
  std::vector<std::vector<std::string>> suppressed_flow_ids;
  // Never null while the state is in use (only a moved-from state has none).
  std::unique_ptr<FindingsSuppression> suppression;
  // The user's decisions: rule settings, block list and approvals.
  core::TrustState trust;
  core::EnforcementState enforcement;
  core::RuleSettings rule_settings;
  // The sixteen host rules and the host state: the latest usable inventory per section, the
  // sections reported unavailable, the DNS servers seen and the host findings.
  risk::HostRuleEngine host_rules;
  // The nine flow rules (and FILE-NET-001) with their fixed parameters.
  risk::FlowRuleEngine risk;
  // Recent file activities in arrival order, with the 600,000 ms correlation window.
  risk::FileActivityLog correlator;
  // The in-memory flow table, keyed by flow id.
  risk::FlowTable flows;
  // The application identity cache, keyed by stable application key.
  risk::ApplicationRegistry identities;
  // Released first.
  store::SqliteStore store;
};

// A fresh engine around an opened store; ownership of the store passes to the state.
// Cannot fail.
CoreState engine_new(store::SqliteStore store, int64_t retention_ms);

}  // namespace velk::api
