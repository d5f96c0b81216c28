#pragma once

// What the host rules share when they judge a program found in an inventory (the program of
// a launch item, the executable of a process, a listening socket or a traffic sample): one
// way to build evidence, one text form of a code signature, two tests on paths, and the
// assessment that decides whether a program is worth reporting at all. The launch-item rules
// also share their change test and evidence list. Pure functions.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/finding_record.h"
#include "core/records/inventory_item_records.h"

namespace velk::risk {

// Code-signing team identifiers whose signed programs the host rules never report.
using TrustedTeamIds = std::set<std::string, std::less<>>;

// An evidence item of a host rule: source "host_inventory".
core::FindingEvidence host_evidence(std::string_view key, std::string value,
                                    core::EvidenceQuality quality = core::EvidenceQuality::kExact);

// The text form of a signature: a word from the status ("unknown", "unsigned", "invalid";
// for a trusted one "platform", "ad_hoc" or "team_signed"), then ":" and the team identifier
// whenever the signature names one.
std::string signature_text(const core::CodeSignature& signature);

// The evidence item `key` with the signature's text (exact), or "unavailable" (quality
// unavailable) when there is no signature record.
core::FindingEvidence risk_signature_state(std::string_view key,
                                           const std::optional<core::CodeSignature>& signature);

// Under a location the system protects: starts with "/System/", "/usr/", "/bin/", "/sbin/"
// or "/Library/Apple/", but not "/usr/local/". Byte-wise and case-sensitive.
bool path_is_system_location(std::string_view path);

// A place where the user (or anything running as the user) can drop a program: the shared
// user folder, a user's Library or Downloads folder, the temporary folders, or anything
// inside a hidden directory or hidden itself. The user-folder and temporary-folder tests
// ignore ASCII case, as the system's default file system does.
bool path_is_user_writable_location(std::string_view path);

// Why a program is worth reporting; at least one flag is set.
struct ExecutableRisk {
  bool user_writable = false;
  bool untrusted_signature = false;

  friend bool operator==(const ExecutableRisk&, const ExecutableRisk&) = default;
};

// Whether a program is worth reporting: unsigned or invalid programs always are; programs
// without a verdict only from a user-writable place; trusted ones only when ad hoc signed or
// in a user-writable place, and never when signed by a trusted team.
std::optional<ExecutableRisk> host_executable_risk(const core::ExecutableFacts& facts,
                                                   const TrustedTeamIds& trusted_team_ids);

// An item whose program moved or whose program's signing team changed. Label, flags,
// schedule and signing status alone do not count.
bool launch_item_changed(const core::LaunchItem& previous, const core::LaunchItem& current);

// The evidence of a launch-item finding: identifier, kind, change, program path, whether the
// path is user-writable, the program's signature and, when present, the label.
std::vector<core::FindingEvidence> launch_item_evidence(const core::LaunchItem& item,
                                                        std::string_view change,
                                                        const core::ExecutableFacts& program,
                                                        bool user_writable);

}  // namespace velk::risk
