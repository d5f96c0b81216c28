/*
 * Getters hand out public fields, so a test arranges a state by assigning them and calling
 * changed() itself, since a plain assignment announces nothing. The setters for selection,
 * section, presented finding and banner change their field and call changed(), which runs onChange
 * before they return. Block, trust and rule operations only append to call lists; the published
 * lists stay as they were until decide() replays the block and trust calls, empties those two
 * lists and announces once.
 */
#pragma once

// A dashboard state for the screens' tests: every published value is a public field the test
// sets, and every operation is recorded. `decide` turns the recorded block and approval calls
// into the next "snapshot", as the core would (an approval hides its findings), so a test can
// follow a decision to the screen.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/screens/screens_host.h"
#include "app/ui/frame.h"

namespace velk::app::screens::testing {

// Both interfaces sit on one object, so a screens' controller and a frame presenter built over the
// same fake read the same section, banner and presented finding.
class FakeScreensHost final : public ScreensHost, public ui::DashboardFrameModel {
 public:
  struct BlockCall {
    std::string path;
    bool blocked = false;
    std::optional<std::string> ruleID;
  };
  // `trusted` false records a revocation, which decide() turns into removing the matching
  // approval.
  struct TrustCall {
    std::string ruleID;
    TrustSubject subject;
    bool trusted = false;
  };

  // The getters that return references expose the live fields: changing a list can invalidate
  // references and iterators a reader still holds into it.
  const std::vector<NetworkFlow>& flows() const override { return flowList; }
  const std::vector<SecurityFinding>& findings() const override { return findingList; }
  const std::vector<FileActivity>& fileActivities() const override { return activities; }
  const std::vector<FileNetworkCorrelation>& fileNetworkCorrelations() const override {
    return correlations;
  }
  const std::vector<services::ApplicationSummary>& applicationSummaries() const override {
    return summaries;
  }
  const std::vector<BlockedProgram>& blockedPrograms() const override { return blocked; }
  const std::vector<TrustedBehavior>& trustedBehaviors() const override { return trusted; }
  const std::optional<BlockedFlowReport>& blockedFlowReport() const override { return report; }
  const std::optional<std::string>& blockUpdateError() const override { return blockError; }
  const std::optional<std::string>& trustUpdateError() const override { return trustError; }
  EnforcementState enforcementState() const override { return enforcement; }
  LocationDatabaseStatus locationDatabaseStatus() const override { return database; }
  MonitoringStatus monitoringStatus() const override { return status; }
  std::vector<CollectionSetupStep> setupSteps() const override { return steps; }
  const std::optional<std::string>& selectedApplicationID() const override { return selected; }
  // Findings screen, finding sheet and alert banner.
  const CoreCapabilitySummary& coreCapabilities() const override { return capabilities; }
  // Looked up by id on each call, so once decide() erases the finding this turns empty although
  // `presented` still holds its id.
  std::optional<SecurityFinding> presentedFinding() const override {
    if (!presented) return std::nullopt;
    for (const SecurityFinding& finding : findingList) {
      if (finding.id == *presented) return finding;
    }
    return std::nullopt;
  }
  const std::optional<SecurityFinding>& alertBanner() const override { return banner; }

  void setSelectedApplicationID(std::optional<std::string> id) override {
    // Recorded before the move below, which would leave `id` without a dependable value. Repeated
    // and empty selections are recorded and announced too.
    selectionWrites.push_back(id);
    selected = std::move(id);
    changed();
  }
  void setSelectedSection(ui::DashboardSection s) override {
    section = s;
    changed();
  }
  // Like the state, announces only a different value.
  void setPresentedFindingID(std::optional<std::string> id) override {
    // An observer that sets the same id again from within onChange stops here instead of
    // announcing without end.
    if (presented == id) return;
    presented = id;
    changed();
  }
  // The frame's view.
  ui::DashboardSection selectedSection() const override {
    // `section` stays empty until something selects one, which lets a test tell "nothing chosen"
    // from the overview being chosen.
    return section.value_or(ui::DashboardSection::kOverview);
  }
  std::optional<std::string> alertBannerFindingID() const override {
    if (!banner) return std::nullopt;
    return banner->id;
  }
  bool hasPresentedFinding() const override { return presentedFinding().has_value(); }
  void stopMonitoring() override {}
  void dismissAlertBanner() override {
    banner.reset();
    changed();
  }
  // No changed() here: the program stays out of `blocked`, or in it, until decide(), so a test can
  // look at the screen while the decision is still pending.
  void setBlocked(const std::string& path, bool block, std::optional<std::string> rule) override {
    blockCalls.push_back({path, block, std::move(rule)});
  }
  void setTrust(const std::string& rule, const TrustSubject& subject, bool trust) override {
    trustCalls.push_back({rule, subject, trust});
  }
  // Each batch is kept whole and in order; decide() does not read these, so `findingList` and
  // `trusted` are unaffected.
  void trustFindings(const std::vector<SecurityFinding>& list) override {
    trustBatches.push_back(list);
  }
  // Counts the request only; `status` keeps the value the test gave it.
  void startMonitoring() override { ++starts; }

