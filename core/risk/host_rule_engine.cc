/*
 * Turns each arriving inventory into kept findings. An unusable inventory only marks its section;
 * a usable one is paired with a stored baseline, run through the enabled rules of its section, and
 * its matches are merged into the finding list by id. Only after that are DNS servers learned and
 * the new inventory stored, because the rules read both from the same state they are later written
 * to. The remaining functions read, prune, filter or clear that state, which the engine owns.
 */
#include "core/risk/host_rule_engine.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "core/risk/host_assessment.h"

#ifndef VELK_SYSTEM_TEAM_ID
// The team identifier of the system maker's own signing certificate.
#define VELK_SYSTEM_TEAM_ID "59GAB85EFG"
#endif

namespace velk::risk {
namespace {

// Bounds the loop that casts 0 to 8 to an inventory section. A section numbered beyond that would
// never have its capability flag set.
constexpr size_t kSectionCount = 9;

// The rule is borrowed from the engine's list and the match is owned. Matches are gathered here
// first, so the finding list is not touched while rules run.
struct PendingMatch {
  const HostRule* rule;
  HostRuleMatch match;
};

bool usable(core::InventoryStatus status) {
  return status == core::InventoryStatus::kComplete || status == core::InventoryStatus::kPartial;
}

// The stored inventory a new one is compared with: a complete one, or a partial one that
// reports the same gap (detail) as the new partial one. A partial picture is never compared
// with a complete one: what it missed would look added.
const core::StoredInventory* choose_baseline(const core::HostState& state,
                                             const core::HostInventory& inventory) {
  const auto it = state.inventories.find(inventory.data.section());
  if (it == state.inventories.end()) return nullptr;
  const core::StoredInventory& stored = it->second;
  // A stored record whose data does not match its section key compares with nothing.
  if (stored.inventory.data.section() != inventory.data.section()) return nullptr;
  // A complete stored inventory also serves a partial new one, since gaps in the new one cannot
  // make an item look added.
  if (stored.inventory.status == core::InventoryStatus::kComplete) return &stored;
  // With equal details both pictures lack the same part. A stored partial inventory with detail
  // "a" is no baseline for a partial one with detail "b", nor for a complete one.
  if (stored.inventory.status == core::InventoryStatus::kPartial &&
      inventory.status == core::InventoryStatus::kPartial &&
      stored.inventory.status_detail == inventory.status_detail) {
    return &stored;
  }
  return nullptr;
}

// Takes the match by value so that its evidence can be moved out. The id joins rule and subject,
// for example "APP-LABEL-001|x"; it is the merge key, so a changed form would stop new matches
// from finding stored records.
core::SecurityFinding host_finding(std::string_view rule_id, HostRuleMatch match,
                                   int64_t observed_at_unix_ms) {
  core::SecurityFinding finding;
  finding.id.reserve(rule_id.size() + 1 + match.subject.size());
  finding.id.append(rule_id).append("|").append(match.subject);
  finding.rule_id = std::string(rule_id);
  finding.severity = match.severity;
  finding.title_key = finding_title_key(rule_id);
  finding.summary_key = finding_summary_key(rule_id);
  finding.remediation_key = finding_remediation_key(rule_id);
  finding.evidence = std::move(match.evidence);
  finding.confidence = core::stored_confidence(match.confidence);
  finding.detected_at_unix_ms = observed_at_unix_ms;
  return finding;
}

}  // namespace

std::string_view system_team_id() { return VELK_SYSTEM_TEAM_ID; }

// The catalogue goes to the rules, the state is taken as given, and the trusted set starts with
// the single system team. No rule runs here.
HostRuleEngine::HostRuleEngine(core::HostState state, LaunchLabelSource catalog)
    : rules_(host_rules_new(std::move(catalog))),
      state_(std::move(state)),
      trusted_team_ids_{std::string(system_team_id())} {}

HostRuleEngine risk_host_engine_new(LaunchLabelSource catalog) {
  return HostRuleEngine(core::HostState{}, std::move(catalog));
}

HostRuleEngine risk_host_engine_with_state(core::HostState state, LaunchLabelSource catalog) {
  return HostRuleEngine(std::move(state), std::move(catalog));
}

void risk_evaluate_host_inventory(HostRuleEngine& engine, core::HostInventory inventory,
                                  int64_t observed_at_unix_ms, bool exact_byte_counters) {
  core::HostState& state = engine.state_;
  const core::InventorySection section = inventory.data.section();
  if (!usable(inventory.status)) {
    // The stored inventory stays: it is still the baseline for the next usable one.
    state.unavailable[section] = {inventory.status, std::move(inventory.status_detail)};
    return;
  }
  state.unavailable.erase(section);

  // Points into the stored inventories, so it is valid only until this section's entry is
  // overwritten at the end of the function.
  const core::StoredInventory* baseline = choose_baseline(state, inventory);
  // The context borrows everything and must not outlive this call. Both baseline fields derive
  // from the same pointer, so they are present or absent together.
  const HostRuleContext context{
      .baseline_observed_at_unix_ms =
          baseline ? std::optional<int64_t>(baseline->observed_at_unix_ms) : std::nullopt,
      .inventory = inventory,
      .trusted_team_ids = engine.trusted_team_ids_,
      .known_dns_servers = state.known_dns_servers,
      .baseline = baseline ? &baseline->inventory : nullptr,
      .observed_at_unix_ms = observed_at_unix_ms,
      .exact_byte_counters = exact_byte_counters,
  };
  const bool partial = inventory.status == core::InventoryStatus::kPartial;
  std::vector<PendingMatch> pending;
  for (const auto& rule : engine.rules_) {
    if (rule->inventory_section() != section) continue;
    if (engine.disabled_rule_ids_.contains(rule->id()) || !rule->is_available()) continue;
    for (HostRuleMatch& match : rule->evaluate(context)) {
      // Tells the reader of a finding that it rests on an incomplete picture.
      if (partial) {
        match.evidence.push_back(host_evidence("host.inventory_coverage", "partial"));
      }
      pending.push_back(PendingMatch{rule.get(), std::move(match)});
    }
  }

  if (!pending.empty()) {
    // Records by id (the first record of an id, as a linear scan would find it); an inventory
    // of thousands of processes would otherwise scan the list once per match.
    std::unordered_map<std::string, size_t> index;
    index.reserve(state.findings.size() + pending.size());
    for (size_t i = 0; i < state.findings.size(); ++i) {
      index.try_emplace(state.findings[i].finding.id, i);
    }
    for (PendingMatch& p : pending) {
      core::SecurityFinding finding =
          host_finding(p.rule->id(), std::move(p.match), observed_at_unix_ms);
      const auto found = index.find(finding.id);
      if (found == index.end()) {
        // The position is recorded before the append, when size() is still the index the new
        // record will get, and the id is copied before the finding is moved. A later match with
        // the same id in this batch then merges into this record.
        index.emplace(finding.id, state.findings.size());
        state.findings.push_back(
            core::HostFindingRecord{std::move(finding), observed_at_unix_ms, observed_at_unix_ms});
        continue;
      }
      core::HostFindingRecord& record = state.findings[found->second];
      // Strictly greater: a match of equal severity replaces the stored finding and so brings
      // fresh evidence. Only a rule that asks for it holds on to the more severe finding.
      if (p.rule->keeps_higher_severity() && record.finding.severity > finding.severity) {
        // The stored finding keeps its evidence and severity; only its times move.
        record.finding.detected_at_unix_ms = observed_at_unix_ms;
      } else {
        // The id is the same, so the index stays right, and the record keeps its place in the
        // list.
        record.finding = std::move(finding);
      }
      // Moves in both branches, because pruning goes by this time and not by the detection time.
      record.last_observed_unix_ms = observed_at_unix_ms;
    }
  }

  // Learned after the rules ran, so NET-DNSCFG-001 compares with what was known before.
  if (const auto* config = std::get_if<core::NetworkConfiguration>(&inventory.data.value)) {
    if (config->primary_interface) {
      // Creates the entry for a network seen for the first time, even when it lists no servers.
      // Servers are added and never replaced, so the set grows with each configuration of that
      // network.
      auto& servers =
          state.known_dns_servers[host_network_key(*config->primary_interface, config->router)];
      servers.insert(config->dns_servers.begin(), config->dns_servers.end());
    }
  }
  // Must come last: the move empties the inventory the context refers to and overwrites the
  // baseline. A partial inventory replaces a complete one too, so after complete, partial,
  // complete the third one runs without a baseline.
  state.inventories[section] = core::StoredInventory{observed_at_unix_ms, std::move(inventory)};
}

core::HostState host_state_for_storage(const HostRuleEngine& engine) {
  const core::HostState& state = engine.state();
  core::HostState stored;
  stored.unavailable = state.unavailable;
  stored.known_dns_servers = state.known_dns_servers;
  stored.findings = state.findings;
  for (const auto& entry : state.inventories) {
    // Kept when some rule, enabled or not, compares this section with its baseline.
    const core::InventorySection section = entry.first;
    // Disabled rules count as well, so a rule enabled again after a restart still finds its
    // baseline. A section left out here reports no inventory after loading until a new one
    // arrives.
    const bool baseline_needed =
        std::any_of(engine.rules().begin(), engine.rules().end(), [&](const auto& rule) {
          return rule->inventory_section() == section && rule->needs_baseline();
        });
    if (baseline_needed) stored.inventories.emplace(entry);
  }
  return stored;
}

// Both tests are needed, since an unusable inventory marks the section but leaves the older stored
// one in place.
bool host_state_has_inventory(const core::HostState& state, core::InventorySection section) {
  return state.inventories.contains(section) && !state.unavailable.contains(section);
}

void host_state_inventory_capabilities(const HostRuleEngine& engine,
                                       core::CollectorCapabilities& capabilities) {
  for (size_t s = 0; s < kSectionCount; ++s) {
    const auto section = static_cast<core::InventorySection>(s);
    capabilities[section_capability(section)] = host_state_has_inventory(engine.state(), section);
  }
}

RuleEvaluation host_state_current_findings(const HostRuleEngine& engine) {
  RuleEvaluation evaluation;
  evaluation.findings = host_state_findings(engine);
  for (const auto& rule : engine.rules()) {
    if (engine.disabled_rule_ids().contains(rule->id())) continue;
    // Checked before the rule's own availability, so a rule failing both tests is listed once,
    // with the missing capability.
    if (!host_state_has_inventory(engine.state(), rule->inventory_section())) {
      evaluation.skipped_rules.push_back(
          SkippedRule{std::string(rule->id()), {section_capability(rule->inventory_section())}});
    } else if (!rule->is_available()) {
      evaluation.skipped_rules.push_back(SkippedRule{std::string(rule->id()), {}});
    }
  }
  return evaluation;
}

std::vector<core::SecurityFinding> host_state_findings(const HostRuleEngine& engine) {
  std::vector<core::SecurityFinding> findings;
  findings.reserve(engine.state().findings.size());
  for (const core::HostFindingRecord& record : engine.state().findings) {
    findings.push_back(record.finding);
  }
  return findings;
}

bool host_state_prune_before(HostRuleEngine& engine, int64_t cutoff_unix_ms) {
  // A record observed exactly at the cutoff stays: with a cutoff of 1000, 999 goes and 1000 is
  // kept. The order of the others does not change.
  const size_t removed = std::erase_if(
      engine.state_.findings,
      [&](const core::HostFindingRecord& r) { return r.last_observed_unix_ms < cutoff_unix_ms; });
  return removed > 0;
}

void host_engine_set_disabled_rules(HostRuleEngine& engine, RuleIdSet disabled_rule_ids) {
  // Must run before the set is moved into the engine, as the test reads it. The new set replaces
  // the old one whole, so a rule absent from it may run again, but its dropped findings return
  // only when it raises them anew.
  std::erase_if(engine.state_.findings, [&](const core::HostFindingRecord& r) {
    return disabled_rule_ids.contains(r.finding.rule_id);
  });
  engine.disabled_rule_ids_ = std::move(disabled_rule_ids);
}

// Baselines and known DNS servers go too, so the next inventory of each section is judged without
// a baseline.
void host_state_clear(HostRuleEngine& engine) { engine.state_ = core::HostState{}; }

std::vector<std::string_view> risk_host_rule_ids(const HostRuleEngine& engine) {
  std::vector<std::string_view> ids;
  ids.reserve(engine.rules().size());
  for (const auto& rule : engine.rules()) ids.push_back(rule->id());
  return ids;
}

// The keys of the known DNS servers are built here, so a lookup in that map has to use the same
// form.
std::string host_network_key(std::string_view interface, const std::optional<IpAddress>& router) {
  return core::network_key(interface, router);
}

}  // namespace velk::risk
