// The launch-item rules: three persistence rules that report a new or changed launch item
// that will run a risky program, and APP-LABEL-001, which checks a label that claims a
// well-known vendor against the team that signed the program.

#include <map>
#include <utility>

#include "core/risk/evidence.h"
#include "core/risk/host_rules.h"

namespace velk::risk {
namespace {

using Items = std::vector<core::LaunchItem>;

// Selects the filters in PersistenceRule::evaluate: kLogin takes login items only, while kLaunchd
// and kSched take the other kinds and add a start condition of their own.
enum class PersistenceKind : uint8_t { kLaunchd, kLogin, kSched };

// "added" or "modified" for an item that is new or whose program changed since the baseline;
// nothing for an item that is unchanged.
std::optional<std::string_view> item_change(
    const std::map<std::string_view, const core::LaunchItem*>& previous,
    const core::LaunchItem& item) {
  // The identifier alone pairs the two inventories, so an item whose identifier changed counts as
  // added.
  const auto it = previous.find(item.identifier);
  if (it == previous.end()) return "added";
  if (launch_item_changed(*it->second, item)) return "modified";
  return std::nullopt;
}

// One class serves three rules. An item must be new or changed, enabled, of the right kind,
// started in the way the rule is about, and have a program that host_executable_risk reports; the
// first failed test drops it.
class PersistenceRule final : public HostRule {
 public:
  PersistenceRule(std::string_view id, PersistenceKind kind) : HostRule(id), kind_(kind) {}

  std::vector<HostRuleMatch> evaluate(const HostRuleContext& context) const override {
    std::vector<HostRuleMatch> matches;
    // Null means there is no earlier inventory. An empty baseline is different: it passes this
    // test and makes every item "added".
    const Items* baseline = baseline_data<Items>(context);
    if (baseline == nullptr) return matches;  // the first inventory sets the picture
    // Keys and pointers both refer into the baseline's items, so the map must not outlive the
    // baseline, and the loop that fills it must go by reference.
    std::map<std::string_view, const core::LaunchItem*> previous;
    // A repeated identifier in the baseline: the first one counts.
    for (const core::LaunchItem& item : *baseline) previous.emplace(item.identifier, &item);

    for (const core::LaunchItem& item : inventory_items<core::LaunchItem>(context.inventory)) {
      const std::optional<std::string_view> change = item_change(previous, item);
      if (!change) continue;
      const bool login_item = item.kind == core::LaunchItemKind::kLoginItem;
      if (item.disabled) continue;
      // Drops an item when exactly one side is about login items. For kLaunchd and a login item
      // this is false != true, so the item is skipped; for kLogin and a login item both are true
      // and it stays.
      if ((kind_ == PersistenceKind::kLogin) != login_item) continue;
      if (kind_ == PersistenceKind::kLaunchd && !item.run_at_load && !item.keep_alive) continue;
      // Accepts intervals from 1 to 300 seconds inclusive. The test for a missing value comes
      // first because the two comparisons dereference it.
      if (kind_ == PersistenceKind::kSched &&
          (!item.start_interval_seconds || *item.start_interval_seconds < 1 ||
           *item.start_interval_seconds > 300)) {
        continue;
      }
      if (!item.program) continue;
      const std::optional<ExecutableRisk> risk =
          host_executable_risk(*item.program, context.trusted_team_ids);
      if (!risk) continue;

      HostRuleMatch match;
      match.subject = item.identifier;
      match.evidence = launch_item_evidence(item, *change, *item.program, risk->user_writable);
      match.confidence = 0.6f;
      match.severity = core::Severity::kMedium;
      // Either risk alone stays at 0.6 and kMedium. An unsigned program in /tmp has both and rises
      // to 0.8 and kHigh, but only under the launchd rule.
      if (kind_ == PersistenceKind::kLaunchd && risk->user_writable && risk->untrusted_signature) {
        match.confidence = 0.8f;
        match.severity = core::Severity::kHigh;
      }
      // Appended after the common evidence, so it is the last entry. The filter above has already
      // ensured that the interval is present.
      if (kind_ == PersistenceKind::kSched) {
        match.evidence.push_back(host_evidence("launch_item.start_interval_seconds",
                                               std::to_string(*item.start_interval_seconds)));
      }
      matches.push_back(std::move(match));
    }
    return matches;
  }

