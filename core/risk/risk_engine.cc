/*
 * Runs the flow rules over a batch of flows and collects their findings together with the rules
 * that could not run. The engine holds a fixed list of rules; evaluation gathers the capabilities
 * the flows carry, skips rules that lack one or are unavailable, and hands the rest one shared
 * FlowPass of facts worked out once. FILE-NET-001 stands outside that list and is handled
 * separately after it. The remaining functions are helpers for filtering and grouping flows,
 * judging addresses and building findings. Flows are passed around as pointers, so the caller's
 * flows must stay in place throughout.
 */
#include "core/risk/risk_engine.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "core/risk/app_registry.h"
#include "core/risk/flow_rules.h"

namespace velk::risk {
namespace {

// Kept here because this rule is not an entry of engine.rules. Evaluation and the listing of
// skipped rules both read it, so they agree on what the rule needs.
constexpr std::array<CapabilityId, 3> kFileNetRequired = {core::Capability::kFileEvents,
                                                          core::Capability::kApplicationAttribution,
                                                          core::Capability::kExactByteCounters};

void append_findings(std::vector<core::SecurityFinding>& target,
                     std::vector<core::SecurityFinding>&& batch) {
  target.insert(target.end(), std::make_move_iterator(batch.begin()),
                std::make_move_iterator(batch.end()));
}

// An empty requirement list gives true, so filtering without requirements keeps every flow.
bool has_all(const core::CollectorCapabilities& record, std::span<const CapabilityId> required) {
  for (CapabilityId c : required) {
    if (!record[c]) return false;
  }
  return true;
}

// Three octets are enough because no range listed here is narrower than a /24. Whatever matches no
// line counts as public.
bool public_ipv4(uint8_t a, uint8_t b, uint8_t c) {
  if (a == 0 || a >= 224) return false;  // this network; multicast, reserved, broadcast
  if (a == 10 || a == 127) return false;
  // The mask keeps the top two bits of the second octet: 127 gives 64 and is inside the range, 128
  // gives 128 and is outside.
  if (a == 100 && (b & 0xc0) == 64) return false;  // 100.64.0.0/10
  if (a == 169 && b == 254) return false;
  if (a == 172 && (b & 0xf0) == 16) return false;  // 172.16.0.0/12
  if (a == 192 && b == 168) return false;
  if (a == 192 && b == 0 && (c == 0 || c == 2)) return false;
  if (a == 198 && (b & 0xfe) == 18) return false;  // 198.18.0.0/15
  if (a == 198 && b == 51 && c == 100) return false;
  if (a == 203 && b == 0 && c == 113) return false;
  return true;
}

}  // namespace

// Stores addresses of the caller's flows, not copies. The references dangle if that storage moves
// or is freed.
FlowRefs risk_flow_refs(std::span<const core::NetworkFlow> flows) {
  FlowRefs refs;
  refs.reserve(flows.size());
  for (const core::NetworkFlow& flow : flows) refs.push_back(&flow);
  return refs;
}

// Works out per flow what several rules ask for, so they need not repeat it. Groups are numbered
// in order of first appearance: flows of applications a, b, a get groups 0, 1, 0. The map keys are
// views into the flows.
FlowPass::FlowPass(FlowRefSpan flows) : flows_(flows) {
  facts_.resize(flows.size());
  std::unordered_map<std::string_view, uint32_t> group_of;
  for (size_t i = 0; i < flows.size(); ++i) {
    const core::NetworkFlow& flow = *flows[i];
    FlowFacts& facts = facts_[i];
    for (size_t c = 0; c < core::kCapabilityCount; ++c) {
      // Bit c stands for the capability with index c, the same layout as capability_mask, so the
      // two can be compared directly. It relies on there being no more than 32 capabilities.
      if (flow.capabilities[static_cast<CapabilityId>(c)]) facts.capabilities |= uint32_t{1} << c;
    }
    facts.has_application = flow.application.has_value();
    facts.outbound = flow.direction == core::FlowDirection::kOutbound;
    facts.public_destination = risk_is_public_address(flow.destination.ip_address);
    // The number offered is the next free one. A key already in the map ignores it and keeps its
    // own, so numbers stay dense and match positions in group_keys_.
    const auto [it, added] =
        group_of.try_emplace(risk_application_key(flow), static_cast<uint32_t>(group_keys_.size()));
    if (added) group_keys_.push_back(it->first);
    facts.group = it->second;
  }
}

uint32_t FlowPass::capability_mask(std::span<const CapabilityId> required) {
  uint32_t mask = 0;
  for (CapabilityId c : required) mask |= uint32_t{1} << static_cast<uint8_t>(c);
  return mask;
}

FlowRuleEngine risk_flow_engine_new() {
  return risk_flow_engine_new(CatalogSource(catalog_unavailable));
}

// The order of the rules is visible outside: it sets the order of the ids and of skipped rules,
// and breaks ties between findings, because sorting is stable. All nine rules are added whatever
// the catalog.
FlowRuleEngine risk_flow_engine_new(CatalogSource catalog) {
  if (!catalog) catalog = catalog_unavailable;
  FlowRuleEngine engine;
  engine.rules.reserve(9);
  engine.rules.push_back(std::make_unique<AppSignRule>());
  engine.rules.push_back(std::make_unique<AppPathRule>());
  engine.rules.push_back(std::make_unique<UnusualPortRule>(catalog));
  engine.rules.push_back(std::make_unique<UploadRule>());
  engine.rules.push_back(std::make_unique<BeaconRule>());
  engine.rules.push_back(std::make_unique<InboundRule>());
  engine.rules.push_back(new_destination_country_rule());
  engine.rules.push_back(new_destination_asn_rule());
  // Last use of the catalog, so it can be moved. UnusualPortRule above must take its copy before
  // this.
  engine.rules.push_back(std::make_unique<ServiceCategoryRule>(std::move(catalog)));
  return engine;
}

std::vector<std::string_view> risk_flow_rule_ids(const FlowRuleEngine& engine) {
  std::vector<std::string_view> ids;
  ids.reserve(engine.rules.size() + 1);
  for (const auto& rule : engine.rules) ids.push_back(rule->id());
  ids.push_back(kFileNetRuleId);
  return ids;
}

// A rule with nothing missing may still meet flows that lack a capability, since the check uses
// the union over all flows: one flow may supply the first flag and another the second.
RuleEvaluation risk_evaluate_flows(const FlowRuleEngine& engine, FlowRefSpan flows,
                                   std::span<const core::FileFlowCorrelation> correlations,
                                   const core::CollectorCapabilities& capabilities) {
  RuleEvaluation result;
  std::optional<FlowPass> pass;  // worked out when the first rule runs
  // A rule lacks a capability when no flow carries it; one walk gathers what the flows
  // carry, so a capability that no flow has does not cost one walk per rule.
  const core::CollectorCapabilities carried = risk_capabilities_in_flows(flows);
  for (const auto& rule : engine.rules) {
    std::vector<CapabilityId> missing =
        risk_missing_capabilities(rule->required_capabilities(), carried);
    if (missing.empty() && rule->is_available()) {
      // Built for the first rule that runs and reused by the later ones. When every rule is
      // skipped, the pass is never built.
      if (!pass) pass.emplace(flows);
      append_findings(result.findings, rule->evaluate_pass(*pass));
    } else {
      // An empty list of missing capabilities here means the rule had all it needs but was not
      // available.
      result.skipped_rules.push_back(SkippedRule{std::string(rule->id()), std::move(missing)});
    }
  }
  risk_sort_findings(result.findings);

  // FILE-NET-001 is judged against the engine's record: file events come from a different
  // collector than the flows, so no flow would ever carry that flag.
  std::vector<CapabilityId> missing = risk_missing_capabilities(kFileNetRequired, capabilities);
  if (!missing.empty()) {
    result.skipped_rules.push_back(SkippedRule{std::string(kFileNetRuleId), std::move(missing)});
  } else {
    append_findings(result.findings, file_net_evaluate(flows, correlations));
  }
  // Brings the FILE-NET-001 findings into the common order. On equal severity and time they follow
  // those of the other rules, since they were appended later.
  risk_sort_findings(result.findings);
  return result;
}

// Answers from a capability record, without flows. Evaluation judges the listed rules by what the
// flows carry, so its skipped rules can differ from these when flows lack something the record
// has.
std::vector<SkippedRule> risk_skipped_flow_rules(const FlowRuleEngine& engine,
                                                 const core::CollectorCapabilities& capabilities) {
  std::vector<SkippedRule> skipped;
  for (const auto& rule : engine.rules) {
    std::vector<CapabilityId> missing =
        risk_missing_capabilities(rule->required_capabilities(), capabilities);
    if (!missing.empty() || !rule->is_available()) {
      skipped.push_back(SkippedRule{std::string(rule->id()), std::move(missing)});
    }
  }
  std::vector<CapabilityId> missing = risk_missing_capabilities(kFileNetRequired, capabilities);
  if (!missing.empty())
    skipped.push_back(SkippedRule{std::string(kFileNetRuleId), std::move(missing)});
  return skipped;
}

// Findings are sorted again after the merge, with those of target first on ties. Skipped rules are
// simply joined, so a rule skipped in both appears twice.
void risk_append_rule_output(RuleEvaluation& target, RuleEvaluation batch) {
  append_findings(target.findings, std::move(batch.findings));
  target.skipped_rules.insert(target.skipped_rules.end(),
                              std::make_move_iterator(batch.skipped_rules.begin()),
                              std::make_move_iterator(batch.skipped_rules.end()));
  risk_sort_findings(target.findings);
}

// Higher severity comes first, then the later time: at equal severity, 200 goes before 100. Full
// ties keep the order in which they were appended.
void risk_sort_findings(std::vector<core::SecurityFinding>& findings) {
  std::stable_sort(findings.begin(), findings.end(),
                   [](const core::SecurityFinding& a, const core::SecurityFinding& b) {
                     if (a.severity != b.severity) return a.severity > b.severity;
                     return a.detected_at_unix_ms > b.detected_at_unix_ms;
                   });
}

// The id is the rule id, a bar and the application key, so the same rule and application give the
// same id on every run. The finding's time is the newest last_seen of its flows.
core::SecurityFinding risk_build_finding(std::string_view rule_id, core::Severity severity,
                                         std::string_view application_key,
                                         std::span<const core::NetworkFlow* const> flows,
                                         std::vector<core::FindingEvidence> evidence,
                                         float confidence) {
  core::SecurityFinding finding;
  finding.detected_at_unix_ms = 0;
  if (!flows.empty()) {
    // Starting from the lowest value lets the first flow set the time whatever it is. Without
    // flows this block is skipped and the time stays 0.
    int64_t newest = std::numeric_limits<int64_t>::min();
    for (const core::NetworkFlow* flow : flows) newest = std::max(newest, flow->last_seen_unix_ms);
    finding.detected_at_unix_ms = newest;
  }
  finding.id.reserve(rule_id.size() + 1 + application_key.size());
  finding.id.append(rule_id).push_back('|');
  finding.id.append(application_key);
  finding.rule_id = std::string(rule_id);
  finding.severity = severity;
  finding.title_key = finding_title_key(rule_id);
  finding.summary_key = finding_summary_key(rule_id);
  finding.remediation_key = finding_remediation_key(rule_id);
  finding.application_id = std::string(application_key);

  // Newest first, ties by id descending; only the first 50 are kept, so a partial sort keeps
  // a group of many thousand flows cheap.
  FlowRefs order(flows.begin(), flows.end());
  // Never more than the number of flows, so the sort bound stays inside the vector. With 120
  // flows, 50 ids are kept while related_flow_count still says 120.
  const size_t keep = std::min(order.size(), core::kMaxRelatedFlowIds);
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(keep), order.end(),
                    [](const core::NetworkFlow* a, const core::NetworkFlow* b) {
                      if (a->last_seen_unix_ms != b->last_seen_unix_ms) {
                        return a->last_seen_unix_ms > b->last_seen_unix_ms;
                      }
                      // partial_sort is not stable. Without this tie-break, the ids kept among
                      // flows of equal time could depend on the input order.
                      return a->id.bytes > b->id.bytes;
                    });
  finding.related_flow_ids.reserve(keep);
  for (size_t i = 0; i < keep; ++i) finding.related_flow_ids.push_back(order[i]->id);
  finding.related_flow_count = flows.size();
  finding.evidence = std::move(evidence);
  finding.confidence = core::stored_confidence(confidence);
  return finding;
}

