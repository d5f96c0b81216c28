#pragma once

// The findings pass: turns the engine's in-memory picture (flow table, recent file activity,
// host-inventory findings) into the current list of findings and makes the store hold
// exactly that list. On the way it applies the user's decisions: disabled rules, severity
// overrides, approvals (which hide findings and are counted) and automatic blocking.
//
// Every pass recomputes everything; continuity comes from the finding ids, and the store
// replaces by difference, so a pass whose findings did not change writes nothing. Passes are
// throttled to one per findings interval while observations stream in; a held-back pass is
// owed (findings_pending) and settled by the callers that read findings.
//
// All functions run on the engine's thread with the state to themselves. Only the store can
// fail; its error is returned as it is ("store.*").

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/api/engine_bookkeeping.h"
#include "core/base/result.h"
#include "core/records/file_activity_record.h"
#include "core/records/finding_record.h"
#include "core/risk/risk_engine.h"

namespace velk::core {
struct CollectorCapabilities;  // flow_record.h
struct RuleSettings;           // decision_records.h
struct TrustState;
}  // namespace velk::core

namespace velk::risk {
class FileActivityLog;  // correlation.h
class FlowTable;        // flow_table.h
}  // namespace velk::risk

namespace velk::store {
class CoreStore;  // core_store.h
}  // namespace velk::store

namespace velk::api {

struct DecisionState;  // decision_state.h

// An approval as the suppression counts key it: rule id and trust subject.
struct SuppressionKey {
  std::string rule_id;
  core::TrustSubject subject;

  friend bool operator==(const SuppressionKey&, const SuppressionKey&) = default;
};
struct SuppressionKeyHash {
  size_t operator()(const SuppressionKey& key) const;
};
// How many findings each approval hid in the last pass (saturating at the u32 maximum).
using SuppressedFindingCounts = std::unordered_map<SuppressionKey, uint32_t, SuppressionKeyHash>;

// The shortest time between two passes while observations arrive (handles made by
// velk_core_create throttle with it).
inline constexpr int64_t kFindingsIntervalMs = 1'000;

// The result of one pass.
struct FindingsEvaluation {
  std::vector<core::FileFlowCorrelation> correlations;
  std::vector<core::SecurityFinding> findings;  // in final order, hidden ones left out
  std::vector<risk::SkippedRule> skipped_rules;
};

// The engine state a pass reads and writes, by reference: the bookkeeping and decisions parts
// whole, and the members of the same name in the detection part and the store. The engine
// builds one of these around its state for each call (findings_engine_for, engine_findings.h).
struct FindingsEngine {
  // Clock, throttle and flags. The pass moves now_unix_ms, ready, findings_pending, the last
  // evaluation time and the stalled-at mark; it reads the throttle and the high-water mark.
  EngineBookkeeping& bookkeeping;

  // What the findings rest on.
  const risk::FlowTable& flows;
  const risk::FileActivityLog& correlator;
  const risk::FlowRuleEngine& risk;
  // The host rules' current output: their kept findings and the host rules that cannot run.
  // Empty (no function) while the engine has no host rules.
  std::function<risk::RuleEvaluation()> host_rules;
  // The capability record of the pass.
  const core::CollectorCapabilities& capabilities;
  // Only for an engine that keeps per-collector capability reports: its stored effective
  // record, against which the flow rules' skips are recomputed and merged in. Null otherwise.
  const core::CollectorCapabilities* stored_capabilities = nullptr;

  // The user's decisions; automatic blocks are added to the enforcement state once stored.
  DecisionState& decisions;

  // Results of the last pass that are kept in memory only.
  std::vector<risk::SkippedRule>& skipped_rules;
  SuppressedFindingCounts& suppressed_finding_counts;
  // One entry per hidden finding: its related flow ids as 36-character lower-case texts.
  std::vector<std::vector<std::string>>& suppressed_flow_ids;

  store::CoreStore& store;
};

// One pass, now. Steps already done stay done when a store write fails: after a failed
// correlation write only the flags and time moved; after a failed enforcement write the
// correlations and approval counts are new; after a failed findings write everything but the
// stored findings is new. findings_pending is cleared in every case.
Result<FindingsEvaluation> engine_evaluate_findings(FindingsEngine& engine);

// A pass unless the last one is less than the findings interval old (measured at
// now_unix_ms, else at `now`); then the pass is only owed and nothing is returned. A time
// earlier than the last pass (clock stepped back) evaluates. Without a throttle every call
// evaluates.
Result<std::optional<FindingsEvaluation>> engine_evaluate_findings_throttled(FindingsEngine& engine,
                                                                             int64_t now);

// Records `now` as the engine's call time, then settles an owed pass unless the throttle
// still holds it back.
Status engine_flush_pending_findings(FindingsEngine& engine, int64_t now);

// Settles an owed pass without asking the throttle.
Status engine_force_pending_findings(FindingsEngine& engine);

// The skipped-rule list of a state that holds no data yet: the flow rules over no flows with
// the given capabilities, then the host rules' output. Findings are discarded.
std::vector<risk::SkippedRule> skipped_without_data(
    const risk::FlowRuleEngine& risk, risk::RuleEvaluation host_output,
    const core::CollectorCapabilities& capabilities);

// Folds a skip list computed against another record into `skipped`: an entry for a rule
// already listed replaces its missing capabilities, any other is appended.
void merge_skipped_rules(std::vector<risk::SkippedRule>& skipped,
                         std::vector<risk::SkippedRule> extra);

// Whether the trust list holds exactly this rule and subject.
bool trust_state_contains(const core::TrustState& trust, std::string_view rule_id,
                          const core::TrustSubject& subject);

enum class RuleState : uint8_t { kActive = 0, kSkipped = 1, kDisabled = 2 };

struct RuleStatus {
  std::string rule_id;
  std::vector<risk::CapabilityId> missing_capabilities;
  bool auto_block = false;
  RuleState state = RuleState::kActive;
  std::optional<core::Severity> severity_override;

  friend bool operator==(const RuleStatus&, const RuleStatus&) = default;
};

// All 26 rules, flow rules first (FILE-NET-001 tenth), each with its state from the rule
// settings and the last pass's skipped list.
std::vector<RuleStatus> engine_rule_statuses(const core::RuleSettings& rule_settings,
                                             std::span<const risk::SkippedRule> skipped_rules);

}  // namespace velk::api
