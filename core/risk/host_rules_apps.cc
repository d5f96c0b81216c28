// The application integrity rules: three over the running processes (programs posing as part
// of the system, unquarantined untrusted programs in user-writable places, untrusted programs
// holding entitlements that weaken code signing) and APP-SIGN-002 over the installed
// applications, which compares each validly signed application with its previous signature.

#include <array>
#include <map>
#include <unordered_set>
#include <utility>

#include "core/risk/host_rules.h"

namespace velk::risk {
namespace {

using Processes = std::vector<core::ProcessRecord>;
using Applications = std::vector<core::InstalledApplication>;

// Compared whole and byte for byte with the process name, so "finder" or "Finder Helper" does not
// match. A name added here flags a process of that name running outside the system locations.
constexpr std::array<std::string_view, 19> kSystemProcessNames = {"mds",
                                                                  "Dock",
                                                                  "Finder",
                                                                  "launchd",
                                                                  "kernel_task",
                                                                  "loginwindow",
                                                                  "WindowServer",
                                                                  "SystemUIServer",
                                                                  "opendirectoryd",
                                                                  "mdworker",
                                                                  "softwareupdated",
                                                                  "mds_stores",
                                                                  "syspolicyd",
                                                                  "trustd",
                                                                  "securityd",
                                                                  "cfprefsd",
                                                                  "coreaudiod",
                                                                  "mDNSResponder",
                                                                  "XProtect"};

// Only the presence of a key counts; its value is not looked at.
constexpr std::array<std::string_view, 3> kRiskyEntitlements = {
    "com.apple.security.cs.disable-library-validation",
    "com.apple.security.cs.allow-dyld-environment-variables",
    "com.apple.security.cs.allow-unsigned-executable-memory"};

template <size_t N>
bool one_of(std::string_view value, const std::array<std::string_view, N>& names) {
  for (std::string_view name : names) {
    if (value == name) return true;
  }
  return false;
}

// Unsigned, invalid, or trusted but ad hoc (no team, not part of the system). A signature
// without a verdict is not untrusted.
bool untrusted(const core::CodeSignature& signature) {
  switch (signature.status) {
    case core::SigningStatus::kUnsigned:
    case core::SigningStatus::kInvalid:
      return true;
    case core::SigningStatus::kTrusted:
      // A platform binary may have no team, so without the flag check it would count as ad hoc.
      return !signature.is_platform_binary && !signature.team_identifier;
    case core::SigningStatus::kUnknown:
      return false;
  }
  return false;
}

// The frame of the three process rules: each executable is judged once per call, on its first
// process, whether or not that process matches.
class ProcessRule : public HostRule {
 public:
  using HostRule::HostRule;

  // Walks the processes and leaves the verdict to judge(), which derived rules supply. Two
  // processes with one path lead to one call and at most one match, so a subject occurs once per
  // inventory.
  std::vector<HostRuleMatch> evaluate(const HostRuleContext& context) const final {
    std::vector<HostRuleMatch> matches;
    std::unordered_set<std::string_view> visited;
    for (const core::ProcessRecord& process :
         inventory_items<core::ProcessRecord>(context.inventory)) {
      if (!process.executable) continue;
      if (!visited.insert(process.executable->path).second) continue;
      if (auto match = judge(process, *process.executable)) matches.push_back(std::move(*match));
    }
    return matches;
  }

 protected:
  // Gets the process's own executable, which evaluate() has checked to be present; an empty result
  // means no match.
  virtual std::optional<HostRuleMatch> judge(const core::ProcessRecord& process,
                                             const core::ExecutableFacts& executable) const = 0;
};

// The subject is the path, so the same program found again updates its finding instead of adding
// one. The signature may be absent, since the name check of AppMasqRule gets here without one.
HostRuleMatch process_match(const core::ExecutableFacts& executable, core::FindingEvidence first,
                            float confidence, core::Severity severity) {
  HostRuleMatch match;
  match.subject = executable.path;
  match.evidence.push_back(std::move(first));
  match.evidence.push_back(host_evidence("process.executable_path", executable.path));
  match.evidence.push_back(risk_signature_state("process.signature", executable.signature));
  match.confidence = confidence;
  match.severity = severity;
  return match;
}

class AppMasqRule final : public ProcessRule {
 public:
  AppMasqRule() : ProcessRule("APP-MASQ-001") {}