std::vector<CapabilityId> risk_missing_capabilities(
    std::span<const CapabilityId> required, const core::CollectorCapabilities& capabilities) {
  std::vector<CapabilityId> missing;
  for (CapabilityId c : required) {
    if (!capabilities[c]) missing.push_back(c);
  }
  return missing;
}

// A flag counts as present if at least one flow carries it, and different flows may supply
// different flags. Without flows, everything required is missing.
std::vector<CapabilityId> risk_missing_capabilities_in_flows(std::span<const CapabilityId> required,
                                                             FlowRefSpan flows) {
  // Stops as soon as every required flag has been seen; usually that is the first flow.
  std::vector<bool> seen(required.size(), false);
  size_t outstanding = required.size();
  for (const core::NetworkFlow* flow : flows) {
    if (outstanding == 0) break;
    for (size_t i = 0; i < required.size(); ++i) {
      // Each requirement may lower the counter only once. Counting it again for a later flow would
      // end the walk while other flags were still unseen.
      if (!seen[i] && flow->capabilities[required[i]]) {
        seen[i] = true;
        --outstanding;
      }
    }
  }
  std::vector<CapabilityId> missing;
  for (size_t i = 0; i < required.size(); ++i) {
    if (!seen[i]) missing.push_back(required[i]);
  }
  return missing;
}

