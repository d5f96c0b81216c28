// The system configuration rules: a public DNS server new to the current network and proxy
// auto-configuration switched on; disabled security controls; newly enabled system extensions
// of untrusted teams; changes of device-management enrolment and new configuration profiles.

#include <algorithm>
#include <utility>

#include "core/risk/evidence.h"
#include "core/risk/host_rule_engine.h"
#include "core/risk/host_rules.h"

namespace velk::risk {
namespace {

bool in_v4_block(const std::array<uint8_t, 16>& b, uint8_t first, uint8_t second, int prefix) {
  const uint32_t address =
      (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  const uint32_t block = (uint32_t{first} << 24) | (uint32_t{second} << 16);
  // Shifting a 32-bit value by 32 is undefined, so prefix 0 gets its own zero mask. Other prefixes
  // must lie in 1 to 32.
  const uint32_t mask = prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix);
  return (address & mask) == block;
}

// Whether a configured DNS server could be a resolver on the Internet, as opposed to the
// router, a local forwarder or an address that cannot be one.
bool is_public_resolver(const IpAddress& server) {
  std::array<uint8_t, 16> v4{};
  bool is_v4 = server.is_v4();
  if (is_v4) {
    v4 = server.bytes;
  } else if (server.is_v4_mapped()) {
    // The same resolver written as an IPv4-mapped address is judged as that IPv4 address.
    is_v4 = true;
    // The IPv4 octets of a mapped address are its last four bytes. They move to the front because
    // the tests below read bytes 0 to 3.
    std::copy(server.bytes.begin() + 12, server.bytes.end(), v4.begin());
  }
  if (is_v4) {
    const bool all_zero = v4[0] == 0 && v4[1] == 0 && v4[2] == 0 && v4[3] == 0;
    const bool all_ones = v4[0] == 255 && v4[1] == 255 && v4[2] == 255 && v4[3] == 255;
    return !all_zero && !all_ones && !in_v4_block(v4, 10, 0, 8) && !in_v4_block(v4, 127, 0, 8) &&
           !in_v4_block(v4, 169, 254, 16) && !in_v4_block(v4, 172, 16, 12) &&
           !in_v4_block(v4, 192, 168, 16) && !in_v4_block(v4, 100, 64, 10);
  }
  const auto& b = server.bytes;
  bool leading_zero = true;
  // Covers the first 15 bytes and leaves the last one to the next line, which tells :: and ::1
  // from other addresses with a zero start.
  for (size_t i = 0; i < 15; ++i) leading_zero &= b[i] == 0;
  if (leading_zero && (b[15] == 0 || b[15] == 1)) return false;  // :: and ::1
  // The mask keeps the top two bits of the second byte: 0xbf gives 0x80, so febf::1 is link-local,
  // while 0xc0 stays 0xc0, so fec0::1 passes on.
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return false;       // fe80::/10
  // Clearing the lowest bit lets one comparison cover both fc and fd.
  if ((b[0] & 0xfe) == 0xfc) return false;                       // fc00::/7
  return true;
}

// Appended after the items that describe the change, so those keep the leading positions. Without
// a router the item is left out rather than written as empty.
void append_network(std::vector<core::FindingEvidence>& evidence, const std::string& interface,
                    const std::optional<IpAddress>& router) {
  evidence.push_back(host_evidence("network.primary_interface", interface));
  if (router) evidence.push_back(host_evidence("network.router", format_ip(*router)));
}

// The baseline supplies the network's identity and the earlier proxy setting. Whether a DNS server
// is new is decided by the context's known servers for this network, not by the baseline's own
// server list.
class NetDnsCfgRule final : public HostRule {
 public:
  NetDnsCfgRule() : HostRule("NET-DNSCFG-001") {}

