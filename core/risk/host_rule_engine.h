#pragma once

// The host inventory rule engine: keeps, per inventory section, the last usable inventory and
// the findings the sixteen host rules raised from them. Unlike the flow rules, which
// recompute every finding on every pass, a host rule runs once when an inventory of its
// section arrives and compares it with the previous usable one (the baseline); its findings
// are kept, refreshed when raised again, and leave only by ageing out, by their rule being
// disabled, or by clearing. The state survives restarts as the stored core::HostState.
//
// Everything runs on the engine's thread and has no error path.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/ip_address.h"
#include "core/records/flow_record.h"
#include "core/records/host_state_record.h"
#include "core/risk/host_rule.h"
#include "core/risk/host_rules.h"
#include "core/risk/risk_engine.h"

namespace velk::risk {

using RuleIdSet = std::set<std::string, std::less<>>;

class HostRuleEngine {
 public:
  // The sixteen rules around `state`; APP-LABEL-001 asks `catalog` for the catalogue.
  explicit HostRuleEngine(core::HostState state = {}, LaunchLabelSource catalog = {});
  HostRuleEngine(HostRuleEngine&&) noexcept = default;
  HostRuleEngine& operator=(HostRuleEngine&&) noexcept = default;

  const core::HostState& state() const { return state_; }
  const std::vector<std::unique_ptr<const HostRule>>& rules() const { return rules_; }
  const TrustedTeamIds& trusted_team_ids() const { return trusted_team_ids_; }
  const RuleIdSet& disabled_rule_ids() const { return disabled_rule_ids_; }

 private:
  friend void risk_evaluate_host_inventory(HostRuleEngine&, core::HostInventory, int64_t, bool);
  friend bool host_state_prune_before(HostRuleEngine&, int64_t);
  friend void host_engine_set_disabled_rules(HostRuleEngine&, RuleIdSet);
  friend void host_state_clear(HostRuleEngine&);

  std::vector<std::unique_ptr<const HostRule>> rules_;
  core::HostState state_;
  TrustedTeamIds trusted_team_ids_;
  RuleIdSet disabled_rule_ids_;
};

// The team identifier under which the system's own programs are signed, the one entry of
// every engine's trusted team set. A setting of the build (VELK_SYSTEM_TEAM_ID).
std::string_view system_team_id();

HostRuleEngine risk_host_engine_new(LaunchLabelSource catalog = {});
HostRuleEngine risk_host_engine_with_state(core::HostState state, LaunchLabelSource catalog = {});

// Applies one inventory observed at `observed_at_unix_ms`. An unavailable or
// permission-denied one only marks its section; a usable one runs the enabled, available
// rules of its section against the baseline, merges their findings by id, learns the DNS
// servers of a network configuration and becomes the stored inventory of its section.
void risk_evaluate_host_inventory(HostRuleEngine& engine, core::HostInventory inventory,
                                  int64_t observed_at_unix_ms, bool exact_byte_counters);

// The state as the store keeps it: everything but the inventories of the sections no
// baseline-needing rule reads (processes and listening sockets, the largest kinds).
core::HostState host_state_for_storage(const HostRuleEngine& engine);

// Sets capability flags 11..19 from host_state_has_inventory of sections 0..8 (assigned, not
// merged); the other flags are left alone.
void host_state_inventory_capabilities(const HostRuleEngine& engine,
                                       core::CollectorCapabilities& capabilities);

// The kept findings in the order first raised, and, in engine order, the rules that are not
// disabled but cannot run: their section has no usable inventory (missing its capability),
// or they are unavailable (nothing missing).
RuleEvaluation host_state_current_findings(const HostRuleEngine& engine);

// The kept findings in the order first raised.
std::vector<core::SecurityFinding> host_state_findings(const HostRuleEngine& engine);

// Drops the findings last observed before `cutoff_unix_ms`; true when any went.
bool host_state_prune_before(HostRuleEngine& engine, int64_t cutoff_unix_ms);

// Drops the findings of the newly disabled rules, then keeps those rules from running.
void host_engine_set_disabled_rules(HostRuleEngine& engine, RuleIdSet disabled_rule_ids);

// Empties the state; rules, trusted teams and disabled rules stay.
void host_state_clear(HostRuleEngine& engine);

// The sixteen rule ids in engine order.
std::vector<std::string_view> risk_host_rule_ids(const HostRuleEngine& engine);

// A usable inventory of the section is stored and the section is not marked unavailable.
bool host_state_has_inventory(const core::HostState& state, core::InventorySection section);

// "<interface>|<router>" (the router in the core's address text form), "<interface>|" without
// a router.
std::string host_network_key(std::string_view interface, const std::optional<IpAddress>& router);

}  // namespace velk::risk
