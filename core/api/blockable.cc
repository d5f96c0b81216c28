/*
 * Works out which program each finding can act on, once as a path to block and once as a path with
 * signer to approve. Both attach functions follow one plan: build a table of the application ids
 * the findings name, fill it in one walk over the flows, drop entries left empty, then give each
 * finding its table entry or a fallback from its evidence. The tables hold views and pointers into
 * the findings and flows, so neither may be resized or freed during a pass. The path and signer
 * tests decide what is kept, and a refused value clears the old one.
 */
#include "core/api/blockable.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace velk::api {
namespace {

// Evidence keys naming a program, tried in this order, each with the key of its signer.
struct ProgramKeys {
  std::string_view path;
  std::string_view signer;
};
// The order is the priority: a finding with both a process path and a launch-item path uses the
// process path.
constexpr std::array<ProgramKeys, 3> kProgramKeys = {{
    {"process.executable_path", "process.signature"},
    {"launch_item.program_path", "launch_item.program_signature"},
    {"application.executable_path", "application.current_signature"},
}};

constexpr size_t kMostRecentStored = 50;

const std::string* first_evidence(const core::SecurityFinding& finding, std::string_view key) {
  for (const core::FindingEvidence& item : finding.evidence) {
    // The first match in evidence order wins, so a repeated key counts once.
    if (item.key == key) return &item.value;
  }
  return nullptr;
}

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "/…", or a drive path such as "C:\…" or "C:/…".
bool absolute_for_trust(std::string_view path) {
  if (!path.empty() && path[0] == '/') return true;
  // Four characters at least, so a bare "C:\" is refused and "C:\x" is the shortest drive path
  // accepted.
  return path.size() >= 4 && ascii_letter(path[0]) && path[1] == ':' &&
         (path[2] == '\\' || path[2] == '/');
}

}  // namespace

bool in_system_location(std::string_view path) {
  // Must come before the loop, where "/usr/" would also match "/usr/local/bin/tool".
  if (path.starts_with("/usr/local/")) return false;
  // The closing slash of each prefix keeps "/binary/x" out of "/bin/", while "/usr/localx/tool"
  // still falls under "/usr/".
  for (std::string_view prefix : {"/System/", "/usr/", "/bin/", "/sbin/", "/Library/Apple/"}) {
    if (path.starts_with(prefix)) return true;
  }
  return false;
}

bool is_blockable(std::string_view path) {
  if (path.empty() || path[0] != '/') return false;
  // Matches only a whole ".." step between two slashes: "/Applications/..x/y" passes.
  if (path.find("/../") != std::string_view::npos) return false;
  if (path.find("/AppTranslocation/") != std::string_view::npos) return false;
  return !in_system_location(path);
}

std::string signer_text(const core::ApplicationIdentity& identity) {
  switch (identity.signing_status) {
    case core::SigningStatus::kTrusted:
      // The team wins over the name when both are set; the name is used only without a team.
      if (identity.team_identifier) return "team_signed:" + *identity.team_identifier;
      if (identity.signer_name) return "publisher_signed:" + *identity.signer_name;
      return "signed";
    case core::SigningStatus::kUnsigned:
      return "unsigned";
    case core::SigningStatus::kInvalid:
      return "invalid";
    case core::SigningStatus::kUnknown:
      break;
  }
  return "unknown";
}

// The programs the findings name, each with nothing yet: the walks over the flows fill in
// only these, so a pass over 250,000 flows builds a table of a few hundred entries.
template <class Value>
std::unordered_map<std::string_view, Value> named_programs(
    const std::vector<core::SecurityFinding>& findings) {
  std::unordered_map<std::string_view, Value> named;
  for (const core::SecurityFinding& finding : findings) {
    // Several findings of one application share a single entry, as try_emplace leaves an existing
    // key alone.
    if (finding.application_id) named.try_emplace(*finding.application_id);
  }
  return named;
}

