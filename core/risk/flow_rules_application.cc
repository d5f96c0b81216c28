// APP-SIGN-001 and APP-PATH-001: rules about the program behind a connection rather than the
// connection itself.

#include <array>
#include <string>
#include <vector>

#include "core/base/ascii.h"
#include "core/risk/evidence.h"
#include "core/risk/flow_rules.h"

namespace velk::risk {
namespace {

using C = core::Capability;
// These arrays have static storage, so the spans that required_capabilities() returns stay valid
// after the call.
constexpr std::array<CapabilityId, 2> kAppSignRequired = {C::kApplicationAttribution,
                                                          C::kApplicationSignature};
constexpr std::array<CapabilityId, 2> kAppPathRequired = {C::kApplicationAttribution,
                                                          C::kExecutablePath};

constexpr float kAppSignConfidence = 0.95f;
constexpr float kAppPathConfidence = 0.85f;

}  // namespace

std::span<const CapabilityId> AppSignRule::required_capabilities() const {
  return kAppSignRequired;
}

// Sorts the flows into per-program lists first and builds findings afterwards, because one invalid
// signature changes the verdict for the whole group. An unsigned and an invalid flow of one
// program give a single critical finding that names both; trusted and unknown flows are not named.
std::vector<core::SecurityFinding> AppSignRule::evaluate_pass(const FlowPass& pass) const {
  const uint32_t mask = FlowPass::capability_mask(kAppSignRequired);
  std::vector<FlowRefs> kept(pass.group_count());
  std::vector<bool> invalid(pass.group_count(), false);
  for (uint32_t i = 0; i < pass.size(); ++i) {
    const FlowFacts& facts = pass.facts(i);
    // The application test must precede the dereference of flow.application below.
    if (!pass.has_capabilities(i, mask) || !facts.has_application) continue;
    const core::NetworkFlow& flow = pass.flow(i);
    const core::SigningStatus status = flow.application->signing_status;
    if (status == core::SigningStatus::kUnsigned || status == core::SigningStatus::kInvalid) {
      kept[facts.group].push_back(&flow);
      if (status == core::SigningStatus::kInvalid) invalid[facts.group] = true;
    }
  }
  std::vector<core::SecurityFinding> findings;
  for (size_t g = 0; g < kept.size(); ++g) {
    // A group without kept flows has nothing to report, so no finding is built from an empty list.
    if (kept[g].empty()) continue;
    std::vector<core::FindingEvidence> evidence;
    evidence.push_back(finding_evidence_new("application.signing_status",
                                            invalid[g] ? "invalid" : "unsigned",
                                            core::EvidenceQuality::kExact, kSourceCollector));
    findings.push_back(
        risk_build_finding(id(), invalid[g] ? core::Severity::kCritical : core::Severity::kHigh,
                           pass.group_key(g), kept[g], std::move(evidence), kAppSignConfidence));
  }
  return findings;
}

std::span<const CapabilityId> AppPathRule::required_capabilities() const {
  return kAppPathRequired;
}

// Judges each flow's path under that flow's own platform. The kept flows and their paths grow side
// by side, one path per flow, and repeats are left to evidence_list when the finding is built.
std::vector<core::SecurityFinding> AppPathRule::evaluate_pass(const FlowPass& pass) const {
  const uint32_t mask = FlowPass::capability_mask(kAppPathRequired);
  std::vector<FlowRefs> kept(pass.group_count());
  std::vector<std::vector<std::string_view>> paths(pass.group_count());
  // A program's flows carry the same path again and again; each group remembers its last
  // answer, so the path test runs about once per program and pass.
  struct Memo {
    // A view into the flow's own string, which is enough because the memo ends with this call.
    std::string_view path;
    core::Platform platform = core::Platform::kMacos;
    bool temporary = false;
    bool set = false;
  };
  std::vector<Memo> memo(pass.group_count());
  for (uint32_t i = 0; i < pass.size(); ++i) {
    const FlowFacts& facts = pass.facts(i);
    if (!pass.has_capabilities(i, mask) || !facts.has_application) continue;
    const core::NetworkFlow& flow = pass.flow(i);
    if (!flow.application->executable_path) continue;
    const std::string_view path = *flow.application->executable_path;
    Memo& last = memo[facts.group];
    // The platform belongs to the key because the same text can get different answers: a backslash
    // path to the Temp folder counts on Windows only. The set flag keeps a fresh memo from passing
    // as an answer for an empty path. A program that alternates between two paths is only tested
    // more often, with the same result.
    if (!last.set || last.path != path || last.platform != flow.platform) {
      last = Memo{path, flow.platform, risk_is_temporary_path(path, flow.platform), true};
    }
    if (!last.temporary) continue;
    kept[facts.group].push_back(&flow);
    paths[facts.group].push_back(path);
  }
  std::vector<core::SecurityFinding> findings;
  for (size_t g = 0; g < kept.size(); ++g) {
    if (kept[g].empty()) continue;
    std::vector<core::FindingEvidence> evidence;
    evidence.push_back(finding_evidence_new(
        "application.executable_path",
        evidence_list(std::vector<std::string>(paths[g].begin(), paths[g].end())),
        core::EvidenceQuality::kExact, kSourceCollector));
    findings.push_back(risk_build_finding(id(), core::Severity::kHigh, pass.group_key(g), kept[g],
                                          std::move(evidence), kAppPathConfidence));
  }
  return findings;
}

// The needles end in a slash, so a folder matches only when something lies below it:
// "/Users/a/downloads" is not temporary, "/Users/a/Downloads/tool" is.
bool risk_is_temporary_path(std::string_view path, core::Platform platform) {
  // Compares in place, folding as it goes, so the check allocates nothing: it runs for every
  // flow of every pass.
  const bool windows = platform == core::Platform::kWindows;
  // Only the path is folded. A needle must therefore be written in lower case with forward
  // slashes, or it can never match.
  const auto fold = [windows](char c) {
    c = ascii_lower(c);
    return (windows && c == '\\') ? '/' : c;
  };
  const auto matches_at = [&](size_t at, std::string_view needle) {
    // Keeps each index below within the path; a needle longer than the rest of the path simply
    // fails.
    if (at + needle.size() > path.size()) return false;
    for (size_t k = 0; k < needle.size(); ++k) {
      if (fold(path[at + k]) != needle[k]) return false;
    }
    return true;
  };
  const auto contains_folded = [&](std::string_view needle) {
    // The bound is an addition because path.size() - needle.size() would wrap for a short path.
    for (size_t at = 0; at + needle.size() <= path.size(); ++at) {
      if (matches_at(at, needle)) return true;
    }
    return false;
  };
  // The colon ties the last needle to the root of a drive: "C:\Windows\Temp\x.exe" folds to
  // "c:/windows/temp/x.exe" and matches.
  if (windows) {
    return contains_folded("/downloads/") || contains_folded("/appdata/local/temp/") ||
           contains_folded(":/windows/temp/");
  }
  // Both tmp folders are tested only at the start, so "/opt/tmp/x" does not count. The var/folders
  // needle may sit anywhere, which also covers the "/private/var/folders/" spelling.
  return contains_folded("/downloads/") || matches_at(0, "/private/tmp/") ||
         matches_at(0, "/tmp/") || contains_folded("/var/folders/");
}

}  // namespace velk::risk
