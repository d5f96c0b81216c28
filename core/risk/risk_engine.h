#pragma once

// The flow rule engine: the nine flow rule objects in their fixed order, one evaluation pass
// over the connections of the flow table (FILE-NET-001 last, over the file-to-connection
// correlations), the finding record as the rules build it, the record of a rule that could
// not run, and the one order in which the core lists findings.
//
// The engine keeps nothing between passes: every pass recomputes every finding from the
// flows, correlations and capability record it is given, and a finding's identity is its id
// (rule id, "|", application key), so an unchanged finding gets the same id pass after pass.
// Everything here runs on the caller's thread and has no error path.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/ip_address.h"
#include "core/records/finding_record.h"
#include "core/records/flow_record.h"
#include "core/risk/catalog_interface.h"
#include "core/risk/rule_metadata.h"

namespace velk::core {
struct FileFlowCorrelation;  // file_activity_record.h
}  // namespace velk::core

namespace velk::risk {

// A rule that did not run in a pass: the capabilities it lacked, in the order the rule
// requires them. Empty when it had them all but was unavailable (no catalogue).
struct SkippedRule {
  std::string rule_id;
  std::vector<CapabilityId> missing_capabilities;

  friend bool operator==(const SkippedRule&, const SkippedRule&) = default;
};

// The result of a rule pass, flow or host.
struct RuleEvaluation {
  std::vector<core::SecurityFinding> findings;
  std::vector<SkippedRule> skipped_rules;
};

// Flows handed to the rules and between the steps of a rule without copying them. The
// pointers refer to records held elsewhere (in a findings pass, the flow table itself) that
// must outlive them.
using FlowRefs = std::vector<const core::NetworkFlow*>;
using FlowRefSpan = std::span<const core::NetworkFlow* const>;
using FlowGroups = std::unordered_map<std::string_view, FlowRefs>;

// Pointers to each flow of a contiguous list, in its order: for callers that hold their flows
// as records rather than in the flow table.
FlowRefs risk_flow_refs(std::span<const core::NetworkFlow> flows);

// What every rule asks of each flow, worked out once per pass: a pass holds up to 250,000
// flows and nine rules walk them, so the application key is hashed and the address judged
// once, not nine times.
struct FlowFacts {
  uint32_t capabilities = 0;  // bit c set when the flow's own record has capability c
  uint32_t group = 0;         // the flow's application group in the pass
  bool has_application = false;
  bool outbound = false;
  bool public_destination = false;
};

// The flows of one pass with their facts and application groups (risk_group_by_application
// worked out once). Rules walk the flows from first to last and collect per group, indexed by
// FlowFacts::group, so each group's flows stay in input order and memory is read in sequence.
// Refers to the flows; they must outlive it.
class FlowPass {
 public:
  explicit FlowPass(FlowRefSpan flows);

  uint32_t size() const { return static_cast<uint32_t>(flows_.size()); }
  FlowRefSpan flows() const { return flows_; }
  const core::NetworkFlow& flow(uint32_t index) const { return *flows_[index]; }
  const FlowFacts& facts(uint32_t index) const { return facts_[index]; }

  size_t group_count() const { return group_keys_.size(); }
  std::string_view group_key(size_t group) const { return group_keys_[group]; }

  // The bits of a required list, and whether a flow has all of them.
  static uint32_t capability_mask(std::span<const CapabilityId> required);
  bool has_capabilities(uint32_t index, uint32_t mask) const {
    return (facts_[index].capabilities & mask) == mask;
  }

