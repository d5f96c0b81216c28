#pragma once

// The decisions about programs: the blocked-attempt line, the rows of a block and of an
// approval, the enforcement status line, and what an application's decisions box offers
// (which executable a block hits, which findings can still be approved). Pure functions of
// plain values, so the screens and the finding detail share them.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/application_identity.h"
#include "app/model/findings.h"
#include "app/ui/palette.h"
#include "app/ui/velk_icon.h"

namespace velk::app::screens {

// How many new connections the filter dropped for one program, in the language in force,
// counted since the later of the filter's start and the program's block (from `blocked`).
std::string blockedAttemptsText(std::string_view executable_path,
                                const std::optional<BlockedFlowReport>& report,
                                std::span<const BlockedProgram> blocked = {});

// The file name after the last slash of an executable path.
std::string programNameFromPath(std::string_view executable_path);

// "自动阻断 · <date>" and the other three forms of the block line.
std::string blockLineText(const BlockedProgram& program);

// The unblock confirmation's title, message and buttons.
std::string unblockConfirmationTitle(const BlockedProgram& program);
std::string unblockConfirmationMessage();

// "<signer> · <date> 认可 · 当前隐藏 <n> 条发现".
std::string approvalLineText(const TrustedBehavior& behavior);

struct EnforcementStatusPresentation {
  std::string text;
  ui::VelkIcon icon = ui::VelkIcon::kShieldCheck;
  ui::PaletteRole color = ui::PaletteRole::kGreen;
  friend bool operator==(const EnforcementStatusPresentation&,
                         const EnforcementStatusPresentation&) = default;
};
EnforcementStatusPresentation enforcementStatus(EnforcementState state, bool has_blocks);

// --- The decisions box of one application ---

// The executable a block applies to: the program's own path when a finding names it as
// blockable, else the smallest blockable path, else the program's path, else the single
// seen path; nothing when none of these holds.
std::optional<std::string> blockTargetPath(const ApplicationIdentity& application,
                                           std::span<const std::string> executable_paths,
                                           std::span<const SecurityFinding> findings);

// Findings with a trust subject and no matching approval, one per rule|signer|path, in order.
std::vector<SecurityFinding> approvableFindings(std::span<const SecurityFinding> findings,
                                                std::span<const TrustedBehavior> trusted);

// The approvals whose executable is the program's own path or one of the seen paths.
std::vector<TrustedBehavior> approvedBehaviors(const ApplicationIdentity& application,
                                               std::span<const std::string> executable_paths,
                                               std::span<const TrustedBehavior> trusted);

// The approvable findings' titles joined by the localised "、".
std::string approvalRuleList(std::span<const SecurityFinding> approvable);

// Whether an approvable finding's signer is neither "platform" nor a team signature, so the
// approval binds to the path only.
bool needsPathOnlyWarning(std::span<const SecurityFinding> approvable);

enum class ApprovalPart { kApproveButton, kNoFindings, kAllApproved, kNotApprovable };
ApprovalPart approvalPart(std::span<const SecurityFinding> findings,
                          std::span<const TrustedBehavior> trusted);
// The text of the three states without a button; empty for the button.
std::string approvalPartText(ApprovalPart part);

std::string blockConfirmationMessage(const std::optional<std::string>& target);
std::string approvalConfirmationMessage(std::string_view application_name,
                                        std::span<const SecurityFinding> approvable);

// --- The decisions screen ---

// "已认可的行为（<n>）".
// "已阻断的程序（%@）": the blocked programs' group, with its count as the approvals' has.
std::string blockedGroupTitle(size_t count);
std::string approvalsGroupTitle(size_t count);

// Whether a divider follows the row: every row but the list's last (by identity).
bool dividerFollows(const BlockedProgram& entry, std::span<const BlockedProgram> list);
bool dividerFollows(const TrustedBehavior& entry, std::span<const TrustedBehavior> list);

}  // namespace velk::app::screens