 protected:
  // Tries two grounds in order and reports the first: a com.apple. identity that the signature
  // does not back, then a system process name outside the system locations. A program that meets
  // both gives one match, with the claimed identity as evidence.
  std::optional<HostRuleMatch> judge(const core::ProcessRecord& process,
                                     const core::ExecutableFacts& executable) const override {
    const std::optional<core::CodeSignature>& signature = executable.signature;
    // The platform flag only vouches for a program whose signature checked out: an invalid or
    // unsigned verdict that still carries the flag is judged like any other program.
    if (signature && signature->is_platform_binary &&
        signature->status == core::SigningStatus::kTrusted) {
      return std::nullopt;
    }
    if (signature) {
      // The bundle id goes before the signing identifier, so if both begin with com.apple. the
      // evidence shows the bundle id.
      std::optional<std::string_view> claimed;
      if (process.bundle_id && process.bundle_id->starts_with("com.apple.")) {
        claimed = *process.bundle_id;
      } else if (signature->signing_identifier &&
                 signature->signing_identifier->starts_with("com.apple.")) {
        claimed = *signature->signing_identifier;
      }
      // Trusted platform programs have returned above, so here a trusted status without a team
      // means ad hoc. A valid team signature or an unknown verdict is not enough for this ground,
      // but the name check still follows.
      const bool untrusted_claim =
          signature->status == core::SigningStatus::kUnsigned ||
          signature->status == core::SigningStatus::kInvalid ||
          (signature->status == core::SigningStatus::kTrusted && !signature->team_identifier);
      if (claimed && untrusted_claim) {
        return process_match(executable,
                             host_evidence("process.claimed_identity", std::string(*claimed)), 0.8f,
                             core::Severity::kHigh);
      }
    }
    // A team signature makes no difference here: a process named Finder that runs from
    // /Users/alice/Downloads matches even when validly signed by a team.
    if (one_of(process.name, kSystemProcessNames) && !path_is_system_location(executable.path)) {
      return process_match(executable, host_evidence("process.name", process.name), 0.8f,
                           core::Severity::kHigh);
    }
    return std::nullopt;
  }
};

class AppQuarRule final : public ProcessRule {
 public:
  AppQuarRule() : ProcessRule("APP-QUAR-001") {}

 protected:
  std::optional<HostRuleMatch> judge(const core::ProcessRecord&,
                                     const core::ExecutableFacts& executable) const override {
    // Goes on only if the flag is known to be false: an unset flag is unequal to false and
    // returns, just as true does.
    if (!executable.signature || executable.quarantined != false) return std::nullopt;
    if (!untrusted(*executable.signature)) return std::nullopt;
    if (!path_is_user_writable_location(executable.path)) return std::nullopt;
    HostRuleMatch match;
    match.subject = executable.path;
    match.evidence.push_back(host_evidence("process.executable_path", executable.path));
    // A constant is enough because no other value gets past the first test.
    match.evidence.push_back(host_evidence("process.executable_quarantined", "false"));
    match.evidence.push_back(risk_signature_state("process.signature", executable.signature));
    match.confidence = 0.7f;
    match.severity = core::Severity::kHigh;
    return match;
  }
};

class AppEntRule final : public ProcessRule {
 public:
  AppEntRule() : ProcessRule("APP-ENT-001") {}

