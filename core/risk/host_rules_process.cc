// The process and socket rules: interpreters started by document, mail or chat applications,
// programs running with another user's privileges outside the system's folders, risky
// programs listening on non-loopback addresses, and risky programs that sent a lot between two
// traffic samples while the network collector cannot count bytes itself.

#include <array>
#include <map>
#include <set>
#include <unordered_set>
#include <utility>

#include "core/base/saturating.h"
#include "core/risk/evidence.h"
#include "core/risk/host_rules.h"
#include "core/risk/risk_engine.h"

namespace velk::risk {
namespace {

// A name must equal an entry in full and in the same letter case, so "python3" needs its own entry
// beside "python", and "Bash" does not match "bash". The array size has to follow the list: a size
// larger than the number of entries would pad it with empty views, which are equal to an empty
// name.
constexpr std::array<std::string_view, 15> kInterpreterNames = {
    "sh",   "nc",   "zsh",  "ksh",  "csh",    "bash",    "dash",     "tcsh",
    "perl", "ruby", "curl", "wget", "python", "python3", "osascript"};

// Compared in full with the bundle identifier of the direct parent only. An application further up
// the process tree is not looked at.
constexpr std::array<std::string_view, 17> kDocumentApplications = {"com.microsoft.Word",
                                                                    "com.microsoft.Excel",
                                                                    "com.microsoft.Powerpoint",
                                                                    "com.microsoft.Outlook",
                                                                    "com.microsoft.onenote.mac",
                                                                    "com.microsoft.teams2",
                                                                    "com.apple.mail",
                                                                    "com.apple.Preview",
                                                                    "com.apple.iWork.Pages",
                                                                    "com.apple.iWork.Numbers",
                                                                    "com.apple.iWork.Keynote",
                                                                    "com.adobe.Reader",
                                                                    "com.adobe.Acrobat.Pro",
                                                                    "com.tinyspeck.slackmacgap",
                                                                    "us.zoom.xos",
                                                                    "com.tencent.xinWeChat",
                                                                    "com.tencent.qq"};

// Traffic samples further apart than this say nothing about a burst.
constexpr int64_t kMaxSampleWindowMs = 900'000;
// The limit is inclusive and applies to the total growth, not to a rate: 5,000,000 bytes count
// whether the samples lie 1 ms or 900,000 ms apart, and 4,999,999 do not.
constexpr uint64_t kMinBytesInWindow = 5'000'000;

// N is deduced from the argument, so the two lists can share this search although their lengths
// differ.
template <size_t N>
bool one_of(std::string_view value, const std::array<std::string_view, N>& names) {
  for (std::string_view name : names) {
    if (value == name) return true;
  }
  return false;
}

// Returns a view into the argument, so the path must outlive the result. "/tmp/python3" gives
// "python3", a path without a slash comes back whole, and one that ends in a slash gives an empty
// view.
std::string_view base_name(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Joins the process id with its start time, because the system reuses ids: process 20 started at
// 2000 becomes "20:2000", and a later process 20 gets a different subject.
std::string process_subject(uint32_t process_id, int64_t start_unix_ms) {
  return std::to_string(process_id) + ":" + std::to_string(start_unix_ms);
}

// Works in two passes over the same records. The first indexes them by process id and the second
// looks up the parent of each interpreter, so a parent may stand after its child in the inventory.
// One match is made per child process.
class ProcTreeRule final : public HostRule {
 public:
  ProcTreeRule() : HostRule("PROC-TREE-001") {}

  std::vector<HostRuleMatch> evaluate(const HostRuleContext& context) const override {
    std::vector<HostRuleMatch> matches;
    const auto& processes = inventory_items<core::ProcessRecord>(context.inventory);
    // Holds pointers into the inventory's records, which stay in place for the whole call.
    std::map<uint32_t, const core::ProcessRecord*> by_id;
    // A repeated process id: the first record counts.
    for (const core::ProcessRecord& process : processes)
      by_id.emplace(process.process_id, &process);

    for (const core::ProcessRecord& child : processes) {
      // When the executable is known, its file name decides and the reported name is ignored:
      // "helper" running /tmp/python3 is an interpreter, "zsh" running /opt/tool is not. The
      // reported name is used only when there is no executable.
      const std::string_view child_name =
          child.executable ? base_name(child.executable->path) : std::string_view(child.name);
      if (!one_of(child_name, kInterpreterNames)) continue;
      if (!child.parent_process_id) continue;
      const auto parent_it = by_id.find(*child.parent_process_id);
      if (parent_it == by_id.end()) continue;
      // The start time check below lets equal times through: with a parent started at 1000, a
      // child started at 1000 is kept and one started at 999 is dropped.
      const core::ProcessRecord& parent = *parent_it->second;
      // A parent that started after its child holds a reused process id.
      if (parent.start_unix_ms > child.start_unix_ms) continue;
      if (!parent.bundle_id || !one_of(*parent.bundle_id, kDocumentApplications)) continue;

      HostRuleMatch match;
      match.subject = process_subject(child.process_id, child.start_unix_ms);
      match.evidence.push_back(host_evidence("process.parent_bundle_id", *parent.bundle_id));
      match.evidence.push_back(host_evidence("process.name", child.name));
      // Without a known executable the path is left out, so a match carries two evidence items
      // instead of three.
      if (child.executable) {
        match.evidence.push_back(host_evidence("process.executable_path", child.executable->path));
      }
      match.confidence = 0.5f;
      match.severity = core::Severity::kMedium;
      matches.push_back(std::move(match));
    }
    return matches;
  }
};

// Drops programs signed by a trusted team first, then decides from the two user ids, the
// set-user-id flag and the location of the file. Each path is reported once, with the ids of the
// first process that passed the checks.
class ProcSetuidRule final : public HostRule {
 public:
  ProcSetuidRule() : HostRule("PROC-SETUID-001") {}

  std::vector<HostRuleMatch> evaluate(const HostRuleContext& context) const override {
    std::vector<HostRuleMatch> matches;
    std::unordered_set<std::string_view> matched_paths;
    for (const core::ProcessRecord& process :
         inventory_items<core::ProcessRecord>(context.inventory)) {
      if (!process.executable) continue;
      const core::ExecutableFacts& executable = *process.executable;
      const std::optional<core::CodeSignature>& signature = executable.signature;
      // All the conditions must hold for the exemption: a trusted status, a team identifier, and
      // that identifier in the configured set. A listed team on an invalid signature still goes on
      // to the checks below. The order also guards the two dereferences.
      if (signature && signature->status == core::SigningStatus::kTrusted &&
          signature->team_identifier &&
          context.trusted_team_ids.contains(*signature->team_identifier)) {
        continue;
      }
      // An unknown flag is handled like false in the decision; the evidence below keeps the two
      // apart.
      const bool set_user_id = executable.set_user_id == true;
      if (process.effective_user_id != process.real_user_id) {
        if (set_user_id) {
          // With the flag set, a system location alone is no excuse; the path must also not be
          // user-writable. /usr/bin/tool is skipped, while /usr/.x/tool is reported.
          if (path_is_system_location(executable.path) &&
              !path_is_user_writable_location(executable.path)) {
            continue;
          }
        } else if (path_is_system_location(executable.path)) {
          // Without a known flag the system location is enough, so ids 0 and 501 on /usr/bin/tool
          // give no match but on /usr/local/bin/tool they do.
          continue;
        }
      } else if (!set_user_id || !path_is_user_writable_location(executable.path)) {
        // With equal ids, only a file known to have the flag in a user-writable location goes on,
        // such as /Users/Shared/x run as 501 and 501.
        continue;
      }
      // Must come after the filters. A skipped process then does not use up its path, and a later
      // process of the same program with different ids can still be reported.
      if (!matched_paths.insert(executable.path).second) continue;

      HostRuleMatch match;
      match.subject = executable.path;
      match.evidence.push_back(host_evidence("process.executable_path", executable.path));
      match.evidence.push_back(
          host_evidence("process.effective_user_id", std::to_string(process.effective_user_id)));
      match.evidence.push_back(
          host_evidence("process.real_user_id", std::to_string(process.real_user_id)));
      if (executable.set_user_id) {
        match.evidence.push_back(host_evidence("process.executable_set_user_id",
                                               evidence_bool(*executable.set_user_id)));
      } else {
        // The item is kept with the value "unknown" and a lower quality instead of being left out,
        // so an unread flag is not taken for a cleared one.
        match.evidence.push_back(host_evidence("process.executable_set_user_id", "unknown",
                                               core::EvidenceQuality::kUnavailable));
      }
      match.evidence.push_back(risk_signature_state("process.signature", signature));
      match.confidence = 0.75f;
      match.severity = core::Severity::kHigh;
      matches.push_back(std::move(match));
    }
    return matches;
  }
};

bool is_loopback(const IpAddress& address) {
  if (address.is_v4()) return address.bytes[0] == 127;
  // Only ::1; an IPv4-mapped loopback address is not loopback here.
  for (size_t i = 0; i < 15; ++i) {
    if (address.bytes[i] != 0) return false;
  }
  // The unspecified address :: also passes the loop, but its last byte is 0, so it is treated as
  // non-loopback.
  return address.bytes[15] == 1;
}

std::string socket_endpoint(const core::ListeningSocket& socket) {
  std::string endpoint(records::spelling(socket.transport_protocol));
  endpoint.push_back(':');
  if (socket.local_address.is_v4()) {
    endpoint.append(format_ip(socket.local_address));
  } else {
    endpoint.append("[").append(format_ip(socket.local_address)).append("]");
  }
  endpoint.push_back(':');
  endpoint.append(std::to_string(socket.local_port));
  return endpoint;
}

// First gathers the sockets of risky programs by executable path, then turns each group into one
// match. The ordered map makes the matches come out in path order, whatever the order of the
// sockets.
class NetListenRule final : public HostRule {
 public:
  NetListenRule() : HostRule("NET-LISTEN-001") {}

  std::vector<HostRuleMatch> evaluate(const HostRuleContext& context) const override {
    struct Group {
      const core::ExecutableFacts* executable;
      ExecutableRisk risk;
      std::vector<std::string> endpoints;
    };
    // The keys and the executable pointers refer to the inventory and own nothing, so the groups
    // must not outlive this call.
    std::map<std::string_view, Group> groups;
    for (const core::ListeningSocket& socket :
         inventory_items<core::ListeningSocket>(context.inventory)) {
      if (is_loopback(socket.local_address) || !socket.executable) continue;
      const auto found = groups.find(socket.executable->path);
      if (found != groups.end()) {
        // The first socket of a program fixed its assessment; it is risky, so this one counts.
        if (host_executable_risk(*socket.executable, context.trusted_team_ids)) {
          found->second.endpoints.push_back(socket_endpoint(socket));
        }
        continue;
      }
      const std::optional<ExecutableRisk> risk =
          host_executable_risk(*socket.executable, context.trusted_team_ids);
      // No group is created here, so a later socket with the same path can still start one if its
      // own facts are judged risky.
      if (!risk) continue;
      groups.emplace(socket.executable->path,
                     Group{&*socket.executable, *risk, {socket_endpoint(socket)}});
    }

    std::vector<HostRuleMatch> matches;
    matches.reserve(groups.size());
    for (auto& [path, group] : groups) {
      std::set<std::string> endpoints(group.endpoints.begin(), group.endpoints.end());
      std::string joined;
      for (const std::string& endpoint : endpoints) {
        if (!joined.empty()) joined.append(", ");
        joined.append(endpoint);
      }
      HostRuleMatch match;
      match.subject = std::string(path);
      match.evidence.push_back(host_evidence("socket.local_endpoint", std::move(joined)));
      match.evidence.push_back(host_evidence("process.executable_path", std::string(path)));
      match.evidence.push_back(host_evidence("process.executable_user_writable",
                                             evidence_bool(group.risk.user_writable)));
      match.evidence.push_back(
          risk_signature_state("process.signature", group.executable->signature));
      match.confidence = 0.7f;
      match.severity = core::Severity::kHigh;
      matches.push_back(std::move(match));
    }
    return matches;
  }
};

// Subtracts the earlier total of each process from its current one and reports risky programs
// whose growth reaches the limit. It needs two samples and both of their times, so a first run
// gives nothing.
class NetProcBytesRule final : public HostRule {
 public:
  NetProcBytesRule() : HostRule("NET-PROCBYTES-001") {}

  std::vector<HostRuleMatch> evaluate(const HostRuleContext& context) const override {
    using Samples = std::vector<core::ProcessTraffic>;
    std::vector<HostRuleMatch> matches;
    // The flow rules count bytes themselves when the network collector reports them exactly.
    if (context.exact_byte_counters) return matches;
    const Samples* baseline = baseline_data<Samples>(context);
    // Gives null when the inventory holds another kind of data, and the rule then ends without
    // matches.
    const Samples* current = std::get_if<Samples>(&context.inventory.data.value);
    if (baseline == nullptr || current == nullptr || !context.baseline_observed_at_unix_ms) {
      return matches;
    }
    // A plain subtraction could overflow at the ends of the range. The saturated result stays far
    // above the longest window, so the check below rejects it; a zero or negative window fails
    // there too.
    const int64_t window =
        saturating_sub(context.observed_at_unix_ms, *context.baseline_observed_at_unix_ms);
    if (window < 1 || window > kMaxSampleWindowMs) return matches;

    // The start time is part of the key, so process 7 started at 101 is not compared with the
    // process 7 that started at 100.
    std::map<std::pair<uint32_t, int64_t>, const core::ProcessTraffic*> previous;
    for (const core::ProcessTraffic& sample : *baseline) {
      previous.emplace(std::pair{sample.process_id, sample.process_start_unix_ms}, &sample);
    }
    for (const core::ProcessTraffic& sample : *current) {
      const auto it = previous.find({sample.process_id, sample.process_start_unix_ms});
      // Without an earlier sample there is no way to tell how much of the total was sent within
      // the window.
      if (it == previous.end()) continue;
      // The check for a smaller counter has to precede the subtraction. The values are unsigned,
      // so 10 - 1,000 would wrap to a huge number and pass the limit.
      const uint64_t before = it->second->bytes_sent;
      // A counter that went down belongs to something else; it proves nothing.
      if (sample.bytes_sent < before || sample.bytes_sent - before < kMinBytesInWindow) continue;
      if (!sample.executable) continue;
      const std::optional<ExecutableRisk> risk =
          host_executable_risk(*sample.executable, context.trusted_team_ids);
      if (!risk) continue;

      HostRuleMatch match;
      match.subject = process_subject(sample.process_id, sample.process_start_unix_ms);
      // The figure is the difference of two totals rather than a reported count, so it is marked
      // as inferred.
      match.evidence.push_back(host_evidence("process.bytes_sent_in_window",
                                             std::to_string(sample.bytes_sent - before),
                                             core::EvidenceQuality::kInferred));
      match.evidence.push_back(host_evidence("process.sample_window_ms", std::to_string(window)));
      match.evidence.push_back(host_evidence("process.executable_path", sample.executable->path));
      match.evidence.push_back(
          host_evidence("process.executable_user_writable", evidence_bool(risk->user_writable)));
      match.evidence.push_back(
          risk_signature_state("process.signature", sample.executable->signature));
      match.confidence = 0.5f;
      match.severity = core::Severity::kMedium;
      matches.push_back(std::move(match));
    }
    return matches;
  }
};

}  // namespace

// The rule classes are local to this file, so other code gets them through these functions, as
// owned pointers to the base class.
std::unique_ptr<const HostRule> proc_tree_rule() { return std::make_unique<ProcTreeRule>(); }
std::unique_ptr<const HostRule> proc_setuid_rule() { return std::make_unique<ProcSetuidRule>(); }
std::unique_ptr<const HostRule> net_listen_rule() { return std::make_unique<NetListenRule>(); }
std::unique_ptr<const HostRule> net_procbytes_rule() {
  return std::make_unique<NetProcBytesRule>();
}

}  // namespace velk::risk
