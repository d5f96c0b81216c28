#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/model/application_identity.h"
#include "app/model/date.h"
#include "app/model/hashing.h"
#include "app/model/uuid.h"

namespace velk::app {

// Severity, ordered low < medium < high < critical.
enum class RiskLevel { kLow, kMedium, kHigh, kCritical };

std::span<const RiskLevel> allRiskLevels();
// "low", "medium", "high", "critical"; also the stored form of the alert threshold.
std::string_view rawValue(RiskLevel level);
std::optional<RiskLevel> riskLevelFromRawValue(std::string_view raw);
// The defaults key of the alert threshold, and its reading: missing or unreadable is medium.
inline constexpr std::string_view kAlertMinimumLevelDefaultsKey = "alerts.minimumLevel";
RiskLevel alertMinimumLevelFromStoredSetting(std::optional<std::string_view> stored);

// The program under which an approval is recorded.
struct TrustSubject {
  std::string executablePath;
  std::string signer;

  friend bool operator==(const TrustSubject&, const TrustSubject&) = default;
};

// How sure the core is of one piece of evidence.
enum class EvidenceQuality { kUnlabeled, kExact, kCorrelated, kInferred, kUnavailable };

// One piece of a finding's evidence as the core gave it: values, not text, so that its line
// is made where it is shown, in the language in force then.
struct FindingEvidence {
  std::string key;
  std::string value;
  EvidenceQuality quality = EvidenceQuality::kUnlabeled;
  std::string source;

  friend bool operator==(const FindingEvidence&, const FindingEvidence&) = default;
};

// One finding of the analysis core. Its texts are kept as values and put into words where they
// are shown (`findingTitle` and the functions beside it), so that a change of language redraws
// them at once: `title`, `summary` and `recommendation` hold the texts table's Chinese rows
// (any other text shows as it is), `evidenceValues` and `confidencePercent` the evidence.
struct SecurityFinding {
  std::string id;
  RiskLevel severity = RiskLevel::kLow;
  std::string title;
  std::string summary;
  std::vector<FindingEvidence> evidenceValues;
  // The whole percentage of the core's confidence, when it gave one that fits.
  std::optional<int64_t> confidencePercent;
  // Lines shown as they are, after those made from the values.
  std::vector<std::string> evidence;
  ApplicationIdentity application;
  // A subject shown as it is; else, when `subjectFromEvidence` (the finding names no program),
  // the first primary evidence value, worded where it is shown (`findingSubject`).
  std::optional<std::string> subject;
  bool subjectFromEvidence = false;
  std::optional<std::string> blockableExecutablePath;
  std::optional<TrustSubject> trustSubject;
  std::vector<Uuid> connectionIDs;
  int64_t connectionCount = 0;
  std::vector<Uuid> fileActivityIDs;
  std::string recommendation;
  std::string ruleID;
  Date detectedAt;

  friend bool operator==(const SecurityFinding&, const SecurityFinding&) = default;
};

// The identity of a finding that names no known program: "unknown-application", no name (it
// is shown as an unknown process), unknown signing, unavailable attribution.
ApplicationIdentity unknownApplicationIdentity();

// A finding's texts in the language in force, made from its values.
std::string findingTitle(const SecurityFinding& finding);
std::string findingSummary(const SecurityFinding& finding);
std::string findingRecommendation(const SecurityFinding& finding);
// The program's name, the unknown-process name in the language in force when it names none.
std::string findingApplicationName(const SecurityFinding& finding);
// What the finding is about when it names no program, in the language in force; nothing
// when there is no such subject.
std::optional<std::string> findingSubject(const SecurityFinding& finding);
// One line per evidence value, then the confidence line, then the finding's own lines.
std::vector<std::string> findingEvidenceLines(const SecurityFinding& finding);

// The state of one detection rule.
struct DetectionRule {
  struct Active {
    friend bool operator==(const Active&, const Active&) = default;
  };
  struct Skipped {
    std::vector<std::string> missingCapabilities;
    friend bool operator==(const Skipped&, const Skipped&) = default;
  };
  struct Disabled {
    friend bool operator==(const Disabled&, const Disabled&) = default;
  };
  using State = std::variant<Active, Skipped, Disabled>;

