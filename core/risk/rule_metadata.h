#pragma once

// The fixed facts about the 26 detection rules: their identifiers in engine order, which
// family evaluates them, which collector capabilities each needs, and the host rules' section
// and flags. Everything that lists, validates or skips rules reads this one table, so the
// rule statuses, the rule-setting check and the two rule engines cannot disagree.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/records/enums.h"

namespace velk::core {
enum class Capability : uint8_t;  // flow_record.h
}  // namespace velk::core

namespace velk::risk {

// A position in core::CollectorCapabilities (0 network_metadata … 19 device_management).
using CapabilityId = core::Capability;

enum class RuleFamily : uint8_t {
  kFlow,  // judged on the connections of each findings pass
  kHost,  // judged once per host inventory of its section
};

struct RuleMetadata {
  std::string_view id;
  RuleFamily family;
  // What the rule needs, in the order a skipped rule reports the missing ones. A host rule
  // needs exactly the capability of its inventory section.
  std::span<const CapabilityId> required_capabilities;
  // Runs only while the public catalogue is loaded.
  bool needs_catalogue = false;
  // Host rules only: the inventory section they read and their two constant flags.
  std::optional<core::InventorySection> section;
  bool keeps_higher_severity = false;
  bool needs_baseline = false;
};

inline constexpr size_t kFlowRuleCount = 10;  // nine rule objects, then FILE-NET-001
inline constexpr size_t kHostRuleCount = 16;
inline constexpr size_t kRuleCount = kFlowRuleCount + kHostRuleCount;

inline constexpr std::string_view kFileNetRuleId = "FILE-NET-001";

// All 26 rules: the ten flow rules in engine order (FILE-NET-001 tenth), then the sixteen
// host rules in engine order.
std::span<const RuleMetadata> all_rules();
std::span<const RuleMetadata> flow_rules_metadata();
std::span<const RuleMetadata> host_rules_metadata();

// The entry whose id equals `rule_id` byte for byte, or null. No case folding: a rule
// setting for "net-port-001" names no rule.
const RuleMetadata* find_rule(std::string_view rule_id);
inline bool is_known_rule_id(std::string_view rule_id) { return find_rule(rule_id) != nullptr; }

// The capability a host inventory section stands for (section s is capability s + 11).
CapabilityId section_capability(core::InventorySection section);

// The text keys of a rule's finding: "finding." + rule id + ".title" / ".summary" /
// ".remediation".
std::string finding_title_key(std::string_view rule_id);
std::string finding_summary_key(std::string_view rule_id);
std::string finding_remediation_key(std::string_view rule_id);

}  // namespace velk::risk
