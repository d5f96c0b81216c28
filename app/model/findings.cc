/*
 * Puts the core's findings, detection rules, blocks and approvals into displayable text, stored
 * forms and hashes. A finding keeps raw values; the `finding...` functions word them on each call
 * through `localize` and the evidence label functions, so nothing has to be rebuilt when the
 * language changes. Risk levels go to and from text through one list and one switch, which the
 * alert setting relies on as well. The hashes are built from the raw fields and so don't depend on
 * the language.
 */
#include "app/model/findings.h"

#include <array>

#include "app/model/evidence_labels.h"
#include "app/model/localization.h"
#include "app/model/network_flow.h"  // hashValue(Date)

namespace velk::app {
namespace {

// Lowest first. Parsing walks this list, so a new level must be added here as well as in
// `rawValue`, or its text won't be read back.
constexpr std::array<RiskLevel, 4> kAllRiskLevels = {RiskLevel::kLow, RiskLevel::kMedium,
                                                     RiskLevel::kHigh, RiskLevel::kCritical};

}  // namespace

std::span<const RiskLevel> allRiskLevels() { return kAllRiskLevels; }

std::string_view rawValue(RiskLevel level) {
  switch (level) {
    case RiskLevel::kLow:
      return "low";
    case RiskLevel::kMedium:
      return "medium";
    case RiskLevel::kHigh:
      return "high";
    case RiskLevel::kCritical:
      return "critical";
  }
  return "low";
}

// Inverts `rawValue` by trying each level, so the two can't drift apart. The match is exact:
// "high" is found, "High" is not.
std::optional<RiskLevel> riskLevelFromRawValue(std::string_view raw) {
  for (RiskLevel level : kAllRiskLevels) {
    if (rawValue(level) == raw) return level;
  }
  return std::nullopt;
}

// "critical" gives `kCritical`; an absent setting and an unknown word such as "urgent" both end at
// medium.
RiskLevel alertMinimumLevelFromStoredSetting(std::optional<std::string_view> stored) {
  if (!stored) return RiskLevel::kMedium;
  return riskLevelFromRawValue(*stored).value_or(RiskLevel::kMedium);
}

ApplicationIdentity unknownApplicationIdentity() {
  ApplicationIdentity identity;
  identity.stableID = "unknown-application";
  identity.signingStatus = SigningStatus::kUnknown;
  identity.signatureKind = 0;
  identity.attribution = AttributionQuality::kUnavailable;
  return identity;
}

std::string findingTitle(const SecurityFinding& finding) { return localize(finding.title); }

std::string findingSummary(const SecurityFinding& finding) { return localize(finding.summary); }

std::string findingRecommendation(const SecurityFinding& finding) {
  return localize(finding.recommendation);
}

std::string findingApplicationName(const SecurityFinding& finding) {
  return applicationDisplayName(finding.application);
}

// A stored subject wins even when `subjectFromEvidence` is set. With neither, the empty optional
// itself is returned.
std::optional<std::string> findingSubject(const SecurityFinding& finding) {
  if (finding.subject || !finding.subjectFromEvidence) return finding.subject;
  std::vector<EvidencePair> pairs;
  pairs.reserve(finding.evidenceValues.size());
  // The pairs keep the evidence order, which decides between two values of the same key.
  for (const FindingEvidence& entry : finding.evidenceValues) {
    pairs.emplace_back(entry.key, entry.value);
  }
  return primaryEvidenceText(pairs);
}

std::vector<std::string> findingEvidenceLines(const SecurityFinding& finding) {
  std::vector<std::string> lines;
  // The extra one is room for the confidence line, which may not be added.
  lines.reserve(finding.evidenceValues.size() + 1 + finding.evidence.size());
  for (const FindingEvidence& entry : finding.evidenceValues) lines.push_back(evidenceLine(entry));
  if (finding.confidencePercent) {
    lines.push_back(localizedFormat("置信度：%@%", {*finding.confidencePercent}));
  }
  lines.insert(lines.end(), finding.evidence.begin(), finding.evidence.end());
  return lines;
}

const std::vector<std::string>& DetectionRule::ignoredMissingCapabilities() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const std::vector<std::string> names = {"file_events", "process_events"};
  return names;
}

// For example, {"file_events", "dns"} gives {"dns"}, {"file_events"} gives nothing, and {} gives
// an empty list.
std::optional<std::vector<std::string>> DetectionRule::filterMissingCapabilities(
    const std::vector<std::string>& missing) {
  std::vector<std::string> kept;
  const auto& ignored = ignoredMissingCapabilities();
  for (const std::string& name : missing) {
    bool skip = false;
    for (const std::string& i : ignored) skip = skip || i == name;
    if (!skip) kept.push_back(name);
  }
  // Tells "every missing name was ignorable" apart from "nothing was missing"; `kept` is empty in
  // both cases.
  if (!missing.empty() && kept.empty()) return std::nullopt;
  return kept;
}

