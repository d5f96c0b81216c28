/*
 * Builds records in memory and calls a single rule on them directly, without an engine in between.
 * A test wraps its records with the inventory template, passes the result to the harness,
 * optionally with an earlier inventory as baseline, and then reduces the returned matches to
 * strings or looks up one evidence item.
 */
#pragma once

// Small fixtures for the host rule tests: programs with a given signature, inventories, and a
// harness that runs one rule against a new inventory and an optional baseline.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/ip_address.h"
#include "core/records/host_state_record.h"
#include "core/risk/host_rule.h"
#include "core/risk/host_rule_engine.h"
#include "core/risk/ip_test_util.h"

namespace velk::risk::testing {

// The harness trusts the first team by default and not the second, so tests can tell a trusted
// team from a merely valid one.
inline constexpr std::string_view kTrustedTeam = "TRUSTED001";
inline constexpr std::string_view kVendorTeam = "VENDOR0001";

inline core::CodeSignature sig(core::SigningStatus status,
                               std::optional<std::string> team = std::nullopt,
                               bool platform = false) {
  core::CodeSignature s;
  s.status = status;
  s.team_identifier = std::move(team);
  s.is_platform_binary = platform;
  return s;
}
inline core::CodeSignature unsigned_sig() { return sig(core::SigningStatus::kUnsigned); }
// Ad hoc means trusted status with neither a team nor the platform flag.
inline core::CodeSignature ad_hoc_sig() { return sig(core::SigningStatus::kTrusted); }
inline core::CodeSignature team_sig(std::string team) {
  return sig(core::SigningStatus::kTrusted, std::move(team));
}

// Without a signature argument the facts carry no signature at all, which is not the same as
// unsigned_sig(), a verdict of unsigned.
inline core::ExecutableFacts program(std::string path,
                                     std::optional<core::CodeSignature> signature = std::nullopt) {
  core::ExecutableFacts facts;
  facts.path = std::move(path);
  facts.signature = std::move(signature);
  return facts;
}

// The type of data decides which section the inventory is of, so callers pass a typed list even
// when it is empty.
template <class Data>
core::HostInventory inventory(Data data,
                              core::InventoryStatus status = core::InventoryStatus::kComplete,
                              std::optional<std::string> detail = std::nullopt) {
  core::HostInventory inv;
  inv.status = status;
  inv.status_detail = std::move(detail);
  inv.data.value = std::move(data);
  return inv;
}

// Runs one rule the way the engine does, with the trusted set {kTrustedTeam}.
class RuleHarness {
 public:
  std::vector<HostRuleMatch> run(const HostRule& rule, const core::HostInventory& current,
                                 const core::HostInventory* baseline = nullptr,
                                 int64_t observed_at = 2'000'000, int64_t baseline_at = 1'000'000,
                                 bool exact_byte_counters = false) const {
    // baseline_at counts only with a baseline, so time and pointer are either both set or both
    // absent.
    const HostRuleContext context{
        .baseline_observed_at_unix_ms =
            baseline ? std::optional<int64_t>(baseline_at) : std::nullopt,
        .inventory = current,
        .trusted_team_ids = trusted,
        .known_dns_servers = known_dns_servers,
        .baseline = baseline,
        .observed_at_unix_ms = observed_at,
        .exact_byte_counters = exact_byte_counters,
    };
    return rule.evaluate(context);
  }

  TrustedTeamIds trusted{std::string(kTrustedTeam)};
  // Filled by a test before run(), which is const and adds nothing to it.
  std::map<std::string, std::set<IpAddress>> known_dns_servers;
};

inline std::vector<std::string> subjects(const std::vector<HostRuleMatch>& matches) {
  std::vector<std::string> out;
  for (const HostRuleMatch& m : matches) out.push_back(m.subject);
  return out;
}

// "key=value" for every evidence item, in order, for whole-list comparisons.
inline std::vector<std::string> evidence_lines(const std::vector<core::FindingEvidence>& evidence) {
  std::vector<std::string> out;
  for (const core::FindingEvidence& e : evidence) out.push_back(e.key + "=" + e.value);
  return out;
}

// Returns the first item with the key, or null. The pointer refers into the given vector, which
// must outlive it.
inline const core::FindingEvidence* evidence_item(
    const std::vector<core::FindingEvidence>& evidence, std::string_view key) {
  for (const core::FindingEvidence& e : evidence) {
    if (e.key == key) return &e;
  }
  return nullptr;
}

}  // namespace velk::risk::testing