 private:
  PersistenceKind kind_;
};

// Looks at the current inventory alone, so a mismatch is reported on each evaluation for as long
// as the item stays as it is.
class AppLabelRule final : public HostRule {
 public:
  explicit AppLabelRule(LaunchLabelSource catalog)
      : HostRule("APP-LABEL-001"), catalog_(std::move(catalog)) {}

  bool is_available() const override { return catalogue() != nullptr; }

  std::vector<HostRuleMatch> evaluate(const HostRuleContext& context) const override {
    std::vector<HostRuleMatch> matches;
    const LaunchLabelCatalog* catalog = catalogue();
    if (catalog == nullptr) return matches;
    for (const core::LaunchItem& item : inventory_items<core::LaunchItem>(context.inventory)) {
      // Must precede the dereferences below; without a label or a signature there is nothing to
      // compare.
      if (!item.label || !item.program || !item.program->signature) continue;
      const core::CodeSignature& signature = *item.program->signature;
      // An unsigned or ad hoc program names no team that could contradict the label, so it is left
      // to the other rules.
      if (signature.status != core::SigningStatus::kTrusted || !signature.team_identifier) continue;
      std::vector<std::string> expected = catalog->teams_claiming_label(*item.label);
      // The catalogue promises a sorted set; hold it to that, the evidence relies on it.
      std::string expected_text = evidence_list(expected);
      if (expected.empty()) continue;
      bool claimed_team = false;
      // One matching team is enough. If the label is claimed by teams A and B, a program signed by
      // B is not reported.
      for (const std::string& team : expected) claimed_team |= team == *signature.team_identifier;
      if (claimed_team) continue;

      HostRuleMatch match;
      match.subject = item.identifier;
      match.evidence.push_back(host_evidence("launch_item.identifier", item.identifier));
      match.evidence.push_back(host_evidence("launch_item.label", *item.label));
      match.evidence.push_back(host_evidence("launch_item.program_path", item.program->path));
      // A constant, because every other status was dropped above.
      match.evidence.push_back(host_evidence("launch_item.program_signature", "trusted"));
      match.evidence.push_back(
          host_evidence("launch_item.actual_team", *signature.team_identifier));
      // Marked as inferred since the teams come from the catalogue, while the other entries come
      // from the item itself.
      match.evidence.push_back(host_evidence("launch_item.expected_teams", std::move(expected_text),
                                             core::EvidenceQuality::kInferred));
      match.confidence = 0.85f;
      match.severity = core::Severity::kMedium;
      matches.push_back(std::move(match));
    }
    return matches;
  }

 private:
  // Folds an empty source and a source that returns null into one null result. It is asked again
  // on each call, so evaluate repeats the check instead of relying on an earlier is_available.
  const LaunchLabelCatalog* catalogue() const { return catalog_ ? catalog_() : nullptr; }

  LaunchLabelSource catalog_;
};

}  // namespace

std::unique_ptr<const HostRule> persist_launchd_rule() {
  return std::make_unique<PersistenceRule>("PERSIST-LAUNCHD-001", PersistenceKind::kLaunchd);
}
std::unique_ptr<const HostRule> persist_login_rule() {
  return std::make_unique<PersistenceRule>("PERSIST-LOGIN-001", PersistenceKind::kLogin);
}
std::unique_ptr<const HostRule> persist_sched_rule() {
  return std::make_unique<PersistenceRule>("PERSIST-SCHED-001", PersistenceKind::kSched);
}
std::unique_ptr<const HostRule> app_label_rule(LaunchLabelSource catalog) {
  return std::make_unique<AppLabelRule>(std::move(catalog));
}

}  // namespace velk::risk