void attach_blockable_paths(std::vector<core::SecurityFinding>& findings, risk::FlowRefSpan flows) {
  // Later flows replace earlier ones: with the newest first, the oldest flow's path stays.
  auto paths = named_programs<std::optional<std::string_view>>(findings);
  // With no application named by the findings, the whole walk over the flows is skipped.
  if (!paths.empty()) {
    for (const core::NetworkFlow* flow : flows) {
      // A flow without a path is passed over, so it cannot wipe a path taken from a newer flow.
      if (!flow->application || !flow->application->executable_path) continue;
      const auto named = paths.find(flow->application->stable_id);
      if (named != paths.end()) named->second = *flow->application->executable_path;
    }
  }
  // After this, a hit in the table always has a path, which the dereference below relies on.
  std::erase_if(paths, [](const auto& entry) { return !entry.second; });
  for (core::SecurityFinding& finding : findings) {
    std::optional<std::string_view> candidate;
    const auto known = finding.application_id ? paths.find(*finding.application_id) : paths.end();
    if (known != paths.end()) {
      // The program's own path decides, even when it is refused below.
      candidate = *known->second;
    } else {
      for (const ProgramKeys& keys : kProgramKeys) {
        // The search ends at the first key present, even if is_blockable then refuses its path;
        // later keys are not tried.
        if (const std::string* value = first_evidence(finding, keys.path)) {
          candidate = *value;
          break;
        }
      }
    }
    if (candidate && is_blockable(*candidate)) {
      finding.blockable_executable_path = std::string(*candidate);
    } else {
      finding.blockable_executable_path.reset();
    }
  }
}

void attach_trust_subjects(std::vector<core::SecurityFinding>& findings, risk::FlowRefSpan flows) {
  // Every identity counts here, with or without a path: the oldest flow's identity stays.
  auto identities = named_programs<const core::ApplicationIdentity*>(findings);
  if (!identities.empty()) {
    for (const core::NetworkFlow* flow : flows) {
      if (!flow->application) continue;
      const auto named = identities.find(flow->application->stable_id);
      // Keeps a pointer into the flow, not a copy, and overwrites it on each older match.
      if (named != identities.end()) named->second = &*flow->application;
    }
  }
  // A program no flow mentioned still holds null and must go before the entries are dereferenced.
  std::erase_if(identities, [](const auto& entry) { return entry.second == nullptr; });
  for (core::SecurityFinding& finding : findings) {
    std::optional<core::TrustSubject> subject;
    const auto known =
        finding.application_id ? identities.find(*finding.application_id) : identities.end();
    // An identity without a path cannot form a subject, so such a finding turns to its evidence.
    if (known != identities.end() && known->second->executable_path) {
      subject = core::TrustSubject{*known->second->executable_path, signer_text(*known->second)};
    } else {
      for (const ProgramKeys& keys : kProgramKeys) {
        const std::string* path = first_evidence(finding, keys.path);
        if (path == nullptr) continue;
        // The signer comes only from the key paired with the chosen path, so one program's signer
        // is never joined to another's path.
        const std::string* signer = first_evidence(finding, keys.signer);
        subject = core::TrustSubject{
            *path, (signer == nullptr || *signer == "unavailable") ? "unknown" : *signer};
        break;
      }
    }
    // A broken signature is never something a user can approve.
    if (subject && absolute_for_trust(subject->executable_path) &&
        !subject->signer.starts_with("invalid")) {
      finding.trust_subject = std::move(subject);
    } else {
      finding.trust_subject.reset();
    }
  }
}

std::vector<std::string> most_recent_stored(std::vector<std::string> ids,
                                            const std::unordered_map<std::string, int64_t>& times) {
  std::vector<std::pair<int64_t, std::string>> known;
  known.reserve(ids.size());
  for (std::string& id : ids) {
    const auto it = times.find(id);
    // Moving the identifier out is fine because `ids` was taken by value; a repeated identifier
    // stays repeated.
    if (it != times.end()) known.emplace_back(it->second, std::move(id));
  }
  // Bounds the sort range when fewer than 50 are known: 3 known identifiers give keep = 3.
  const size_t keep = std::min(known.size(), kMostRecentStored);
  std::partial_sort(known.begin(), known.begin() + static_cast<std::ptrdiff_t>(keep), known.end(),
                    [](const auto& a, const auto& b) {
                      if (a.first != b.first) return a.first > b.first;
                      return a.second > b.second;
                    });
  std::vector<std::string> out;
  out.reserve(keep);
  for (size_t i = 0; i < keep; ++i) out.push_back(std::move(known[i].second));
  return out;
}

}  // namespace velk::api
