#pragma once

// The findings screen, a finding's detail sheet with its two decisions, and the in-window alert
// for a new finding: every text, order, count and choice they show, as pure functions of plain
// values in the language in force. QML only lays these out.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/model/file_activity.h"
#include "app/model/findings.h"
#include "app/model/monitoring_status.h"
#include "app/model/network_flow.h"
#include "app/screens/applications/decisions.h"
#include "app/screens/connections/connections.h"

namespace velk::app::screens {

// --- The findings list ---

// The findings of one level, in their order; all of them without a level.
std::vector<SecurityFinding> filteredFindings(std::span<const SecurityFinding> findings,
                                              std::optional<RiskLevel> filter);

struct FindingFilterOption {
  std::optional<RiskLevel> value;
  std::string title;
  friend bool operator==(const FindingFilterOption&, const FindingFilterOption&) = default;
};
// "All <n>" then critical, high, medium, low with their counts, always over every finding.
std::vector<FindingFilterOption> findingFilterOptions(std::span<const SecurityFinding> findings);

// How many findings the user's approvals keep off the list.
int64_t hiddenApprovalsCount(std::span<const TrustedBehavior> trusted);
// The note beside the filter; nothing while no approval hides a finding.
std::optional<std::string> hiddenApprovalsNote(std::span<const TrustedBehavior> trusted);

struct CoverageCell {
  std::string name;
  bool available = false;
  // The name, or "<name>: unavailable".
  std::string text;
  friend bool operator==(const CoverageCell&, const CoverageCell&) = default;
};
struct CoveragePresentation {
  std::string title;
  std::vector<CoverageCell> cells;
  // The explanation under the grid, shown while anything is unavailable.
  std::optional<std::string> explanation;
  // True when every item is available.
  bool complete = false;
  friend bool operator==(const CoveragePresentation&, const CoveragePresentation&) = default;
};
// The nine host-inventory kinds in their order, then network connections.
CoveragePresentation coverage(const CoreCapabilitySummary& capabilities);

// The empty list's title and detail: no findings at all or none at this level; continued
// analysis when everything is covered, else a warning about the unchecked data.
EmptyStateTexts findingsEmptyState(bool has_any_findings,
                                   const CoreCapabilitySummary& capabilities);

// The subject when the finding has one, else its program's name.
std::string findingSubjectText(const SecurityFinding& finding);
// The detection time with the long date and the standard time.
std::string findingDetectedText(const SecurityFinding& finding);

// --- The detail sheet ---

// At most this many connections show in the sheet; the rest are on the connections screen.
inline constexpr size_t kFindingSheetFlowLimit = 50;

struct FindingConnections {
  // Newest first (stable among equal times), cut to the limit.
  std::vector<NetworkFlow> shown;
  // The larger of the related count and the finding's own count.
  int64_t total = 0;
  // "Related connections (<total>)"; empty without related connections.
  std::string title;
  // "Showing the latest <n>..." while fewer rows show than the total.
  std::optional<std::string> cutNote;
  friend bool operator==(const FindingConnections&, const FindingConnections&) = default;
};
// `related` in the state's order.
FindingConnections findingConnections(const SecurityFinding& finding,
                                      std::span<const NetworkFlow> related);

// The evidence note: it names file activity when the finding has related file activity.
std::string evidenceNote(bool has_file_activity);
std::string fileActivityTitle(size_t count);
// A file activity's time, without a date.
std::string fileActivityTimeText(const FileActivity& activity);

// --- The two decisions of the sheet ---

struct FindingBlockSection {
  enum class Kind { kNoProgram, kBlockButton, kBlocked };
  Kind kind = Kind::kNoProgram;
  std::string path;
  // The filter's dropped-connection line for a blocked program.
  std::string attempts;
  EnforcementStatusPresentation status;
  std::optional<std::string> error;
  // The closing note, or the no-program text.
  std::string note;
  friend bool operator==(const FindingBlockSection&, const FindingBlockSection&) = default;
};
FindingBlockSection findingBlockSection(const SecurityFinding& finding,
                                        std::span<const BlockedProgram> blocked,
                                        const std::optional<BlockedFlowReport>& report,
                                        EnforcementState enforcement,
                                        const std::optional<std::string>& block_error);

struct FindingApprovalSection {
  bool approvable = false;
  // The explanation naming the rule, or the cannot-approve text.
  std::string text;
  std::string program;
  std::string signature;
  bool pathOnlyWarning = false;
  std::optional<std::string> error;
  std::string note;
  friend bool operator==(const FindingApprovalSection&, const FindingApprovalSection&) = default;
};
FindingApprovalSection findingApprovalSection(const SecurityFinding& finding,
                                              const std::optional<std::string>& trust_error);

// A signer other than a team signature or "platform": the approval binds to the path alone.
bool signerIsPathOnly(std::string_view signer);

struct ConfirmationTexts {
  std::string title;
  std::string message;
  std::string confirm;
  std::string cancel;
  friend bool operator==(const ConfirmationTexts&, const ConfirmationTexts&) = default;
};
ConfirmationTexts findingBlockConfirmation();
// Names the rule and only the executable's file name; empty texts without a trust subject.
ConfirmationTexts findingApprovalConfirmation(const SecurityFinding& finding);

// --- The alert banner ---

struct FindingBannerTexts {
  // "New <level> risk: <title>".
  std::string headline;
  std::string subject;
  friend bool operator==(const FindingBannerTexts&, const FindingBannerTexts&) = default;
};
FindingBannerTexts findingBanner(const SecurityFinding& finding);

}  // namespace velk::app::screens
