// NET-COUNTRY-001, NET-ASN-001 and NET-SERVICE-001: rules about where a program connects to.

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/base/saturating.h"
#include "core/risk/evidence.h"
#include "core/risk/flow_rules.h"

namespace velk::risk {
namespace {

using C = core::Capability;
// Serves both as the answer of required_capabilities and as the mask tested on each flow, so the
// two cannot drift apart.
constexpr std::array<CapabilityId, 3> kNewDestinationRequired = {
    C::kNetworkMetadata, C::kApplicationAttribution, C::kDestinationEnrichment};
// Asks for domain attribution in place of destination enrichment, because the service rule works
// from host names and not from country or network number.
constexpr std::array<CapabilityId, 3> kServiceRequired = {
    C::kNetworkMetadata, C::kApplicationAttribution, C::kDomainAttribution};
constexpr float kServiceConfidence = 0.65f;

// One flow that has the attribute under test. The flow pointer refers into the pass, so a record
// must not outlive evaluate_pass.
struct DestinationRecord {
  std::string attribute;
  const core::NetworkFlow* flow;
  int64_t first_seen_unix_ms;  // copied so the sort reads the flows only on ties
};

// The "network.destinations" value of a finding's flows. Distinct endpoints are found by value
// first: a finding may rest on thousands of flows to a few addresses, and only those few are
// written out.
std::string destinations_of(const FlowRefs& flows) {
  std::vector<std::pair<IpAddress, uint16_t>> endpoints;
  endpoints.reserve(flows.size());
  for (const core::NetworkFlow* flow : flows) {
    IpAddress address = flow->destination.ip_address;
    // An IPv4 address uses only the first four bytes. The rest is zeroed on this copy because the
    // comparison below may look at all bytes, and leftovers would make one address appear twice.
    if (address.is_v4()) std::fill(address.bytes.begin() + 4, address.bytes.end(), uint8_t{0});
    endpoints.emplace_back(address, flow->destination.port);
  }
  std::sort(endpoints.begin(), endpoints.end());
  // unique removes only neighbouring duplicates, so it depends on the sort just before it.
  endpoints.erase(std::unique(endpoints.begin(), endpoints.end()), endpoints.end());
  std::vector<std::string> texts;
  texts.reserve(endpoints.size());
  for (const auto& [address, port] : endpoints) texts.push_back(evidence_endpoint(address, port));
  return evidence_list(std::move(texts));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// NET-COUNTRY-001 and NET-ASN-001

std::optional<std::string> destination_country_attribute(const core::NetworkFlow& flow) {
  return flow.destination.country_code;
}

std::optional<std::string> destination_asn_attribute(const core::NetworkFlow& flow) {
  // A missing number stays empty so that the rule skips the flow; 64500, for instance, becomes
  // AS64500.
  if (!flow.destination.autonomous_system_number) return std::nullopt;
  return "AS" + std::to_string(*flow.destination.autonomous_system_number);
}

// The history must span 20 earlier records and 3,600,000 ms, which is one hour. The network rule
// below uses the same baseline with a lower confidence.
std::unique_ptr<NewDestinationRule> new_destination_country_rule() {
  return std::make_unique<NewDestinationRule>("NET-COUNTRY-001",
                                              "network.new_destination_countries",
                                              destination_country_attribute, 20, 3'600'000, 0.5f);
}

std::unique_ptr<NewDestinationRule> new_destination_asn_rule() {
  return std::make_unique<NewDestinationRule>("NET-ASN-001", "network.new_destination_asns",
                                              destination_asn_attribute, 20, 3'600'000, 0.4f);
}

NewDestinationRule::NewDestinationRule(std::string_view rule_id, std::string_view evidence_key,
                                       Attribute attribute, uint64_t baseline_flow_count,
                                       int64_t baseline_window_ms, float confidence)
    : rule_id(rule_id),
      evidence_key(evidence_key),
      attribute(attribute),
      baseline_flow_count(baseline_flow_count),
      baseline_window_ms(baseline_window_ms),
      confidence(confidence) {}

std::span<const CapabilityId> NewDestinationRule::required_capabilities() const {
  return kNewDestinationRequired;
}

// Collects records per program, walks them in time order and reports attributes that first appear
// after the baseline has settled. A program gets at most one finding, which covers all its new
// attributes.
std::vector<core::SecurityFinding> NewDestinationRule::evaluate_pass(const FlowPass& pass) const {
  const uint32_t mask = FlowPass::capability_mask(kNewDestinationRequired);
  std::vector<std::vector<DestinationRecord>> groups(pass.group_count());
  for (uint32_t i = 0; i < pass.size(); ++i) {
    const FlowFacts& facts = pass.facts(i);
    // Newness is judged against a program's own history, so flows that cannot be tied to a program
    // are dropped.
    if (!pass.has_capabilities(i, mask) || !facts.has_application) continue;
    if (!facts.outbound || !facts.public_destination) continue;
    const core::NetworkFlow& flow = pass.flow(i);
    std::optional<std::string> value = attribute(flow);
    // Flows without the attribute are dropped before the baseline is counted, so they do not help
    // to reach the required number of earlier records.
    if (!value) continue;
    groups[facts.group].push_back(
        DestinationRecord{std::move(*value), &flow, flow.first_seen_unix_ms});
  }

  std::vector<core::SecurityFinding> findings;
  std::vector<uint32_t> order;
  // Holds views into the records' texts, so it is cleared for each group and the records must stay
  // unmoved while it is in use.
  std::unordered_set<std::string_view> seen;
  for (size_t g = 0; g < groups.size(); ++g) {
    const std::vector<DestinationRecord>& records = groups[g];
    if (records.empty()) continue;
    // Sorted through an index so the attribute texts stay where they are.
    order.resize(records.size());
    for (uint32_t k = 0; k < order.size(); ++k) order[k] = k;
    // Ids break ties between equal times, so the outcome does not depend on the order in which the
    // flows arrived.
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      const DestinationRecord& x = records[a];
      const DestinationRecord& y = records[b];
      if (x.first_seen_unix_ms != y.first_seen_unix_ms)
        return x.first_seen_unix_ms < y.first_seen_unix_ms;
      return x.flow->id.bytes < y.flow->id.bytes;
    });

    // The history is settled once enough earlier destinations and enough time lie behind a
    // record; only then does an attribute never seen before count as new.
    const int64_t t0 = records[order.front()].first_seen_unix_ms;
    seen.clear();
    // An ordered set, so a new attribute is held once and the list made from it is sorted.
    std::set<std::string_view> fresh;
    std::optional<size_t> first_new;
    for (size_t i = 0; i < order.size(); ++i) {
      const DestinationRecord& record = records[order[i]];
      // Here i is the number of records before this one, so with a baseline of 20 the 21st record
      // is the first that can qualify. Both conditions must hold: a 21st record 3,599,999 ms after
      // the first is still history, one at 3,600,000 ms is not. The saturating subtraction keeps
      // extreme timestamps from overflowing.
      const bool established = i >= baseline_flow_count &&
                               saturating_sub(record.first_seen_unix_ms, t0) >= baseline_window_ms;
      if (established && !seen.contains(record.attribute)) {
        fresh.insert(record.attribute);
        if (!first_new) first_new = i;
      }
      // Must follow the check above, or no attribute would ever be new. It also runs during the
      // baseline, so attributes met then are known and are not reported later.
      seen.insert(record.attribute);
    }
    // fresh and first_new are filled together, so past this line first_new has a value and can be
    // dereferenced.
    if (fresh.empty()) continue;

    FlowRefs reported;
    // A second walk picks up later flows to a new attribute too, not just its first. None can
    // precede the baseline, since the attribute would then have been known.
    for (uint32_t k : order) {
      if (fresh.contains(records[k].attribute)) reported.push_back(records[k].flow);
    }
    std::vector<std::string> attributes(fresh.begin(), fresh.end());

    std::vector<core::FindingEvidence> evidence;
    evidence.push_back(finding_evidence_new(evidence_key, evidence_list(std::move(attributes)),
                                            core::EvidenceQuality::kInferred,
                                            kSourceDestinationEnrichment));
    evidence.push_back(finding_evidence_new("network.destinations", destinations_of(reported),
                                            core::EvidenceQuality::kExact, kSourceFlow));
    // The index of the first new record equals the number of records before it, so 25 means that
    // 25 earlier flows formed the history.
    evidence.push_back(finding_evidence_new("baseline.prior_enriched_flow_count",
                                            std::to_string(*first_new),
                                            core::EvidenceQuality::kExact, kSourceRiskEngine));
    findings.push_back(risk_build_finding(rule_id, core::Severity::kLow, pass.group_key(g),
                                          reported, std::move(evidence), confidence));
  }
  return findings;
}

// ---------------------------------------------------------------------------------------------
// NET-SERVICE-001

ServiceCategoryRule::ServiceCategoryRule(CatalogSource catalog) : catalog_(std::move(catalog)) {}

std::span<const CapabilityId> ServiceCategoryRule::required_capabilities() const {
  return kServiceRequired;
}

// Needs both a source and a catalogue behind it. The source is asked on each call, so the answer
// can change while the rule exists.
bool ServiceCategoryRule::is_available() const { return catalog_ && catalog_() != nullptr; }

std::vector<core::SecurityFinding> ServiceCategoryRule::evaluate_pass(const FlowPass& pass) const {
  // Fetched once so that the whole pass uses one catalogue, and tested again here rather than
  // relying on an earlier is_available call.
  const CatalogLookup* catalog = catalog_ ? catalog_() : nullptr;
  if (catalog == nullptr) return {};
  const uint32_t mask = FlowPass::capability_mask(kServiceRequired);
  // One catalogue lookup per distinct host name of the pass; a busy machine talks to the same
  // few hundred names over and over.
  std::unordered_map<std::string_view, std::optional<std::string_view>> reported_category;
  const auto category_of = [&](std::string_view host) {
    // A new entry starts out empty and stays so when the host has no category or one that is not
    // reported, so those answers are remembered too. The keys are views of host names inside the
    // flows, which must stay in place during the pass.
    const auto [it, added] = reported_category.try_emplace(host);
    if (added) {
      const std::optional<std::string_view> category = catalog->domain_category(host);
      if (category && std::find(kReportedCategories.begin(), kReportedCategories.end(),
                                *category) != kReportedCategories.end()) {
        it->second = category;
      }
    }
    return it->second;
  };
  // Both vectors are indexed by group and filled together, so a group with kept flows also has
  // categories.
  std::vector<FlowRefs> kept(pass.group_count());
  std::vector<std::vector<std::string>> categories(pass.group_count());
  for (uint32_t i = 0; i < pass.size(); ++i) {
    const FlowFacts& facts = pass.facts(i);
    // Unlike the new-destination rule, this one tests neither for a program nor for a public
    // address; the host name's category decides.
    if (!pass.has_capabilities(i, mask) || !facts.outbound) continue;
    const core::NetworkFlow& flow = pass.flow(i);
    // A host name only inferred for the connection is too weak to name a service.
    if (flow.hostname_quality != core::EvidenceQuality::kExact &&
        flow.hostname_quality != core::EvidenceQuality::kCorrelated) {
      continue;
    }
    if (!flow.destination.hostname) continue;
    const std::optional<std::string_view> category = category_of(*flow.destination.hostname);
    if (!category) continue;
    kept[facts.group].push_back(&flow);
    // Adds one entry per kept flow, so a category recurs in the list when several flows share it.
    categories[facts.group].emplace_back(*category);
  }
  std::vector<core::SecurityFinding> findings;
  for (size_t g = 0; g < kept.size(); ++g) {
    // Groups in which no flow qualified must not produce a finding with empty evidence.
    if (kept[g].empty()) continue;
    std::vector<core::FindingEvidence> evidence;
    // The category texts are moved out, which works because each group is visited once. The
    // quality is correlated even when a host name was exact, since the loop also admits correlated
    // ones.
    evidence.push_back(finding_evidence_new("network.service_categories",
                                            evidence_list(std::move(categories[g])),
                                            core::EvidenceQuality::kCorrelated, kSourceFlow));
    findings.push_back(risk_build_finding(id(), core::Severity::kLow, pass.group_key(g), kept[g],
                                          std::move(evidence), kServiceConfidence));
  }
  return findings;
}

}  // namespace velk::risk
