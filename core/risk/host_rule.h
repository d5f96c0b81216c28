#pragma once

// The interface of a host rule and what one evaluation hands it. Host rules run when an
// inventory of their section arrives and may compare it with the previous inventory of that
// section (the baseline); each reported thing is a match, which the host rule engine turns
// into a finding keyed by rule and subject.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/ip_address.h"
#include "core/records/enums.h"
#include "core/records/finding_record.h"
#include "core/records/host_state_record.h"
#include "core/risk/host_assessment.h"
#include "core/risk/rule_metadata.h"

namespace velk::risk {

// What a rule's evaluate receives; valid for one call.
struct HostRuleContext {
  // Present exactly when `baseline` is.
  std::optional<int64_t> baseline_observed_at_unix_ms;
  const core::HostInventory& inventory;
  const TrustedTeamIds& trusted_team_ids;
  // The DNS servers seen on each network before this inventory.
  const std::map<std::string, std::set<IpAddress>>& known_dns_servers;
  const core::HostInventory* baseline = nullptr;
  int64_t observed_at_unix_ms = 0;
  // The core's current effective exact_byte_counters flag.
  bool exact_byte_counters = false;
};

// One thing a rule reports, before it becomes a finding. `subject` is unique within the rule.
struct HostRuleMatch {
  std::string subject;
  std::vector<core::FindingEvidence> evidence;
  float confidence = 0.0f;
  core::Severity severity = core::Severity::kLow;
};

// A host rule object. It carries no data of its own; its section and its two flags come from
// the one rule table (rule_metadata.h), so the engine and the rule statuses cannot disagree.
class HostRule {
 public:
  explicit HostRule(std::string_view id);
  virtual ~HostRule() = default;
  HostRule(const HostRule&) = delete;
  HostRule& operator=(const HostRule&) = delete;

  std::string_view id() const { return metadata_->id; }
  core::InventorySection inventory_section() const { return *metadata_->section; }
  bool keeps_higher_severity() const { return metadata_->keeps_higher_severity; }
  bool needs_baseline() const { return metadata_->needs_baseline; }

  // The matches for one inventory of the rule's section. Never fails; a rule handed data of
  // another section finds nothing.
  virtual std::vector<HostRuleMatch> evaluate(const HostRuleContext& context) const = 0;
  // Whether the rule can run at all, whatever the inventories.
  virtual bool is_available() const { return true; }

 private:
  const RuleMetadata* metadata_;
};

// The list of a section's data in the context's new inventory (empty for another section),
// and in its baseline (null when there is none or it is of another section).
template <class Item>
const std::vector<Item>& inventory_items(const core::HostInventory& inventory) {
  static const std::vector<Item> kNone;
  const auto* items = std::get_if<std::vector<Item>>(&inventory.data.value);
  return items != nullptr ? *items : kNone;
}
template <class Data>
const Data* baseline_data(const HostRuleContext& context) {
  return context.baseline != nullptr ? std::get_if<Data>(&context.baseline->data.value) : nullptr;
}

}  // namespace velk::risk