  // --- Rules and overview screens ---
  struct RuleCall {
    std::string ruleID;
    bool enabled = true;
    std::optional<RiskLevel> severityOverride;
    bool autoBlock = false;
    // Lets a test compare a whole recorded call with the expected one in a single check.
    friend bool operator==(const RuleCall&, const RuleCall&) = default;
  };
  const std::vector<DetectionRule>& rules() const override { return ruleList; }
  const std::optional<std::string>& ruleUpdateError() const override { return ruleError; }
  void updateRuleSetting(const std::string& rule, bool enabled, std::optional<RiskLevel> level,
                         bool autoBlock) override {
    ruleCalls.push_back({rule, enabled, level, autoBlock});
  }
  const std::optional<std::string>& coreFailure() const override { return failure; }
  const Device& device() const override { return thisDevice; }
  const std::optional<StorageStatus>& storageStatus() const override { return storage; }
  int64_t storageLimit() const override { return limitMB; }
  const std::optional<std::string>& storageLimitError() const override { return limitError; }
  const IngestDiagnostics& ingestDiagnostics() const override { return diagnostics; }
  int64_t droppedFlowEvents() const override { return droppedEvents; }
  std::vector<DetectionRule> ruleList;
  std::optional<std::string> ruleError;
  std::vector<RuleCall> ruleCalls;
  std::optional<std::string> failure;
  CoreCapabilitySummary capabilities;
  Device thisDevice;
  std::optional<StorageStatus> storage;
  int64_t limitMB = 50;
  std::optional<std::string> limitError;
  IngestDiagnostics diagnostics;
  int64_t droppedEvents = 0;

  // Applies every recorded block and revocation to the lists, as the core's next snapshot.
  void decide() {
    // Replayed in call order, removing before adding, so a path has at most one entry afterwards:
    // blocking "/a" twice leaves one, blocking then unblocking it leaves none.
    for (const BlockCall& call : blockCalls) {
      std::erase_if(blocked,
                    [&](const BlockedProgram& p) { return p.executablePath == call.path; });
      if (call.blocked) {
        BlockedProgram program;
        program.executablePath = call.path;
        program.ruleID = call.ruleID;
        program.blockedAt = Date{1797418000};
        blocked.push_back(program);
      }
    }
    for (const TrustCall& call : trustCalls) {
      // Rule and subject must both match, so approvals of the same rule for other programs stay. A
      // revocation ends after this removal; findings erased by the earlier approval do not come
      // back.
      std::erase_if(trusted, [&](const TrustedBehavior& b) {
        return b.ruleID == call.ruleID && b.subject == call.subject;
      });
      if (!call.trusted) continue;
      // An approval hides that rule's findings for that program and counts them.
      TrustedBehavior behavior;
      behavior.ruleID = call.ruleID;
      behavior.subject = call.subject;
      behavior.trustedAt = Date{1797418000};
      // erase_if returns how many it removed, so hiding and counting are one step. With three
      // matching findings the approval records 3; approving the same pair again replaces it with
      // one that records 0.
      behavior.suppressedFindings =
          static_cast<int64_t>(std::erase_if(findingList, [&](const SecurityFinding& f) {
            return f.ruleID == call.ruleID && f.trustSubject == call.subject;
          }));
      trusted.push_back(behavior);
    }
    // Emptied before the announcement, so a call the observer makes in response is kept for the
    // next decide() and no old call is replayed. A test that checks the recorded calls must do so
    // before decide().
    blockCalls.clear();
    trustCalls.clear();
    changed();
  }
  // Tells the observer (the test's stand-in for the application's) that something changed.
  void changed() {
    // Runs on the caller's stack; without an observer it does nothing.
    if (onChange) onChange();
  }
  std::function<void()> onChange;

  std::vector<NetworkFlow> flowList;
  std::vector<SecurityFinding> findingList;
  std::vector<FileActivity> activities;
  std::vector<FileNetworkCorrelation> correlations;
  std::vector<services::ApplicationSummary> summaries;
  std::vector<BlockedProgram> blocked;
  std::vector<TrustedBehavior> trusted;
  std::optional<BlockedFlowReport> report;
  std::optional<std::string> blockError;
  std::optional<std::string> trustError;
  EnforcementState enforcement = EnforcementState::kFilterOff;
  LocationDatabaseStatus database = LocationDatabaseStatus::kMissing;
  MonitoringStatus status = MonitoringStatus::of(MonitoringStatus::Kind::kStopped);
  std::vector<CollectionSetupStep> steps;
  std::optional<std::string> selected;
  std::optional<SecurityFinding> banner;

  // Every write in order, empty ones included; decide() leaves this history alone.
  std::vector<std::optional<std::string>> selectionWrites;
  std::optional<ui::DashboardSection> section;
  std::optional<std::string> presented;
  std::vector<BlockCall> blockCalls;
  std::vector<TrustCall> trustCalls;
  std::vector<std::vector<SecurityFinding>> trustBatches;
  int starts = 0;
};

}  // namespace velk::app::screens::testing
