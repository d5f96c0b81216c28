/*
 * Judges programs found on the host by two facts, where the file lies and how it is signed, and
 * words the outcome as evidence entries. The path checks work on the text alone and never consult
 * the file system. The executable verdict weighs the signature first and then adds the location.
 * The launch item functions compare two snapshots of an item and list one item's details, using
 * the same signature wording as elsewhere here. Nothing keeps state between calls.
 */
#include "core/risk/host_assessment.h"

#include <utility>

#include "core/base/ascii.h"
#include "core/records/enums.h"
#include "core/risk/evidence.h"

namespace velk::risk {
namespace {

// The part of `rest` up to the next "/" (all of it when there is none), and what follows.
std::pair<std::string_view, std::string_view> next_part(std::string_view rest) {
  const size_t slash = rest.find('/');
  // The empty remainder has a null data pointer here, whereas "a/" gives an empty remainder with a
  // non-null one. Callers use that to tell whether a slash was found.
  if (slash == std::string_view::npos) return {rest, {}};
  return {rest.substr(0, slash), rest.substr(slash + 1)};
}

// Empty parts from leading or doubled slashes are passed over, as are "." and "..". The last part
// counts too, so "/opt/.tool" is hidden.
bool has_hidden_part(std::string_view path) {
  while (!path.empty()) {
    auto [part, rest] = next_part(path);
    if (!part.empty() && part.front() == '.' && part != "." && part != "..") return true;
    if (rest.data() == nullptr) break;
    path = rest;
  }
  return false;
}

// The pointer refers into `program` and is valid only as long as that is. Null means that no team
// is known.
const std::string* team_of(const std::optional<core::ExecutableFacts>& program) {
  if (!program || !program->signature || !program->signature->team_identifier) return nullptr;
  return &*program->signature->team_identifier;
}

const std::string* path_of(const std::optional<core::ExecutableFacts>& program) {
  return program ? &program->path : nullptr;
}

bool same_optional_text(const std::string* a, const std::string* b) {
  // At least one pointer is null here, so comparing them is true only when both are.
  if (a == nullptr || b == nullptr) return a == b;
  return *a == *b;
}

}  // namespace

core::FindingEvidence host_evidence(std::string_view key, std::string value,
                                    core::EvidenceQuality quality) {
  return finding_evidence_new(key, std::move(value), quality, kSourceHostInventory);
}

std::string signature_text(const core::CodeSignature& signature) {
  std::string text;
  // There is no default case: a status added later would leave the text empty before any team
  // suffix.
  switch (signature.status) {
    case core::SigningStatus::kUnknown:
      text = "unknown";
      break;
    case core::SigningStatus::kUnsigned:
      text = "unsigned";
      break;
    case core::SigningStatus::kInvalid:
      text = "invalid";
      break;
    case core::SigningStatus::kTrusted:
      if (signature.is_platform_binary) {
        text = "platform";
      } else if (!signature.team_identifier) {
        text = "ad_hoc";
      } else {
        text = "team_signed";
      }
      break;
  }
  // The team is appended whatever the status, giving for example "invalid:TEAM1" or
  // "platform:TEAM1".
  if (signature.team_identifier) text.append(":").append(*signature.team_identifier);
  return text;
}

core::FindingEvidence risk_signature_state(std::string_view key,
                                           const std::optional<core::CodeSignature>& signature) {
  // No signature record at all differs from a record with unknown status, which reads "unknown"
  // and keeps the default quality.
  if (!signature) return host_evidence(key, "unavailable", core::EvidenceQuality::kUnavailable);
  return host_evidence(key, signature_text(*signature));
}

bool path_is_system_location(std::string_view path) {
  // Must precede the loop, where the "/usr/" prefix would accept these paths.
  if (path.starts_with("/usr/local/")) return false;
  for (std::string_view prefix : {"/System/", "/usr/", "/bin/", "/sbin/", "/Library/Apple/"}) {
    if (path.starts_with(prefix)) return true;
  }
  return false;
}

bool path_is_user_writable_location(std::string_view path) {
  const std::string lower = ascii_lowered(path);
  const std::string_view folded(lower);
  if (folded.starts_with("/users/")) {
    // 7 is the length of "/users/". "/Users/ann/Downloads/x" splits into "ann" and "downloads/x",
    // whose first part then matches.
    auto [first, rest] = next_part(folded.substr(7));
    if (first == "shared") return true;
    if (rest.data() != nullptr) {
      auto [second, unused] = next_part(rest);
      if (second == "library" || second == "downloads") return true;
    }
  }
  for (std::string_view prefix :
       {"/tmp/", "/private/tmp/", "/var/folders/", "/private/var/folders/"}) {
    if (folded.starts_with(prefix)) return true;
  }
  // Hidden parts are judged on the path as given: "." is the same in every case.
  return has_hidden_part(path);
}

std::optional<ExecutableRisk> host_executable_risk(const core::ExecutableFacts& facts,
                                                   const TrustedTeamIds& trusted_team_ids) {
  const std::optional<core::CodeSignature>& signature = facts.signature;
  if (!signature || signature->status == core::SigningStatus::kUnknown) {
    // Without a verdict only the place counts.
    if (path_is_user_writable_location(facts.path)) return ExecutableRisk{true, false};
    return std::nullopt;
  }
  // These are reported wherever the file lies, and a trusted team identifier does not exempt them.
  if (signature->status == core::SigningStatus::kUnsigned ||
      signature->status == core::SigningStatus::kInvalid) {
    return ExecutableRisk{path_is_user_writable_location(facts.path), true};
  }
  if (signature->team_identifier && trusted_team_ids.contains(*signature->team_identifier)) {
    return std::nullopt;
  }
  // The same test that yields "ad_hoc" in signature_text. A team-signed program in /Applications
  // gives no risk, in Downloads {true, false}; an ad hoc one in /Applications gives {false, true}.
  const bool ad_hoc = !signature->team_identifier && !signature->is_platform_binary;
  const bool user_writable = path_is_user_writable_location(facts.path);
  if (!ad_hoc && !user_writable) return std::nullopt;
  return ExecutableRisk{user_writable, ad_hoc};
}

// Only path and team count, so an update by the same signer at the same path is no change, while a
// program appearing or vanishing is.
bool launch_item_changed(const core::LaunchItem& previous, const core::LaunchItem& current) {
  return !same_optional_text(path_of(previous.program), path_of(current.program)) ||
         !same_optional_text(team_of(previous.program), team_of(current.program));
}

std::vector<core::FindingEvidence> launch_item_evidence(const core::LaunchItem& item,
                                                        std::string_view change,
                                                        const core::ExecutableFacts& program,
                                                        bool user_writable) {
  std::vector<core::FindingEvidence> evidence;
  // Six entries are always added, and the label makes a seventh when present.
  evidence.reserve(7);
  evidence.push_back(host_evidence("launch_item.identifier", item.identifier));
  evidence.push_back(host_evidence("launch_item.kind", std::string(records::spelling(item.kind))));
  evidence.push_back(host_evidence("launch_item.change", std::string(change)));
  evidence.push_back(host_evidence("launch_item.program_path", program.path));
  evidence.push_back(
      host_evidence("launch_item.program_user_writable", evidence_bool(user_writable)));
  evidence.push_back(risk_signature_state("launch_item.program_signature", program.signature));
  if (item.label) evidence.push_back(host_evidence("launch_item.label", *item.label));
  return evidence;
}

}  // namespace velk::risk