  std::string id;
  std::string title;
  std::string summary;
  State state = Active{};
  std::optional<RiskLevel> severityOverride;
  bool autoBlock = false;

  // Capabilities whose absence never hides a rule: "file_events", "process_events".
  static const std::vector<std::string>& ignoredMissingCapabilities();

  // The names that are not ignored, in order and with repeats. Absent when the input was
  // not empty and every name was removed; an empty input gives an empty list.
  static std::optional<std::vector<std::string>> filterMissingCapabilities(
      const std::vector<std::string>& missing);

  friend bool operator==(const DetectionRule&, const DetectionRule&) = default;
};

// A program whose network access is blocked.
struct BlockedProgram {
  enum class Source { kManual, kAutomatic };

  std::string executablePath;
  Source source = Source::kManual;
  std::optional<std::string> ruleID;
  Date blockedAt;

  const std::string& id() const { return executablePath; }

  friend bool operator==(const BlockedProgram&, const BlockedProgram&) = default;
};

// An approved behaviour: one rule for one program.
struct TrustedBehavior {
  std::string ruleID;
  std::string ruleTitle;
  TrustSubject subject;
  Date trustedAt;
  int64_t suppressedFindings = 0;

  // ruleID, "|", signer, "|", executable path.
  std::string id() const;

  friend bool operator==(const TrustedBehavior&, const TrustedBehavior&) = default;
};

// How the network filter refuses a blocked program's connections: with kernel hooks only new
// connections; by destroying sockets at each poll, established ones too. Unknown until the
// filter says (a filter that predates saying it never does).
enum class FilterEnforcementMode { kUnknown, kKernelHooks, kSocketDestroy };

// Connections the network filter dropped, per program.
struct BlockedFlowReport {
  struct Program {
    uint64_t droppedFlows = 0;
    Date lastDroppedAt;
    friend bool operator==(const Program&, const Program&) = default;
  };

  Date since;
  std::map<std::string, Program> programs;
  FilterEnforcementMode enforcementMode = FilterEnforcementMode::kUnknown;
  // Blocking is degraded: this many blocked programs the filter refuses without holding their
  // file open (it ran short of file descriptors); the first of them by path.
  uint64_t degradedPrograms = 0;
  std::vector<std::string> degradedPaths;

  friend bool operator==(const BlockedFlowReport&, const BlockedFlowReport&) = default;
};

// Whether blocks are in force, as the decisions screen tells the user.
enum class EnforcementState { kApplied, kNotSynced, kUnconfirmed, kFilterOff };

size_t hashValue(RiskLevel level);
size_t hashValue(const TrustSubject& value);
size_t hashValue(const SecurityFinding& value);
size_t hashValue(const DetectionRule::State& value);
size_t hashValue(const DetectionRule& value);
size_t hashValue(const BlockedProgram& value);
size_t hashValue(const TrustedBehavior& value);
size_t hashValue(const BlockedFlowReport::Program& value);
size_t hashValue(const BlockedFlowReport& value);

}  // namespace velk::app

VELK_APP_DECLARE_HASH(velk::app::RiskLevel);
VELK_APP_DECLARE_HASH(velk::app::TrustSubject);
VELK_APP_DECLARE_HASH(velk::app::SecurityFinding);
VELK_APP_DECLARE_HASH(velk::app::DetectionRule::State);
VELK_APP_DECLARE_HASH(velk::app::DetectionRule);
VELK_APP_DECLARE_HASH(velk::app::BlockedProgram);
VELK_APP_DECLARE_HASH(velk::app::TrustedBehavior);
VELK_APP_DECLARE_HASH(velk::app::BlockedFlowReport::Program);
VELK_APP_DECLARE_HASH(velk::app::BlockedFlowReport);