  std::vector<HostRuleMatch> evaluate(const HostRuleContext& context) const override {
    std::vector<HostRuleMatch> matches;
    const auto* baseline = baseline_data<core::NetworkConfiguration>(context);
    const auto* current = std::get_if<core::NetworkConfiguration>(&context.inventory.data.value);
    // The interface is needed for the lookup key and the subjects, so a configuration without one
    // cannot be judged. `current` is null when the inventory holds another kind of data.
    if (baseline == nullptr || current == nullptr || !current->primary_interface) return matches;
    // Only changes within one network count: same interface, same router.
    if (baseline->primary_interface != current->primary_interface ||
        baseline->router != current->router) {
      return matches;
    }
    const std::string& interface = *current->primary_interface;
    const auto known_it =
        context.known_dns_servers.find(host_network_key(interface, current->router));
    const std::set<IpAddress>* known =
        known_it == context.known_dns_servers.end() ? nullptr : &known_it->second;

    std::set<IpAddress> reported;
    for (const IpAddress& server : current->dns_servers) {
      if (!is_public_resolver(server)) continue;
      if (known != nullptr && known->contains(server)) continue;
      // A server listed twice is one subject.
      if (!reported.insert(server).second) continue;
      HostRuleMatch match;
      // The subject names interface and server but not the router, which appears in the evidence
      // alone. The same server on another network behind the same interface therefore gives the
      // same subject.
      match.subject = "dns:" + interface + ":" + format_ip(server);
      match.evidence.push_back(host_evidence("network.change", "dns_server_added"));
      match.evidence.push_back(host_evidence("network.dns_server", format_ip(server)));
      append_network(match.evidence, interface, current->router);
      match.confidence = 0.5f;
      match.severity = core::Severity::kMedium;
      matches.push_back(std::move(match));
    }
    // Reports the step from off to on, so a setting that stays on is not raised again against a
    // baseline that already has it on. This match follows the DNS ones.
    if (current->proxy_auto_config_enabled && !baseline->proxy_auto_config_enabled) {
      HostRuleMatch match;
      match.subject = "pac:" + interface;
      match.evidence.push_back(host_evidence("network.change", "proxy_auto_config_enabled"));
      append_network(match.evidence, interface, current->router);
      match.confidence = 0.5f;
      match.severity = core::Severity::kMedium;
      matches.push_back(std::move(match));
    }
    return matches;
  }
};

// Unlike the other rules here, this one works without a baseline. A control that is disabled now
// is reported either way; the baseline decides the severity and the wording of the change.
class SysPostureRule final : public HostRule {
 public:
  SysPostureRule() : HostRule("SYS-POSTURE-001") {}

  std::vector<HostRuleMatch> evaluate(const HostRuleContext& context) const override {
    using Controls = std::vector<core::SecurityControl>;
    std::vector<HostRuleMatch> matches;
    const Controls* previous = baseline_data<Controls>(context);
    for (const core::SecurityControl& control :
         inventory_items<core::SecurityControl>(context.inventory)) {
      if (control.state != core::SecurityControlState::kDisabled) continue;
      // An earlier entry must say enabled outright. Enabled then disabled gives high severity; an
      // earlier unknown state, a missing entry or no baseline gives low.
      const bool changed =
          previous != nullptr &&
          std::any_of(previous->begin(), previous->end(), [&](const core::SecurityControl& p) {
            return p.kind == control.kind && p.state == core::SecurityControlState::kEnabled;
          });
      const std::string kind(records::spelling(control.kind));
      HostRuleMatch match;
      match.subject = kind;
      match.evidence.push_back(host_evidence("security_control.kind", kind));
      match.evidence.push_back(host_evidence(
          "security_control.change", changed ? "disabled_since_previous_check" : "disabled"));
      match.confidence = 0.9f;
      match.severity = changed ? core::Severity::kHigh : core::Severity::kLow;
      matches.push_back(std::move(match));
    }
    return matches;
  }
};

// Without a baseline nothing can be called newly enabled, so a first inventory yields no matches
// instead of one for each extension already installed.
class SysExtRule final : public HostRule {
 public:
  SysExtRule() : HostRule("SYS-EXT-001") {}

