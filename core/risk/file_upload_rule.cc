// FILE-NET-001: a program read files and then sent a sizeable amount of data to an Internet
// address, judged on the file-to-connection correlations of the pass.

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/ascii.h"
#include "core/base/saturating.h"
#include "core/risk/evidence.h"
#include "core/risk/flow_rules.h"
#include "core/risk/flow_table.h"

namespace velk::risk {
namespace {

struct Pair {
  const core::NetworkFlow* flow;
  const core::FileFlowCorrelation* correlation;
};

enum class PostRead : uint8_t { kTrue, kUnknown, kFalse };

bool reads(const core::FileFlowCorrelation& correlation) {
  return std::find(correlation.file_event_kinds.begin(), correlation.file_event_kinds.end(),
                   core::FileEventKind::kOpenedForRead) != correlation.file_event_kinds.end();
}

bool pairs_with(const core::NetworkFlow& flow) {
  return flow.direction == core::FlowDirection::kOutbound &&
         risk_is_public_address(flow.destination.ip_address) &&
         flow.bytes_sent >= kFileNetMinBytesSent && flow.capabilities.exact_byte_counters &&
         flow.capabilities.application_attribution && flow.application.has_value();
}

// Whether the upload was seen to grow after the read. True as soon as one pair shows sent
// bytes gained in an observation whose previous sighting came after the read; unknown when
// a pair lacks the times to tell; false when every flow last gained bytes before its read.
PostRead post_read_state(const std::vector<Pair>& pairs) {
  bool unknown = false;
  for (const Pair& pair : pairs) {
    const std::optional<int64_t> read_at = pair.correlation->earliest_read_unix_ms;
    if (read_at && pair.flow->bytes_sent_increased_after_unix_ms &&
        *pair.flow->bytes_sent_increased_after_unix_ms > *read_at) {
      return PostRead::kTrue;
    }
    if (!read_at || !pair.flow->bytes_sent_changed_unix_ms ||
        *pair.flow->bytes_sent_changed_unix_ms >= *read_at) {
      unknown = true;
    }
  }
  return unknown ? PostRead::kUnknown : PostRead::kFalse;
}

core::SecurityFinding build(std::string_view application_key, const std::vector<Pair>& pairs) {
  FlowRefs flows;
  flows.reserve(pairs.size());
  uint64_t total = 0;
  std::vector<std::string> read_paths;
  std::vector<std::string> destinations;
  bool any_inferred = false;
  // Starts at 1 and only ever goes down, so a correlation cannot raise it; values that are
  // not numbers are ignored. The result is brought into [0, 1] below either way.
  float confidence = 1.0f;
  for (const Pair& pair : pairs) {
    flows.push_back(pair.flow);
    total = saturating_add(total, pair.flow->bytes_sent);
    const auto& kinds = pair.correlation->file_event_kinds;
    const auto& paths = pair.correlation->paths;
    const size_t n = std::min(kinds.size(), paths.size());
    for (size_t i = 0; i < n; ++i) {
      if (kinds[i] == core::FileEventKind::kOpenedForRead) read_paths.push_back(paths[i]);
    }
    destinations.push_back(
        evidence_endpoint(pair.flow->destination.ip_address, pair.flow->destination.port));
    any_inferred = any_inferred || pair.correlation->quality == core::EvidenceQuality::kInferred;
    if (!std::isnan(pair.correlation->confidence))
      confidence = std::min(confidence, pair.correlation->confidence);
  }

  std::string read_list = evidence_list(read_paths);
  bool sensitive = false;
  for (const std::string& path : read_paths) sensitive = sensitive || risk_is_sensitive_path(path);
  const core::Severity severity = (sensitive || total >= kFileNetHighSeverityBytes)
                                      ? core::Severity::kHigh
                                      : core::Severity::kMedium;

  const PostRead state = post_read_state(pairs);
  if (state != PostRead::kTrue) confidence = std::min(confidence, kFileNetUnconfirmedConfidenceCap);
  // A correlation confidence below 0 (or -inf) would otherwise carry through; findings are
  // always stored with a finite confidence in [0, 1].
  confidence = core::stored_confidence(confidence);

  core::EvidenceQuality read_quality = core::EvidenceQuality::kInferred;
  if (state == PostRead::kTrue && !any_inferred) read_quality = core::EvidenceQuality::kCorrelated;

  std::vector<core::FindingEvidence> evidence;
  evidence.push_back(finding_evidence_new("file.read_paths", std::move(read_list), read_quality,
                                          kSourceCorrelationEngine));
  evidence.push_back(finding_evidence_new("network.bytes_sent", std::to_string(total),
                                          core::EvidenceQuality::kExact, kSourceFlow));
  evidence.push_back(finding_evidence_new("network.destinations",
                                          evidence_list(std::move(destinations)),
                                          core::EvidenceQuality::kExact, kSourceFlow));
  switch (state) {
    case PostRead::kTrue:
      evidence.push_back(finding_evidence_new("network.post_read_bytes_observed", "true",
                                              core::EvidenceQuality::kExact, kSourceFlow));
      break;
    case PostRead::kUnknown:
      evidence.push_back(finding_evidence_new("network.post_read_bytes_observed", "unknown",
                                              core::EvidenceQuality::kUnavailable, kSourceFlow));
      break;
    case PostRead::kFalse:
      evidence.push_back(finding_evidence_new("network.post_read_bytes_observed", "false",
                                              core::EvidenceQuality::kInferred, kSourceFlow));
      break;
  }
  return risk_build_finding(kFileNetRuleId, severity, application_key, flows, std::move(evidence),
                            confidence);
}

}  // namespace

std::vector<core::SecurityFinding> file_net_evaluate(
    FlowRefSpan flows, std::span<const core::FileFlowCorrelation> correlations) {
  std::vector<core::SecurityFinding> findings;
  if (flows.empty() || correlations.empty()) return findings;

  // Only the flows that correlations name are looked up: index those ids (usually far fewer
  // than the flows) and walk the flows once.
  std::unordered_map<Uuid, const core::NetworkFlow*, FlowIdHash> by_id;
  by_id.reserve(correlations.size());
  for (const core::FileFlowCorrelation& correlation : correlations)
    by_id.emplace(correlation.flow_id, nullptr);
  for (const core::NetworkFlow* flow : flows) {
    const auto it = by_id.find(flow->id);
    if (it != by_id.end() && it->second == nullptr) it->second = flow;
  }

  std::unordered_map<std::string_view, std::vector<Pair>> groups;
  for (const core::FileFlowCorrelation& correlation : correlations) {
    const core::NetworkFlow* flow = by_id.at(correlation.flow_id);
    if (flow == nullptr || !reads(correlation) || !pairs_with(*flow)) continue;
    groups[flow->application->stable_id].push_back(Pair{flow, &correlation});
  }
  findings.reserve(groups.size());
  for (const auto& [key, pairs] : groups) findings.push_back(build(key, pairs));
  return findings;
}

bool risk_is_sensitive_path(std::string_view path) {
  const std::string folded = ascii_lowered(path);
  const std::string_view p = folded;
  for (std::string_view part : {"/documents/", "/desktop/", "/.ssh/", "/keychains/"}) {
    if (p.find(part) != std::string_view::npos) return true;
  }
  for (std::string_view suffix :
       {".pem", ".key", ".p12", ".env", ".sqlite", ".db", ".zip", ".7z"}) {
    if (p.ends_with(suffix)) return true;
  }
  return false;
}

}  // namespace velk::risk