 protected:
  // Entitlements of a validly team-signed or platform program are not reported, nor those of one
  // with an unknown verdict.
  std::optional<HostRuleMatch> judge(const core::ProcessRecord&,
                                     const core::ExecutableFacts& executable) const override {
    if (!executable.signature || !untrusted(*executable.signature)) return std::nullopt;
    std::string risky;
    // Collects the listed keys in the order of the signature, separated by commas without spaces:
    // two hits give one evidence value of the form key1,key2.
    for (const std::string& key : executable.signature->entitlement_keys) {
      if (!one_of(key, kRiskyEntitlements)) continue;
      if (!risky.empty()) risky.push_back(',');
      risky.append(key);
    }
    if (risky.empty()) return std::nullopt;
    HostRuleMatch match;
    match.subject = executable.path;
    match.evidence.push_back(host_evidence("process.executable_path", executable.path));
    match.evidence.push_back(host_evidence("process.risky_entitlements", std::move(risky)));
    match.evidence.push_back(risk_signature_state("process.signature", executable.signature));
    match.confidence = 0.5f;
    match.severity = core::Severity::kMedium;
    return match;
  }
};

struct SignatureChange {
  std::string_view change;
  float confidence;
  core::Severity severity;
};

// Returns the first change that applies, so the order sets the priority. If both team and signing
// identifier differ, the result is team_identifier_changed; an invalid signature outranks the
// rest, whatever the identifiers say. The caller passes a previous signature that was trusted.
std::optional<SignatureChange> signature_change(const core::CodeSignature& previous,
                                                const core::CodeSignature& current) {
  if (current.status == core::SigningStatus::kInvalid) {
    return SignatureChange{"signature_invalidated", 0.85f, core::Severity::kCritical};
  }
  const SignatureChange removed{"signature_removed", 0.7f, core::Severity::kHigh};
  if (current.status == core::SigningStatus::kUnsigned) return removed;
  // Losing the team counts as removal even if the program is still signed, for instance ad hoc.
  if (previous.team_identifier && !current.team_identifier) return removed;
  // A team gained where there was none is not a change here and falls through to the signing
  // identifier.
  if (previous.team_identifier && current.team_identifier &&
      *previous.team_identifier != *current.team_identifier) {
    return SignatureChange{"team_identifier_changed", 0.7f, core::Severity::kHigh};
  }
  if (previous.signing_identifier && current.signing_identifier &&
      *previous.signing_identifier != *current.signing_identifier) {
    return SignatureChange{"signing_identifier_changed", 0.7f, core::Severity::kHigh};
  }
  return std::nullopt;
}

class AppSignRule final : public HostRule {
 public:
  AppSignRule() : HostRule("APP-SIGN-002") {}

  // Joins the two application lists by bundle path and judges the pairs whose earlier signature
  // was trusted. An application that is new, moved or without signature data now gives no match.
  std::vector<HostRuleMatch> evaluate(const HostRuleContext& context) const override {
    std::vector<HostRuleMatch> matches;
    // Null when there is nothing to compare with, so a first inventory reports nothing.
    const Applications* baseline = baseline_data<Applications>(context);
    if (baseline == nullptr) return matches;
    // Keys and pointers refer into the baseline and copy nothing. If a bundle path occurs twice,
    // emplace keeps the first entry.
    std::map<std::string_view, const core::InstalledApplication*> previous;
    for (const core::InstalledApplication& app : *baseline) previous.emplace(app.bundle_path, &app);

    for (const core::InstalledApplication& app :
         inventory_items<core::InstalledApplication>(context.inventory)) {
      const auto it = previous.find(app.bundle_path);
      if (it == previous.end()) continue;
      const std::optional<core::CodeSignature>& before = it->second->signature;
      // Only applications that were validly signed before are judged.
      if (!before || before->status != core::SigningStatus::kTrusted || !app.signature) continue;
      const std::optional<SignatureChange> change = signature_change(*before, *app.signature);
      if (!change) continue;

      HostRuleMatch match;
      match.subject = app.bundle_path;
      match.evidence.push_back(host_evidence("application.bundle_path", app.bundle_path));
      match.evidence.push_back(
          host_evidence("application.signature_change", std::string(change->change)));
      match.evidence.push_back(risk_signature_state("application.previous_signature", before));
      match.evidence.push_back(
          risk_signature_state("application.current_signature", app.signature));
      // Optional and therefore last, so the positions of the other items do not shift.
      if (app.bundle_id)
        match.evidence.push_back(host_evidence("application.bundle_id", *app.bundle_id));
      // Both values depend on the kind of change: 0.85 and critical for an invalidated signature,
      // 0.7 and high for the others.
      match.confidence = change->confidence;
      match.severity = change->severity;
      matches.push_back(std::move(match));
    }
    return matches;
  }
};

}  // namespace

// The rule classes are local to this file, so these functions are the way to get one; each call
// makes a new object owned by the caller.
std::unique_ptr<const HostRule> app_masq_rule() { return std::make_unique<AppMasqRule>(); }
std::unique_ptr<const HostRule> app_sign_rule() { return std::make_unique<AppSignRule>(); }
std::unique_ptr<const HostRule> app_quar_rule() { return std::make_unique<AppQuarRule>(); }
std::unique_ptr<const HostRule> app_ent_rule() { return std::make_unique<AppEntRule>(); }

}  // namespace velk::risk