  std::vector<HostRuleMatch> evaluate(const HostRuleContext& context) const override {
    using Extensions = std::vector<core::SystemExtension>;
    std::vector<HostRuleMatch> matches;
    const Extensions* baseline = baseline_data<Extensions>(context);
    if (baseline == nullptr) return matches;
    // The views borrow the baseline's strings, which outlive this call. Extensions in other states
    // are left out, so one that was waiting for approval and is now enabled counts as new.
    std::set<std::string_view> enabled_before;
    for (const core::SystemExtension& x : *baseline) {
      if (x.state == core::SystemExtensionState::kEnabled) enabled_before.insert(x.identifier);
    }
    for (const core::SystemExtension& x :
         inventory_items<core::SystemExtension>(context.inventory)) {
      if (x.state != core::SystemExtensionState::kEnabled) continue;
      // An extension without a team identifier cannot be excused by the trusted list and goes on
      // to the next test.
      if (x.team_identifier && context.trusted_team_ids.contains(*x.team_identifier)) continue;
      if (enabled_before.contains(x.identifier)) continue;
      HostRuleMatch match;
      match.subject = x.identifier;
      match.evidence.push_back(host_evidence("system_extension.identifier", x.identifier));
      if (x.team_identifier) {
        match.evidence.push_back(
            host_evidence("system_extension.team_identifier", *x.team_identifier));
      } else {
        // The missing team is stated with its own quality mark, so the evidence has two items in
        // the same order in both branches.
        match.evidence.push_back(host_evidence("system_extension.team_identifier", "unavailable",
                                               core::EvidenceQuality::kUnavailable));
      }
      match.confidence = 0.7f;
      match.severity = core::Severity::kMedium;
      matches.push_back(std::move(match));
    }
    return matches;
  }
};

class SysProfileRule final : public HostRule {
 public:
  SysProfileRule() : HostRule("SYS-PROFILE-001") {}

  std::vector<HostRuleMatch> evaluate(const HostRuleContext& context) const override {
    std::vector<HostRuleMatch> matches;
    const auto* baseline = baseline_data<core::DeviceManagement>(context);
    const auto* current = std::get_if<core::DeviceManagement>(&context.inventory.data.value);
    if (baseline == nullptr || current == nullptr) return matches;
    // Both states must be known before they are compared. A change in either direction is
    // reported, but unknown to true is not.
    if (baseline->mdm_enrolled && current->mdm_enrolled &&
        *baseline->mdm_enrolled != *current->mdm_enrolled) {
      HostRuleMatch match;
      match.subject = "mdm_enrollment";
      match.evidence.push_back(
          host_evidence("device_management.mdm_enrolled", evidence_bool(*current->mdm_enrolled)));
      match.confidence = 0.5f;
      match.severity = core::Severity::kMedium;
      matches.push_back(std::move(match));
    }
    // Views into the baseline and current inventories spare copying the identifiers; both
    // inventories must stay unchanged while the sets are in use.
    const std::set<std::string_view> before(baseline->profile_identifiers.begin(),
                                            baseline->profile_identifiers.end());
    std::set<std::string_view> reported;
    for (const std::string& profile : current->profile_identifiers) {
      // A profile known before is skipped without being inserted; a repeated new one fails the
      // insertion. Profiles that were removed are not looked for.
      if (before.contains(profile) || !reported.insert(profile).second) continue;
      HostRuleMatch match;
      match.subject = "profile:" + profile;
      match.evidence.push_back(host_evidence("device_management.profile_added", profile));
      match.confidence = 0.5f;
      match.severity = core::Severity::kMedium;
      matches.push_back(std::move(match));
    }
    return matches;
  }
};

}  // namespace

// The rule classes are local to this file, so these factories are how other code obtains them.
// Each call creates a fresh object owned by the caller.
std::unique_ptr<const HostRule> net_dnscfg_rule() { return std::make_unique<NetDnsCfgRule>(); }
std::unique_ptr<const HostRule> sys_posture_rule() { return std::make_unique<SysPostureRule>(); }
std::unique_ptr<const HostRule> sys_ext_rule() { return std::make_unique<SysExtRule>(); }
std::unique_ptr<const HostRule> sys_profile_rule() { return std::make_unique<SysProfileRule>(); }

}  // namespace velk::risk
