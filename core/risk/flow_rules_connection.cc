// NET-PORT-001, NET-UPLOAD-001, NET-BEACON-001 and NET-INBOUND-001: rules about the shape of
// connections.

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/base/saturating.h"
#include "core/risk/evidence.h"
#include "core/risk/flow_rules.h"

namespace velk::risk {
namespace {

using C = core::Capability;
constexpr std::array<CapabilityId, 1> kPortRequired = {C::kNetworkMetadata};
constexpr std::array<CapabilityId, 1> kUploadRequired = {C::kExactByteCounters};
// Attribution is required here because a series has to belong to one known program.
constexpr std::array<CapabilityId, 2> kBeaconRequired = {C::kNetworkMetadata,
                                                         C::kApplicationAttribution};
constexpr std::array<CapabilityId, 1> kInboundRequired = {C::kInboundFlows};

constexpr float kPortConfidence = 0.65f;
constexpr float kUploadConfidence = 0.8f;
constexpr float kBeaconConfidence = 0.8f;
constexpr float kInboundConfidence = 0.7f;

// The port list shows at most this many ports; the count evidence keeps the full number.
constexpr size_t kListedPorts = 20;
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026

// An IPv4 address uses only the first four bytes, so the rest are cleared in the copy. Otherwise
// leftover bytes could make one address compare as two and split a series into runs too short to
// judge.
IpAddress canonical_address(const IpAddress& address) {
  IpAddress out = address;
  if (out.is_v4()) std::fill(out.bytes.begin() + 4, out.bytes.end(), uint8_t{0});
  return out;
}

// The last catalogue answer, keyed by bundle and team identifier. Kept per application group:
// a group's flows come from one program, so the catalogue is asked about once per program and
// pass rather than once per flow.
struct CatalogPortMemo {
  // False until the catalogue is first asked. The ports field cannot show this, because nullopt is
  // also the remembered answer for a program the catalogue does not know.
  bool valid = false;
  // Both views point into the strings of the flow that caused the lookup, so the memo must not
  // outlive the flows.
  std::string_view bundle_id;
  std::string_view team_id;
  std::optional<std::span<const uint16_t>> ports;
};

// True only when the program's identity is well enough established to look it up and its entry
// lists this port. Each failed condition returns false, which leaves the port to be reported. For
// a trusted program listed with 8443, a flow to 8443 is usual and one to 9000 is not.
bool port_is_usual_for_app(const core::NetworkFlow& flow, const CatalogLookup* catalog,
                           CatalogPortMemo& memo) {
  if (!flow.application) return false;
  if (!flow.capabilities.application_signature || !flow.capabilities.application_attribution)
    return false;
  if (flow.application_quality != core::EvidenceQuality::kExact) return false;
  const core::ApplicationIdentity& app = *flow.application;
  if (app.signing_status != core::SigningStatus::kTrusted) return false;
  // Both identifiers must be present before they are dereferenced for the memo key and the lookup.
  if (!app.bundle_id || !app.team_identifier) return false;
  if (catalog == nullptr) return false;
  // Asks again only when either identifier differs from the remembered pair. A nullopt answer is
  // remembered as well, so an unknown program is not looked up for each of its flows.
  if (!memo.valid || memo.bundle_id != *app.bundle_id || memo.team_id != *app.team_identifier) {
    memo = CatalogPortMemo{true, *app.bundle_id, *app.team_identifier,
                           catalog->find_app_usual_ports(*app.bundle_id, *app.team_identifier)};
  }
  if (!memo.ports) return false;
  return std::find(memo.ports->begin(), memo.ports->end(), flow.destination.port) !=
         memo.ports->end();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// NET-PORT-001

UnusualPortRule::UnusualPortRule(CatalogSource catalog) : catalog_(std::move(catalog)) {}

std::span<const CapabilityId> UnusualPortRule::required_capabilities() const {
  return kPortRequired;
}

// Keeps flows whose port is in neither list, together with those ports, then writes one finding
// per program. One such flow is enough; there is no minimum count.
std::vector<core::SecurityFinding> UnusualPortRule::evaluate_pass(const FlowPass& pass) const {
  // The catalogue is fetched once, so the whole pass is judged against the same one. With an empty
  // source or a null result the rule still runs, on the built-in ports alone.
  const CatalogLookup* catalog = catalog_ ? catalog_() : nullptr;
  const uint32_t mask = FlowPass::capability_mask(kPortRequired);
  // One memo per group, because flows of different programs may alternate and would keep replacing
  // a shared entry.
  std::vector<CatalogPortMemo> memo(pass.group_count());
  std::vector<FlowRefs> kept(pass.group_count());
  std::vector<std::vector<uint16_t>> ports(pass.group_count());
  for (uint32_t i = 0; i < pass.size(); ++i) {
    const FlowFacts& facts = pass.facts(i);
    // The finding speaks of reaching the internet: a loopback or private destination is a
    // program talking to this machine or its own network, on whatever port it likes.
    if (!pass.has_capabilities(i, mask) || !facts.outbound || !facts.public_destination) continue;
    const core::NetworkFlow& flow = pass.flow(i);
    const uint16_t port = flow.destination.port;
    // Testing the built-in ports first spares the common ones a catalogue lookup.
    if (usual_ports.contains(port)) continue;
    if (port_is_usual_for_app(flow, catalog, memo[facts.group])) continue;
    kept[facts.group].push_back(&flow);
    ports[facts.group].push_back(port);
  }
  std::vector<core::SecurityFinding> findings;
  for (size_t g = 0; g < kept.size(); ++g) {
    if (kept[g].empty()) continue;
    std::vector<uint16_t>& group_ports = ports[g];
    // std::unique drops only neighbouring repeats, so the sort has to come first. Ports 9000,
    // 8080, 9000 become 8080, 9000 with a count of 2, while the finding still relates to all three
    // flows.
    std::sort(group_ports.begin(), group_ports.end());
    group_ports.erase(std::unique(group_ports.begin(), group_ports.end()), group_ports.end());

    std::string listed;
    for (size_t k = 0; k < group_ports.size() && k < kListedPorts; ++k) {
      if (k != 0) listed.push_back(',');
      listed.append(std::to_string(group_ports[k]));
    }
    // With 25 different ports the text holds the 20 lowest and then the ellipsis, and the count
    // evidence says 25. Exactly 20 ports are listed without an ellipsis.
    if (group_ports.size() > kListedPorts) listed.append(",").append(kEllipsis);

    std::vector<core::FindingEvidence> evidence;
    evidence.push_back(finding_evidence_new("network.destination_ports", std::move(listed),
                                            core::EvidenceQuality::kExact, kSourceFlow));
    evidence.push_back(finding_evidence_new("network.destination_port_count",
                                            std::to_string(group_ports.size()),
                                            core::EvidenceQuality::kExact, kSourceFlow));
    findings.push_back(risk_build_finding(id(), core::Severity::kMedium, pass.group_key(g), kept[g],
                                          std::move(evidence), kPortConfidence));
  }
  return findings;
}

// The form for a single flow starts with an empty memo, so it asks the catalogue whenever the
// earlier checks pass. It shares those checks with the rule, which keeps the two answers the same.
bool risk_port_is_usual_for_app(const core::NetworkFlow& flow, const CatalogLookup* catalog) {
  CatalogPortMemo memo;
  return port_is_usual_for_app(flow, catalog, memo);
}

// ---------------------------------------------------------------------------------------------
// NET-UPLOAD-001

std::span<const CapabilityId> UploadRule::required_capabilities() const { return kUploadRequired; }

// The minimum applies to each flow, not to the program's sum: two flows of 3,000,000 bytes give
// nothing, while flows of 5,000,000 and 6,000,000 give one finding of 11,000,000. No application
// is required, so unattributed flows count under whatever group the pass gave them.
std::vector<core::SecurityFinding> UploadRule::evaluate_pass(const FlowPass& pass) const {
  const uint32_t mask = FlowPass::capability_mask(kUploadRequired);
  std::vector<FlowRefs> kept(pass.group_count());
  std::vector<uint64_t> total(pass.group_count(), 0);
  for (uint32_t i = 0; i < pass.size(); ++i) {
    const FlowFacts& facts = pass.facts(i);
    if (!pass.has_capabilities(i, mask) || !facts.outbound || !facts.public_destination) continue;
    const core::NetworkFlow& flow = pass.flow(i);
    if (flow.bytes_sent < min_bytes_sent) continue;
    kept[facts.group].push_back(&flow);
    // Saturating addition holds an enormous sum at the maximum instead of letting it wrap to a
    // small number.
    total[facts.group] = saturating_add(total[facts.group], flow.bytes_sent);
  }
  std::vector<core::SecurityFinding> findings;
  for (size_t g = 0; g < kept.size(); ++g) {
    if (kept[g].empty()) continue;
    std::vector<core::FindingEvidence> evidence;
    evidence.push_back(finding_evidence_new("network.bytes_sent", std::to_string(total[g]),
                                            core::EvidenceQuality::kExact, kSourceFlow));
    findings.push_back(risk_build_finding(id(), core::Severity::kHigh, pass.group_key(g), kept[g],
                                          std::move(evidence), kUploadConfidence));
  }
  return findings;
}

// ---------------------------------------------------------------------------------------------
// NET-BEACON-001

std::span<const CapabilityId> BeaconRule::required_capabilities() const { return kBeaconRequired; }

// Collects candidates per program, sorts them so that equal endpoints become neighbours, and hands
// each long enough run to judge_series. A program that calls two endpoints steadily gets two
// findings.
std::vector<core::SecurityFinding> BeaconRule::evaluate_pass(const FlowPass& pass) const {
  const uint32_t mask = FlowPass::capability_mask(kBeaconRequired);
  std::vector<std::vector<Endpoint>> candidates(pass.group_count());
  for (uint32_t i = 0; i < pass.size(); ++i) {
    const FlowFacts& facts = pass.facts(i);
    if (!pass.has_capabilities(i, mask) || !facts.has_application || !facts.outbound ||
        !facts.public_destination) {
      continue;
    }
    const core::NetworkFlow& flow = pass.flow(i);
    // The position i is kept because sorting moves the candidates; it leads judge_series back to
    // the flow.
    candidates[facts.group].push_back(Endpoint{canonical_address(flow.destination.ip_address),
                                               flow.destination.port, i, flow.first_seen_unix_ms});
  }
  // A series is one program's flows to one address and port: each group's candidates are
  // sorted by endpoint (then by position, so a series keeps input order) and cut into runs,
  // which needs no hashing of addresses.
  std::vector<core::SecurityFinding> findings;
  // One buffer serves all runs. It holds pointers into the current group, which is neither resized
  // nor reordered once it has been sorted.
  std::vector<Endpoint*> series;
  for (std::vector<Endpoint>& group : candidates) {
    // A group smaller than one series cannot contain one, so the sort is skipped.
    if (group.size() < min_flows) continue;
    std::sort(group.begin(), group.end());
    for (size_t begin = 0; begin < group.size();) {
      // Starting one past begin makes each run at least one long, so the outer loop always
      // advances. Four candidates for one endpoint followed by one for another give the runs 0 to
      // 4, which is judged, and 4 to 5, which is too short.
      size_t end = begin + 1;
      while (end < group.size() && group[end].same_endpoint(group[begin])) ++end;
      if (end - begin >= min_flows) {
        series.clear();
        for (size_t k = begin; k < end; ++k) series.push_back(&group[k]);
        if (auto finding = judge_series(pass, series)) findings.push_back(std::move(*finding));
      }
      begin = end;
    }
  }
  return findings;
}

// Measures the gaps between neighbouring starts and accepts the series when all are positive, none
// is over two minutes, and the longest exceeds the shortest by at most two seconds. Starts at 0,
// 60,000, 120,500 and 180,000 ms have gaps of 60,000, 60,500 and 59,500; their range is 1,000, so
// the finding reports "59500-60500". The series needs at least two entries, or the two starting
// limits would remain and their difference would overflow.
std::optional<core::SecurityFinding> BeaconRule::judge_series(
    const FlowPass& pass, std::vector<Endpoint*>& series) const {
  // Moves only the pointers. The endpoints stay in place, so the caller's walk over its runs is
  // not disturbed.
  std::stable_sort(series.begin(), series.end(), [](const Endpoint* a, const Endpoint* b) {
    return a->first_seen_unix_ms < b->first_seen_unix_ms;
  });
  int64_t min_interval = std::numeric_limits<int64_t>::max();
  int64_t max_interval = std::numeric_limits<int64_t>::min();
  for (size_t i = 1; i < series.size(); ++i) {
    // After the sort a gap cannot be negative, but starts at opposite ends of the int64 range
    // could still overflow a plain subtraction.
    const int64_t interval =
        saturating_sub(series[i]->first_seen_unix_ms, series[i - 1]->first_seen_unix_ms);
    min_interval = std::min(min_interval, interval);
    max_interval = std::max(max_interval, interval);
  }
  // Two starts in the same millisecond are one burst, not a rhythm. Both bounds are
  // positive past this test, so the range cannot overflow.
  if (min_interval <= 0) return std::nullopt;
  // A single longer pause rejects the whole series, however regular the other gaps are.
  if (max_interval > max_interval_ms) return std::nullopt;
  if (max_interval - min_interval > max_interval_range_ms) return std::nullopt;

  FlowRefs flows;
  flows.reserve(series.size());
  // Follows the sorted series, so the flows enter the finding in order of their start.
  for (const Endpoint* endpoint : series) flows.push_back(&pass.flow(endpoint->index));
  const IpAddress& address = series.front()->address;
  const uint16_t port = series.front()->port;
  std::vector<core::FindingEvidence> evidence;
  evidence.push_back(finding_evidence_new("network.destination", evidence_endpoint(address, port),
                                          core::EvidenceQuality::kExact, kSourceFlow));
  evidence.push_back(
      finding_evidence_new("network.interval_range_ms",
                           std::to_string(min_interval) + "-" + std::to_string(max_interval),
                           core::EvidenceQuality::kCorrelated, kSourceRiskEngine));
  // The application can be dereferenced because evaluate_pass admitted only flows that have one,
  // and the whole series comes from one program's group.
  core::SecurityFinding finding =
      risk_build_finding(id(), core::Severity::kHigh, flows.front()->application->stable_id, flows,
                         std::move(evidence), kBeaconConfidence);
  // One finding per address and port of a program.
  finding.id.append("|").append(format_ip(address)).append("|").append(std::to_string(port));
  return finding;
}

// ---------------------------------------------------------------------------------------------
// NET-INBOUND-001

std::span<const CapabilityId> InboundRule::required_capabilities() const {
  return kInboundRequired;
}

// One accepted connection from a public address is enough; neither port nor byte count matters.
// Flows without an application are kept too.
std::vector<core::SecurityFinding> InboundRule::evaluate_pass(const FlowPass& pass) const {
  const uint32_t mask = FlowPass::capability_mask(kInboundRequired);
  std::vector<FlowRefs> kept(pass.group_count());
  for (uint32_t i = 0; i < pass.size(); ++i) {
    // For an inbound flow the destination address is the remote peer's.
    const FlowFacts& facts = pass.facts(i);
    if (!pass.has_capabilities(i, mask) || facts.outbound || !facts.public_destination) continue;
    kept[facts.group].push_back(&pass.flow(i));
  }
  std::vector<core::SecurityFinding> findings;
  for (size_t g = 0; g < kept.size(); ++g) {
    if (kept[g].empty()) continue;
    std::vector<core::FindingEvidence> evidence;
    // Counts the kept flow records of the group, so two flows from the same peer count as two.
    evidence.push_back(finding_evidence_new("network.inbound_connection_count",
                                            std::to_string(kept[g].size()),
                                            core::EvidenceQuality::kExact, kSourceFlow));
    findings.push_back(risk_build_finding(id(), core::Severity::kMedium, pass.group_key(g), kept[g],
                                          std::move(evidence), kInboundConfidence));
  }
  return findings;
}

}  // namespace velk::risk