core::CollectorCapabilities risk_capabilities_in_flows(FlowRefSpan flows) {
  core::CollectorCapabilities carried;
  // Stops once every flag has been seen, looking every 64 flows.
  size_t walked = 0;
  for (const core::NetworkFlow* flow : flows) {
    carried.merge(flow->capabilities);
    // Checking late costs only some extra merges, never a wrong result, because a record with all
    // flags set cannot gain more.
    if (++walked % 64 == 0 && carried.all_set()) break;
  }
  return carried;
}

// Here a single flow must carry all the required flags itself, unlike the union checks above. The
// kept flows stay in input order.
FlowRefs risk_filter_flows_by_capabilities(FlowRefSpan flows,
                                           std::span<const CapabilityId> required) {
  FlowRefs kept;
  kept.reserve(flows.size());
  for (const core::NetworkFlow* flow : flows) {
    if (has_all(flow->capabilities, required)) kept.push_back(flow);
  }
  return kept;
}

// The view points into the flow and must not outlive it. An application with an empty stable_id
// yields the empty key, not the unknown one.
std::string_view risk_application_key(const core::NetworkFlow& flow) {
  return flow.application ? std::string_view(flow.application->stable_id) : kUnknownApplicationKey;
}

// Flows keep their input order within a group, and those without an application share the unknown
// key. The keys are views into the flows.
FlowGroups risk_group_by_application(std::span<const core::NetworkFlow* const> flows) {
  FlowGroups groups;
  for (const core::NetworkFlow* flow : flows) groups[risk_application_key(*flow)].push_back(flow);
  return groups;
}

bool risk_is_public_address(const IpAddress& address) {
  const auto& b = address.bytes;
  if (address.is_v4()) return public_ipv4(b[0], b[1], b[2]);
  if (address.is_v4_mapped()) return public_ipv4(b[12], b[13], b[14]);
  if ((b[0] & 0xe0) != 0x20) return false;  // outside 2000::/3
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8) return false;  // 2001:db8::/32
  if (b[0] == 0x3f && b[1] == 0xff && (b[2] & 0xf0) == 0) return false;            // 3fff::/20
  return true;
}

}  // namespace velk::risk
