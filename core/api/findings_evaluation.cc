/*
 * Runs the findings pass: it correlates the flows that count, applies flow and host rules, filters
 * and adjusts the results by the user's decisions, and stores what remains. The throttled, flush
 * and force entries decide whether a pass runs now or stays owed through findings_pending, and all
 * end in engine_evaluate_findings. The steps of a pass depend on their order, because approvals
 * and automatic blocks read fields that earlier steps attach. Store errors end a pass at the
 * failing step, and changes made before it stay.
 */
#include "core/api/findings_evaluation.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/api/blockable.h"
#include "core/api/core_state.h"
#include "core/api/decision_state.h"
#include "core/base/saturating.h"
#include "core/base/uuid.h"
#include "core/records/decision_records.h"
#include "core/records/flow_record.h"
#include "core/risk/correlation.h"
#include "core/risk/flow_table.h"
#include "core/risk/rule_metadata.h"
#include "core/store/core_store.h"

namespace velk::api {
namespace {

bool counts_for_findings(const core::NetworkFlow& flow) {
  // An attempted connection, or one whose establishment was never confirmed, did not happen
  // as far as the rules are concerned.
  return flow.state != core::FlowState::kAttempted && !flow.establishment_unconfirmed;
}

// Whether the throttle holds a pass back at `time`.
bool throttle_holds(const FindingsEngine& engine, int64_t time) {
  // With no throttle, or before the first pass, there is nothing to measure against, so the pass
  // runs.
  if (!engine.bookkeeping.throttle || !engine.bookkeeping.last_findings_evaluation_unix_ms)
    return false;
  const int64_t last = *engine.bookkeeping.last_findings_evaluation_unix_ms;
  if (time < last) return false;  // the clock stepped back: evaluate
  // The interval's end is free: with an interval of 5,000 and a last pass at 10,000, time 14,999
  // is held and 15,000 runs.
  return saturating_sub(time, last) < engine.bookkeeping.throttle->findings_interval_ms;
}

// Hides the findings the user approved, counting them per approval and keeping their flow
// ids so that eviction still protects those flows. The other findings keep their order.
void apply_approvals(FindingsEngine& engine, std::vector<core::SecurityFinding>& findings) {
  // Cleared before the early return, so that withdrawing the last approval leaves no counts or
  // protected flows from the previous pass.
  engine.suppressed_finding_counts.clear();
  engine.suppressed_flow_ids.clear();
  if (engine.decisions.trust.behaviors.empty()) return;
  std::vector<core::SecurityFinding> kept;
  kept.reserve(findings.size());
  for (core::SecurityFinding& finding : findings) {
    // A finding without a trust subject cannot match an approval and is kept.
    if (!finding.trust_subject ||
        !trust_state_contains(engine.decisions.trust, finding.rule_id, *finding.trust_subject)) {
      kept.push_back(std::move(finding));
      continue;
    }
    // The first hit creates the entry at 0. Several findings under one approval share a count, but
    // each adds its own list of flow ids below.
    uint32_t& count =
        engine.suppressed_finding_counts[SuppressionKey{finding.rule_id, *finding.trust_subject}];
    if (count != std::numeric_limits<uint32_t>::max()) ++count;
    std::vector<std::string> flow_ids;
    flow_ids.reserve(finding.related_flow_ids.size());
    for (const Uuid& id : finding.related_flow_ids) flow_ids.push_back(format_uuid(id));
    engine.suppressed_flow_ids.push_back(std::move(flow_ids));
  }
  findings = std::move(kept);
}

// The enforcement state after automatic blocking: the program of each remaining finding of
// an auto-blocking rule joins the block list, unless the user unblocked it, it is already
// blocked, or the list is full.
core::EnforcementState with_automatic_blocks(const FindingsEngine& engine,
                                             const std::vector<core::SecurityFinding>& findings) {
  // Works on a copy, so the caller can compare it with the current state and save it before
  // anything in memory changes.
  core::EnforcementState copy = engine.decisions.enforcement;
  for (const core::SecurityFinding& finding : findings) {
    if (!finding.blockable_executable_path) continue;
    if (!engine.decisions.rule_settings.setting(finding.rule_id).auto_block) continue;
    // Measured on the growing copy, so blocks added in this loop use up room too, and earlier
    // findings get the last places.
    if (copy.blocked_programs.size() >= core::kMaxBlockedPrograms) continue;
    const std::string& path = *finding.blockable_executable_path;
    if (copy.user_allowed_paths.contains(path)) continue;
    // Also finds programs added earlier in this loop: two findings for one path give one block,
    // carrying the first finding's rule and time.
    const bool blocked =
        std::any_of(copy.blocked_programs.begin(), copy.blocked_programs.end(),
                    [&](const core::BlockedProgram& p) { return p.executable_path == path; });
    if (blocked) continue;
    copy.blocked_programs.push_back(core::BlockedProgram{
        path, core::BlockSource::kAutomatic, finding.rule_id, finding.detected_at_unix_ms});
  }
  return copy;
}

}  // namespace

// Folds all three strings of the key into one value. Each step mixes in the seed so far, so the
// order of the parts matters and a path and signer swapped do not simply cancel out to the same
// hash.
size_t SuppressionKeyHash::operator()(const SuppressionKey& key) const {
  const std::hash<std::string> h;
  size_t seed = h(key.rule_id);
  for (const std::string* part : {&key.subject.executable_path, &key.subject.signer}) {
    seed ^= h(*part) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  }
  return seed;
}

Result<FindingsEvaluation> engine_evaluate_findings(FindingsEngine& engine) {
  // Set before the first step that can fail: a pass that ends in a store error still counts as
  // started, clears the owed flag and begins a new throttle interval.
  engine.bookkeeping.ready = true;
  engine.bookkeeping.findings_pending = false;
  engine.bookkeeping.eviction_stalled_at_bytes.reset();
  engine.bookkeeping.last_findings_evaluation_unix_ms =
      engine.bookkeeping.now_unix_ms.value_or(engine.bookkeeping.clock_high_water_unix_ms);

  // The pass reads the table's own records: copying 250,000 flows would cost more than the
  // rules. Nothing changes the table until the pass ends.
  risk::FlowRefs flows = risk::flow_table_sorted_refs(engine.flows);
  // Removes pointers only; the records stay in the table. Correlation, rules and the attach steps
  // below all see this reduced list.
  std::erase_if(flows, [](const core::NetworkFlow* flow) { return !counts_for_findings(*flow); });

  std::vector<core::FileFlowCorrelation> correlations =
      risk::correlation_evaluate_flows(engine.correlator, flows);
  // A failure here returns before the rules run, with skipped rules, suppression counts and stored
  // findings as the previous pass left them.
  VELK_RETURN_IF_ERROR(engine.store.replace_correlations(correlations));

  risk::RuleEvaluation evaluation =
      risk::risk_evaluate_flows(engine.risk, flows, correlations, engine.capabilities);
  // Host findings join before the filters below, so disabling, severity overrides, approvals and
  // automatic blocking apply to them as well.
  if (engine.host_rules) risk::risk_append_rule_output(evaluation, engine.host_rules());
  if (engine.stored_capabilities != nullptr) {
    merge_skipped_rules(evaluation.skipped_rules,
                        risk::risk_skipped_flow_rules(engine.risk, *engine.stored_capabilities));
  }

  std::vector<core::SecurityFinding>& findings = evaluation.findings;
  const auto disabled = [&](std::string_view rule_id) {
    return !engine.decisions.rule_settings.setting(rule_id).enabled;
  };
  // A disabled rule leaves both lists, so it is not reported as skipped for missing capabilities
  // either.
  std::erase_if(findings, [&](const core::SecurityFinding& f) { return disabled(f.rule_id); });
  std::erase_if(evaluation.skipped_rules,
                [&](const risk::SkippedRule& s) { return disabled(s.rule_id); });
  // Overrides go in before the sort, so that it orders by the severities the user set.
  for (core::SecurityFinding& finding : findings) {
    if (const auto severity =
            engine.decisions.rule_settings.setting(finding.rule_id).severity_override) {
      finding.severity = *severity;
    }
  }
  risk::risk_sort_findings(findings);

  // Both must precede the next steps: a finding without a trust subject cannot be approved, and
  // one without a blockable path cannot be blocked. Approvals then come before blocking, so an
  // approved finding blocks no program.
  attach_blockable_paths(findings, flows);
  attach_trust_subjects(findings, flows);
  apply_approvals(engine, findings);

  core::EnforcementState enforcement = with_automatic_blocks(engine, findings);
  // Writes only when a block was added, and to the store first: if the save fails, the state in
  // memory stays as it was.
  if (enforcement != engine.decisions.enforcement) {
    VELK_RETURN_IF_ERROR(engine.store.save_enforcement_state(enforcement));
    engine.decisions.enforcement = std::move(enforcement);
  }

  // Copied, because the evaluation's own list is moved into the result below.
  engine.skipped_rules = evaluation.skipped_rules;
  VELK_RETURN_IF_ERROR(engine.store.replace_findings(findings));
  return FindingsEvaluation{std::move(correlations), std::move(findings),
                            std::move(evaluation.skipped_rules)};
}

Result<std::optional<FindingsEvaluation>> engine_evaluate_findings_throttled(FindingsEngine& engine,
                                                                             int64_t now) {
  // The engine's recorded call time takes precedence over the argument. A held pass is a success
  // with an empty optional, and the flag leaves it owed for a later flush or force.
  if (throttle_holds(engine, engine.bookkeeping.now_unix_ms.value_or(now))) {
    engine.bookkeeping.findings_pending = true;
    return std::optional<FindingsEvaluation>{};
  }
  auto evaluation = engine_evaluate_findings(engine);
  VELK_RETURN_IF_ERROR(evaluation);
  return std::optional<FindingsEvaluation>(std::move(evaluation).value());
}

// Records the time even when nothing is owed, and a pass run here is stamped with it. While the
// throttle holds, the flag stays set for a later call.
Status engine_flush_pending_findings(FindingsEngine& engine, int64_t now) {
  engine.bookkeeping.now_unix_ms = now;
  if (!engine.bookkeeping.findings_pending || throttle_holds(engine, now)) return Status::Ok();
  auto evaluation = engine_evaluate_findings(engine);
  VELK_RETURN_IF_ERROR(evaluation);
  return Status::Ok();
}

// Ignores the throttle and takes no time: the pass is stamped with the engine's recorded call
// time, or the high-water mark if there is none.
Status engine_force_pending_findings(FindingsEngine& engine) {
  if (!engine.bookkeeping.findings_pending) return Status::Ok();
  auto evaluation = engine_evaluate_findings(engine);
  VELK_RETURN_IF_ERROR(evaluation);
  return Status::Ok();
}

// Evaluates with no flows and no correlations, so the flow rules' skipped list rests on the
// capabilities alone. Only the skipped rules are returned; host findings are dropped.
std::vector<risk::SkippedRule> skipped_without_data(
    const risk::FlowRuleEngine& risk, risk::RuleEvaluation host_output,
    const core::CollectorCapabilities& capabilities) {
  risk::RuleEvaluation evaluation = risk::risk_evaluate_flows(risk, {}, {}, capabilities);
  risk::risk_append_rule_output(evaluation, std::move(host_output));
  return std::move(evaluation.skipped_rules);
}

void merge_skipped_rules(std::vector<risk::SkippedRule>& skipped,
                         std::vector<risk::SkippedRule> extra) {
  for (risk::SkippedRule& entry : extra) {
    const auto it = std::find_if(skipped.begin(), skipped.end(), [&](const risk::SkippedRule& s) {
      return s.rule_id == entry.rule_id;
    });
    // For a rule already listed, the extra entry's missing capabilities replace the old ones
    // rather than adding to them: A with {x} merged with A with {y} gives A with {y}.
    if (it != skipped.end()) {
      it->missing_capabilities = std::move(entry.missing_capabilities);
    } else {
      skipped.push_back(std::move(entry));
    }
  }
}

// An approval covers one rule for one subject; the same subject under another rule does not match.
bool trust_state_contains(const core::TrustState& trust, std::string_view rule_id,
                          const core::TrustSubject& subject) {
  return std::any_of(trust.behaviors.begin(), trust.behaviors.end(),
                     [&](const core::TrustedBehavior& behavior) {
                       return behavior.rule_id == rule_id && behavior.subject == subject;
                     });
}

// Gives one status per known rule, in the order of all_rules. Disabled wins over skipped, and a
// rule that is neither keeps the state RuleStatus starts with.
std::vector<RuleStatus> engine_rule_statuses(const core::RuleSettings& rule_settings,
                                             std::span<const risk::SkippedRule> skipped_rules) {
  std::vector<RuleStatus> statuses;
  statuses.reserve(risk::kRuleCount);
  for (const risk::RuleMetadata& rule : risk::all_rules()) {
    const core::RuleSetting setting = rule_settings.setting(rule.id);
    RuleStatus status;
    status.rule_id = std::string(rule.id);
    status.auto_block = setting.auto_block;
    status.severity_override = setting.severity_override;
    if (!setting.enabled) {
      status.state = RuleState::kDisabled;
    } else {
      const auto skipped =
          std::find_if(skipped_rules.begin(), skipped_rules.end(),
                       [&](const risk::SkippedRule& s) { return s.rule_id == rule.id; });
      if (skipped != skipped_rules.end()) {
        status.state = RuleState::kSkipped;
        status.missing_capabilities = skipped->missing_capabilities;
      }
    }
    statuses.push_back(std::move(status));
  }
  return statuses;
}

}  // namespace velk::api