// Leaves out the title, the time and the suppressed count, so the identity holds while the count
// grows.
std::string TrustedBehavior::id() const {
  return ruleID + "|" + subject.signer + "|" + subject.executablePath;
}

size_t hashValue(RiskLevel level) {
  Hasher h;
  h.add(rawValue(level));
  return h.value();
}

size_t hashValue(const TrustSubject& s) {
  Hasher h;
  h.add(std::string_view(s.executablePath));
  h.add(std::string_view(s.signer));
  return h.value();
}

// Each list is preceded by its size. Without it, a last entry of one list and a first entry of the
// next could feed the hasher the same sequence.
size_t hashValue(const SecurityFinding& f) {
  Hasher h;
  h.add(std::string_view(f.id));
  h.add(rawValue(f.severity));
  h.add(std::string_view(f.title));
  h.add(std::string_view(f.summary));
  h.add(static_cast<uint64_t>(f.evidenceValues.size()));
  for (const FindingEvidence& entry : f.evidenceValues) {
    h.add(std::string_view(entry.key));
    h.add(std::string_view(entry.value));
    h.add(static_cast<uint64_t>(entry.quality));
    h.add(std::string_view(entry.source));
  }
  // The flag keeps an absent confidence distinct from a confidence of 0.
  h.add(f.confidencePercent.has_value());
  if (f.confidencePercent) h.add(*f.confidencePercent);
  h.add(static_cast<uint64_t>(f.evidence.size()));
  for (const std::string& line : f.evidence) h.add(std::string_view(line));
  h.addHashOf(f.application);
  h.addOptional(f.subject);
  h.add(f.subjectFromEvidence);
  h.addOptional(f.blockableExecutablePath);
  h.addOptionalHashOf(f.trustSubject);
  h.add(static_cast<uint64_t>(f.connectionIDs.size()));
  for (const Uuid& id : f.connectionIDs) h.addHashOf(id);
  h.add(f.connectionCount);
  h.add(static_cast<uint64_t>(f.fileActivityIDs.size()));
  for (const Uuid& id : f.fileActivityIDs) h.addHashOf(id);
  h.add(std::string_view(f.recommendation));
  h.add(std::string_view(f.ruleID));
  h.addHashOf(f.detectedAt);
  return h.value();
}

size_t hashValue(const DetectionRule::State& state) {
  Hasher h;
  // The index alone separates `Active` (0) from `Disabled` (2), which carry no data; only
  // `Skipped` (1) adds its names.
  h.add(static_cast<uint64_t>(state.index()));
  if (const auto* skipped = std::get_if<DetectionRule::Skipped>(&state)) {
    h.add(static_cast<uint64_t>(skipped->missingCapabilities.size()));
    for (const std::string& name : skipped->missingCapabilities) h.add(std::string_view(name));
  }
  return h.value();
}

size_t hashValue(const DetectionRule& r) {
  Hasher h;
  h.add(std::string_view(r.id));
  h.add(std::string_view(r.title));
  h.add(std::string_view(r.summary));
  h.addHashOf(r.state);
  h.add(r.severityOverride.has_value());
  // Hashed as its text, in the same way as a finding's severity.
  if (r.severityOverride) h.add(rawValue(*r.severityOverride));
  h.add(r.autoBlock);
  return h.value();
}

size_t hashValue(const BlockedProgram& b) {
  Hasher h;
  h.add(std::string_view(b.executablePath));
  h.add(static_cast<int>(b.source));
  h.addOptional(b.ruleID);
  h.addHashOf(b.blockedAt);
  return h.value();
}

size_t hashValue(const TrustedBehavior& t) {
  Hasher h;
  h.add(std::string_view(t.ruleID));
  h.add(std::string_view(t.ruleTitle));
  h.addHashOf(t.subject);
  h.addHashOf(t.trustedAt);
  h.add(t.suppressedFindings);
  return h.value();
}

// Also feeds the report's hash below, once per path.
size_t hashValue(const BlockedFlowReport::Program& p) {
  Hasher h;
  h.add(p.droppedFlows);
  h.addHashOf(p.lastDroppedAt);
  return h.value();
}

size_t hashValue(const BlockedFlowReport& r) {
  Hasher h;
  h.addHashOf(r.since);
  // The map's hash must not depend on entry order: sum the entries' own hashes.
  uint64_t entries = 0;
  for (const auto& [path, program] : r.programs) {
    // A hasher of its own ties each path to its counts, so swapping the counts of two programs
    // changes the sum. The unsigned addition may wrap around, which is well defined and still
    // independent of order.
    Hasher entry;
    entry.add(std::string_view(path));
    entry.addHashOf(program);
    entries += entry.value();
  }
  h.add(static_cast<uint64_t>(r.programs.size()));
  h.add(entries);
  return h.value();
}

}  // namespace velk::app
