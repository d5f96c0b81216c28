/*
 * Holds the rules as one constant table, flow rules first and host rules after them, and answers
 * lookups from it. Each row points to a capability list in a constant array of its own, so the
 * spans and pointers handed out stay valid for the whole run. The flow and host views are slices
 * of the same table, which makes the order of its rows part of the contract. The text keys are
 * built from the rule id alone, without consulting the table.
 */
#include "core/risk/rule_metadata.h"

#include <array>

#include "core/records/flow_record.h"

namespace velk::risk {
namespace {

using C = core::Capability;
using S = core::InventorySection;

// The order inside each of these lists is visible outside: missing capabilities are reported in
// it, so rearranging a list changes the results.
constexpr std::array<C, 2> kAppSign = {C::kApplicationAttribution, C::kApplicationSignature};
constexpr std::array<C, 2> kAppPath = {C::kApplicationAttribution, C::kExecutablePath};
constexpr std::array<C, 1> kPort = {C::kNetworkMetadata};
constexpr std::array<C, 1> kUpload = {C::kExactByteCounters};
constexpr std::array<C, 2> kBeacon = {C::kNetworkMetadata, C::kApplicationAttribution};
constexpr std::array<C, 1> kInbound = {C::kInboundFlows};
// Shared by NET-COUNTRY-001 and NET-ASN-001, so an edit here changes both rules.
constexpr std::array<C, 3> kNewDestination = {C::kNetworkMetadata, C::kApplicationAttribution,
                                              C::kDestinationEnrichment};
constexpr std::array<C, 3> kService = {C::kNetworkMetadata, C::kApplicationAttribution,
                                       C::kDomainAttribution};
constexpr std::array<C, 3> kFileNet = {C::kFileEvents, C::kApplicationAttribution,
                                       C::kExactByteCounters};

// One single-capability list per inventory section, indexed by section.
constexpr std::array<std::array<C, 1>, 9> kSectionCapability = {{
    {C::kLaunchItemInventory},
    {C::kApplicationInventory},
    {C::kProcessInventory},
    {C::kListeningSocketInventory},
    {C::kProcessTrafficCounters},
    {C::kNetworkConfiguration},
    {C::kSecurityPosture},
    {C::kSystemExtensionInventory},
    {C::kDeviceManagement},
}};

// The span is stored, not its elements, so the list passed in must have static lifetime. Flow
// rules get no section, so section must be checked before it is dereferenced.
constexpr RuleMetadata flow(std::string_view id, std::span<const C> needs, bool catalogue = false) {
  return RuleMetadata{id, RuleFamily::kFlow, needs, catalogue, std::nullopt, false, false};
}

constexpr RuleMetadata host(std::string_view id, S section, bool keeps_higher, bool baseline,
                            bool catalogue = false) {
  // The section number is the index into the list array. The table is built at compile time, so an
  // index past its end fails to compile.
  return RuleMetadata{
      id,        RuleFamily::kHost, kSectionCapability[static_cast<size_t>(section)],
      catalogue, section,           keeps_higher,
      baseline};
}

// The array accepts fewer rows than kRuleCount and fills the rest with empty entries, so the count
// has to change together with the rows.
constexpr std::array<RuleMetadata, kRuleCount> kRules = {
    flow("APP-SIGN-001", kAppSign),
    flow("APP-PATH-001", kAppPath),
    flow("NET-PORT-001", kPort),
    flow("NET-UPLOAD-001", kUpload),
    flow("NET-BEACON-001", kBeacon),
    flow("NET-INBOUND-001", kInbound),
    flow("NET-COUNTRY-001", kNewDestination),
    flow("NET-ASN-001", kNewDestination),
    flow("NET-SERVICE-001", kService, /*catalogue=*/true),
    flow(kFileNetRuleId, kFileNet),
    host("PERSIST-LAUNCHD-001", S::kLaunchItems, false, true),
    host("PERSIST-LOGIN-001", S::kLaunchItems, false, true),
    host("PERSIST-SCHED-001", S::kLaunchItems, false, true),
    host("APP-MASQ-001", S::kProcesses, false, false),
    host("APP-SIGN-002", S::kApplications, false, true),
    host("APP-QUAR-001", S::kProcesses, false, false),
    host("APP-ENT-001", S::kProcesses, false, false),
    host("PROC-TREE-001", S::kProcesses, false, false),
    host("PROC-SETUID-001", S::kProcesses, false, false),
    host("NET-LISTEN-001", S::kListeningSockets, false, false),
    host("NET-PROCBYTES-001", S::kProcessTraffic, false, true),
    host("NET-DNSCFG-001", S::kNetworkConfiguration, false, true),
    host("SYS-POSTURE-001", S::kSecurityPosture, true, true),
    host("SYS-EXT-001", S::kSystemExtensions, false, true),
    host("SYS-PROFILE-001", S::kDeviceManagement, false, true),
    host("APP-LABEL-001", S::kLaunchItems, false, false, /*catalogue=*/true),
};

std::string finding_key(std::string_view rule_id, std::string_view suffix) {
  std::string key;
  // The 8 is the length of "finding.", so NET-PORT-001 with ".title" reserves 8 + 12 + 6 = 26
  // characters, exactly what is appended.
  key.reserve(8 + rule_id.size() + suffix.size());
  key.append("finding.").append(rule_id).append(suffix);
  return key;
}

}  // namespace

std::span<const RuleMetadata> all_rules() { return kRules; }

std::span<const RuleMetadata> flow_rules_metadata() {
  return std::span<const RuleMetadata>(kRules).first(kFlowRuleCount);
}

std::span<const RuleMetadata> host_rules_metadata() {
  return std::span<const RuleMetadata>(kRules).subspan(kFlowRuleCount);
}

const RuleMetadata* find_rule(std::string_view rule_id) {
  // Compares ids byte by byte and returns null for an unknown one. The result points into the
  // table, so the caller does not own it.
  for (const RuleMetadata& rule : kRules) {
    if (rule.id == rule_id) return &rule;
  }
  return nullptr;
}

CapabilityId section_capability(core::InventorySection section) {
  // Relies on the capabilities being numbered from 11 in section order: launch items, section 0,
  // give 11 and security posture, section 6, gives 17. Both enumerations and kSectionCapability
  // have to keep that order.
  return static_cast<CapabilityId>(static_cast<uint8_t>(section) + 11);
}

std::string finding_title_key(std::string_view rule_id) { return finding_key(rule_id, ".title"); }
std::string finding_summary_key(std::string_view rule_id) {
  return finding_key(rule_id, ".summary");
}
std::string finding_remediation_key(std::string_view rule_id) {
  return finding_key(rule_id, ".remediation");
}

}  // namespace velk::risk
