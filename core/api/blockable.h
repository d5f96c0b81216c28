#pragma once

// How a finding names the program a user could act on: the executable path the network
// filter may block, and the trust subject (path plus signer text) an approval stores and
// later findings are compared with. Both are derived at the end of every findings pass; the
// block-list update applies the same blockable test to paths the user sends. Pure functions.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/records/finding_record.h"
#include "core/records/flow_record.h"
#include "core/risk/risk_engine.h"

namespace velk::api {

// Under a location the system protects: starts with "/System/", "/usr/", "/bin/", "/sbin/"
// or "/Library/Apple/", except "/usr/local/". Byte-wise, case-sensitive.
bool in_system_location(std::string_view path);

// Whether the filter may block a path: absolute, no "/../" step, not inside an
// "/AppTranslocation/" copy and not under a system location.
bool is_blockable(std::string_view path);

// The signer text of an application identity: "unknown", "team_signed:<team>",
// "publisher_signed:<name>", "signed", "unsigned" or "invalid".
std::string signer_text(const core::ApplicationIdentity& identity);

// Sets every finding's blockable_executable_path (replacing any earlier value): the
// executable of its application as seen on the pass's flows (the oldest flow that names a
// path wins, flows being newest first), else the first process, launch-item or application
// path in its evidence; kept only when is_blockable holds.
void attach_blockable_paths(std::vector<core::SecurityFinding>& findings, risk::FlowRefSpan flows);

// Sets every finding's trust_subject (replacing any earlier value) from its application's
// identity on the pass's flows (the oldest flow's identity), or from its evidence; kept only
// for an absolute path (or a drive path) and a signer that does not start with "invalid".
void attach_trust_subjects(std::vector<core::SecurityFinding>& findings, risk::FlowRefSpan flows);

// The at most 50 newest identifiers that `times` knows, newest first, equal times by
// identifier in descending byte order. Identifiers unknown to `times` are dropped.
std::vector<std::string> most_recent_stored(std::vector<std::string> ids,
                                            const std::unordered_map<std::string, int64_t>& times);

}  // namespace velk::api