 private:
  FlowRefSpan flows_;
  std::vector<FlowFacts> facts_;
  std::vector<std::string_view> group_keys_;
};

// One flow rule object. Its parameters are fixed at construction and only read afterwards.
class FlowRule {
 public:
  virtual ~FlowRule() = default;
  virtual std::string_view id() const = 0;
  virtual std::span<const CapabilityId> required_capabilities() const = 0;
  // The findings over the flows of a pass (most recent last sighting first). Never fails.
  std::vector<core::SecurityFinding> evaluate(FlowRefSpan flows) const {
    return evaluate_pass(FlowPass(flows));
  }
  std::vector<core::SecurityFinding> evaluate(std::span<const core::NetworkFlow> flows) const {
    const FlowRefs refs = risk_flow_refs(flows);
    return evaluate(refs);
  }
  // The same over a pass whose facts are already worked out.
  virtual std::vector<core::SecurityFinding> evaluate_pass(const FlowPass& pass) const = 0;
  // Whether the rule can run at all, capabilities aside.
  virtual bool is_available() const { return true; }
};

// The nine flow rule objects in engine order. Move-only; built once with the core's engine.
struct FlowRuleEngine {
  std::vector<std::unique_ptr<const FlowRule>> rules;
};

// The nine rules with their fixed parameters. The catalogue source serves NET-PORT-001 and
// NET-SERVICE-001; without one the catalogue counts as unavailable.
FlowRuleEngine risk_flow_engine_new();
FlowRuleEngine risk_flow_engine_new(CatalogSource catalog);

// The nine rule ids in engine order, then "FILE-NET-001".
std::vector<std::string_view> risk_flow_rule_ids(const FlowRuleEngine& engine);

// One pass. `flows` are the connections of the pass, most recent last sighting first, none
// attempted or unconfirmed; `correlations` are those built for them; `capabilities` is the
// engine's record, which only FILE-NET-001 checks (the nine rules check the flows' own).
RuleEvaluation risk_evaluate_flows(const FlowRuleEngine& engine, FlowRefSpan flows,
                                   std::span<const core::FileFlowCorrelation> correlations,
                                   const core::CollectorCapabilities& capabilities);

// The flow rules that could not run against a capability record (nine rules, then
// FILE-NET-001); rules that can run are not listed.
std::vector<SkippedRule> risk_skipped_flow_rules(const FlowRuleEngine& engine,
                                                 const core::CollectorCapabilities& capabilities);

// Appends the batch's findings and skipped rules to the target, then re-sorts the findings.
void risk_append_rule_output(RuleEvaluation& target, RuleEvaluation batch);

// Stable sort: severity descending, then detected_at_unix_ms descending.
void risk_sort_findings(std::vector<core::SecurityFinding>& findings);

// The finding of a flow rule: id "rule|key", the three text keys, the 50 newest flow ids
// (ties by id descending) with the full count, detected_at the newest last sighting (0 for
// no flows). The confidence is stored as a finite value in [0, 1].
core::SecurityFinding risk_build_finding(std::string_view rule_id, core::Severity severity,
                                         std::string_view application_key,
                                         std::span<const core::NetworkFlow* const> flows,
                                         std::vector<core::FindingEvidence> evidence,
                                         float confidence);

// The required capabilities, in order, that the record lacks.
std::vector<CapabilityId> risk_missing_capabilities(
    std::span<const CapabilityId> required, const core::CollectorCapabilities& capabilities);

// The required capabilities, in order, that no flow reports; with no flows, all of them.
std::vector<CapabilityId> risk_missing_capabilities_in_flows(std::span<const CapabilityId> required,
                                                             FlowRefSpan flows);

// Every capability that at least one flow reports (the union of their flags).
core::CollectorCapabilities risk_capabilities_in_flows(FlowRefSpan flows);

// The flows whose own capability record has every required flag, in input order.
FlowRefs risk_filter_flows_by_capabilities(FlowRefSpan flows,
                                           std::span<const CapabilityId> required);

// The application key of a flow: its application's stable_id, or "unknown-application".
std::string_view risk_application_key(const core::NetworkFlow& flow);

// Flows by application key, each group in input order. Group order is not defined. (The rules
// use FlowPass, which forms the same groups once per pass.)
FlowGroups risk_group_by_application(std::span<const core::NetworkFlow* const> flows);

// Whether an address is an Internet destination: not private, shared, loopback,
// link-local, multicast, reserved, documentation or benchmarking space. IPv4-mapped IPv6 is
// judged as its IPv4 address; IPv6 is public only inside 2000::/3, outside the two
// documentation blocks.
bool risk_is_public_address(const IpAddress& address);

}  // namespace velk::risk
