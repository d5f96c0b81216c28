/*
 * Finds leads in two separate ways. remote_jobs_collect_host_candidates compares two inventories,
 * gathers changes as key and event pairs, and turns those within the size limits into candidates.
 * lead_batch_select_flows first collects what the findings already cover, then walks the flows
 * backwards and keeps one flow per new destination key. Both rely on keys built from stable
 * identity, so the same program or destination gives the same key again. The stored state is read
 * but not changed here, so recording a chosen key is left to the caller.
 */
#include "core/ai/lead_batch.h"

#include <map>
#include <set>
#include <tuple>
#include <unordered_map>
#include <variant>

#include "core/ai/canonical_uuid.h"
#include "core/ai/novelty_digest.h"
#include "core/base/saturating.h"
#include "core/records/finding_record.h"
#include "core/records/host_state_record.h"

namespace velk::ai {
namespace {

// Without a separator, "ab" then "c" and "a" then "bc" would give the same key. It is added with
// push_back because a "\0" literal appended as a C string would add nothing.
constexpr char kSeparator = '\0';

// The view points into the facts and is valid as long as they are. Missing facts, a missing
// signature and a missing team all give the same empty text.
std::string_view team_of(const std::optional<core::ExecutableFacts>& facts) {
  if (!facts || !facts->signature || !facts->signature->team_identifier) return {};
  return *facts->signature->team_identifier;
}

std::string_view path_of(const std::optional<core::ExecutableFacts>& facts) {
  return facts ? std::string_view(facts->path) : std::string_view();
}

// Process id and start time are left out on purpose of identity: a program that is started again
// under a new id keeps the same key and does not look new.
void append_process_identity(std::string& key, const core::ProcessRecord& process) {
  key.append(process.name);
  key.push_back(kSeparator);
  key.append(path_of(process.executable));
  key.push_back(kSeparator);
  key.append(team_of(process.executable));
}

// The leading word keeps these keys apart from those of launch_item_key, which begin with
// "launch".
std::string pair_key(const core::ProcessRecord& parent, const core::ProcessRecord& child) {
  std::string key = "pair";
  key.push_back(kSeparator);
  append_process_identity(key, parent);
  key.push_back(kSeparator);
  append_process_identity(key, child);
  return key;
}

// Calls `emit(parent, child)` for every pair of the list, in list order.
template <class Emit>
void for_each_pair(std::span<const core::ProcessRecord> processes, Emit emit) {
  std::map<uint32_t, const core::ProcessRecord*> by_id;
  // Assignment lets the last record with an id win; emplace would keep the first. The pointers
  // refer to the caller's list, which outlives this call.
  for (const core::ProcessRecord& process : processes) by_id[process.process_id] = &process;
  for (const core::ProcessRecord& child : processes) {
    if (!child.parent_process_id) continue;
    auto parent = by_id.find(*child.parent_process_id);
    if (parent == by_id.end()) continue;
    // Process ids are reused, so a record that started after the child cannot be its real parent.
    // Equal start times pass.
    if (parent->second->start_unix_ms > child.start_unix_ms) continue;
    emit(*parent->second, child);
  }
}

using Change = std::pair<std::string, LocalHostEvent>;

// Walks the current items alone, so an item that has disappeared gives no change. Items are
// matched by identifier, then compared by their whole key.
void launch_item_changes(const std::vector<core::LaunchItem>& previous,
                         const std::vector<core::LaunchItem>& current, std::vector<Change>& out) {
  std::map<std::string_view, const core::LaunchItem*> by_identifier;
  for (const core::LaunchItem& item : previous) by_identifier[item.identifier] = &item;
  for (const core::LaunchItem& item : current) {
    // The limit counts changes found, before the caller drops oversized ones.
    if (out.size() >= kMaxHostCandidates) return;
    std::string key = launch_item_key(item);
    LaunchItemChange change = LaunchItemChange::kAdded;
    auto before = by_identifier.find(item.identifier);
    if (before != by_identifier.end()) {
      // An equal key means the same program path and signing team. Other fields, such as the
      // label, are not in the key, so a change in them is passed over.
      if (launch_item_key(*before->second) == key) continue;
      change = LaunchItemChange::kModified;
    }
    out.emplace_back(std::move(key), LaunchItemEvent{item, change});
  }
}

void process_changes(const std::vector<core::ProcessRecord>& previous,
                     const std::vector<core::ProcessRecord>& current, std::vector<Change>& out) {
  // Holds the pairs of the previous list and is not extended below, so two new pairs with the same
  // key in the current list are both reported.
  std::set<std::string> known;
  for_each_pair(previous, [&](const core::ProcessRecord& parent, const core::ProcessRecord& child) {
    known.insert(pair_key(parent, child));
  });
  for_each_pair(current, [&](const core::ProcessRecord& parent, const core::ProcessRecord& child) {
    // This leaves the lambda, not the walk: the remaining pairs are still visited, but nothing
    // more is added.
    if (out.size() >= kMaxHostCandidates) return;
    std::string key = pair_key(parent, child);
    if (known.contains(key)) return;
    out.emplace_back(std::move(key), ParentChildEvent{parent, child});
  });
}

using FindingDestination = std::tuple<std::string_view, IpAddress, uint16_t>;

bool is_destination_evidence(std::string_view key) {
  return key == "network.destination" || key == "network.destinations";
}

// Every item of the value that parses, split at each "," with nothing trimmed.
template <class Emit>
void for_each_destination_item(std::string_view value, Emit emit) {
  // For "a:1,b:2" the first item is characters 0 to 2, the comma is at 3 and the next item starts
  // at 4. A trailing comma leaves an empty last item, which does not parse and is skipped.
  size_t start = 0;
  while (true) {
    const size_t comma = value.find(',', start);
    const std::string_view item = value.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (auto parsed = parse_destination_evidence_value(item)) emit(parsed->first, parsed->second);
    // Tested after the item was handled, so the last item, or a value without a comma, is not
    // lost.
    if (comma == std::string_view::npos) return;
    start = comma + 1;
  }
}

// The key from the program and the already looked-up registrable domain (none: the address).
std::optional<std::string> destination_key(const core::NetworkFlow& flow,
                                           const std::optional<std::string>& domain) {
  if (!flow.application) return std::nullopt;
  const std::string name = domain ? *domain : format_ip(flow.destination.ip_address);
  const std::string& stable_id = flow.application->stable_id;
  // The 1 is the separator. A stable id of 500 bytes with the 11 bytes of "example.com" makes
  // exactly 512 and passes; 501 bytes gives no key. A long key is refused, not cut, because cut
  // keys could coincide.
  if (stable_id.size() + 1 + name.size() > kMaxLeadKeyBytes) return std::nullopt;
  std::string key;
  key.reserve(stable_id.size() + 1 + name.size());
  key.append(stable_id);
  key.push_back(kSeparator);
  key.append(name);
  return key;
}

// Destination keys of one walk. Connections repeat their destinations many times over, and
// the host name's registrable domain (IDNA processing and the suffix rules) costs far more
// than a lookup, so each host name is resolved once per walk.
class KeyCache {
 public:
  // Keeps a reference, so the catalog must outlive the cache.
  explicit KeyCache(const CaseCatalog& catalog) : catalog_(catalog) {}

  std::optional<std::string> key_for(const core::NetworkFlow& flow) {
    // Tested before the lookup, so no domain is resolved for a flow that cannot have a key.
    if (!flow.application) return std::nullopt;
    if (!flow.destination.hostname) return destination_key(flow, std::nullopt);
    const std::string& host = *flow.destination.hostname;
    auto it = domains_.find(host);
    // A host without a registrable domain is stored too, as an empty optional, so it is not
    // resolved a second time.
    if (it == domains_.end()) it = domains_.emplace(host, catalog_.registrable_domain(host)).first;
    return destination_key(flow, it->second);
  }

 private:
  const CaseCatalog& catalog_;
  // The map's keys are views into the host names of the flows given to key_for. Those flows must
  // stay in place while the cache is used; a temporary flow would leave a dangling key.
  std::unordered_map<std::string_view, std::optional<std::string>> domains_;
};

}  // namespace

// The number of separators is fixed, so an item without a program still ends in two empty parts:
// "launch", the identifier, then nothing twice.
std::string launch_item_key(const core::LaunchItem& item) {
  std::string key = "launch";
  key.push_back(kSeparator);
  key.append(item.identifier);
  key.push_back(kSeparator);
  key.append(path_of(item.program));
  key.push_back(kSeparator);
  key.append(team_of(item.program));
  return key;
}

std::vector<ProcessPair> process_parent_child_pairs(
    std::span<const core::ProcessRecord> processes) {
  std::vector<ProcessPair> pairs;
  for_each_pair(processes,
                [&](const core::ProcessRecord& parent, const core::ProcessRecord& child) {
                  // The pair holds copies of both records, so the result does not depend on the
                  // caller's list staying alive.
                  pairs.push_back(ProcessPair{pair_key(parent, child), parent, child});
                });
  return pairs;
}

std::vector<HostCandidate> remote_jobs_collect_host_candidates(const core::HostInventory* previous,
                                                               const core::HostInventory& current,
                                                               int64_t now) {
  std::vector<HostCandidate> candidates;
  // The null test must come first, as the others read through the pointer. An entry missing from
  // an incomplete earlier list would look newly added, which is why both must be complete.
  if (previous == nullptr || previous->status != core::InventoryStatus::kComplete ||
      current.status != core::InventoryStatus::kComplete) {
    return candidates;
  }
  std::vector<Change> changes;
  using LaunchItems = std::vector<core::LaunchItem>;
  using Processes = std::vector<core::ProcessRecord>;
  // Both inventories must hold the same kind of list. With differing kinds, or a kind not handled
  // here, the change list stays empty.
  if (const auto* before = std::get_if<LaunchItems>(&previous->data.value)) {
    if (const auto* after = std::get_if<LaunchItems>(&current.data.value)) {
      launch_item_changes(*before, *after, changes);
    }
  } else if (const auto* before = std::get_if<Processes>(&previous->data.value)) {
    if (const auto* after = std::get_if<Processes>(&current.data.value)) {
      process_changes(*before, *after, changes);
    }
  }
  for (Change& change : changes) {
    // Checked before the key is moved into the candidate, and before the costlier JSON form is
    // built.
    if (change.first.size() > kMaxLeadKeyBytes) continue;
    HostCandidate candidate{new_canonical_uuid(), std::move(change.first), now,
                            std::move(change.second)};
    // A dropped change is not replaced: the limit of 200 was applied earlier, so 200 changes with
    // two oversized ones give 198 candidates.
    if (host_candidate_to_json(candidate).size() > kMaxHostCandidateJsonBytes) continue;
    candidates.push_back(std::move(candidate));
  }
  return candidates;
}

std::optional<std::string> novelty_key_for_destination(const core::NetworkFlow& flow,
                                                       const CaseCatalog& catalog) {
  if (!flow.application) return std::nullopt;
  std::optional<std::string> domain;
  if (flow.destination.hostname) domain = catalog.registrable_domain(*flow.destination.hostname);
  // KeyCache::key_for ends in the same function, so the two cannot drift apart in key format or
  // length limit.
  return destination_key(flow, domain);
}

bool host_candidate_covered_by_findings(const HostCandidate& candidate,
                                        std::span<const core::SecurityFinding> findings) {
  std::vector<std::string_view> texts;
  if (const auto* launch = std::get_if<LaunchItemEvent>(&candidate.event)) {
    texts.push_back(launch->item.identifier);
    if (launch->item.label) texts.push_back(*launch->item.label);
    if (launch->item.program) texts.push_back(launch->item.program->path);
  } else if (const auto* pair = std::get_if<ParentChildEvent>(&candidate.event)) {
    // The parent's path is not compared: a finding about the parent says nothing about this child.
    if (pair->child.executable) texts.push_back(pair->child.executable->path);
  }
  // A pair whose child has no executable has nothing to compare and counts as not covered.
  if (texts.empty()) return false;
  for (const core::SecurityFinding& finding : findings) {
    for (const core::FindingEvidence& evidence : finding.evidence) {
      // The four keys form one pool. A text may match under whichever of them the value stands, so
      // a label found under process.executable_path counts as covered.
      if (evidence.key != "launch_item.identifier" && evidence.key != "launch_item.label" &&
          evidence.key != "launch_item.program_path" && evidence.key != "process.executable_path") {
        continue;
      }
      for (std::string_view text : texts) {
        if (evidence.value == text) return true;
      }
    }
  }
  return false;
}

std::optional<std::pair<IpAddress, uint16_t>> parse_destination_evidence_value(
    std::string_view item) {
  // The last colon is used because IPv6 addresses contain colons themselves: "2001:db8::1:53"
  // splits into "2001:db8::1" and 53.
  const size_t colon = item.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::optional<IpAddress> address = parse_ip_literal(item.substr(0, colon));
  if (!address) return std::nullopt;
  std::string_view port_text = item.substr(colon + 1);
  if (!port_text.empty() && port_text.front() == '+') port_text.remove_prefix(1);
  if (port_text.empty()) return std::nullopt;
  uint32_t port = 0;
  for (char c : port_text) {
    if (c < '0' || c > '9') return std::nullopt;
    // The port is at most 65,535 before this step, so the result is at most 655,359 and fits in 32
    // bits. The limit is on the value, not the length, so leading zeros are accepted.
    port = port * 10 + static_cast<uint32_t>(c - '0');
    // Stop before a long run of digits can overflow: anything above 65,535 is refused.
    if (port > 65'535) return std::nullopt;
  }
  return std::make_pair(*address, static_cast<uint16_t>(port));
}

std::vector<ChosenFlow> lead_batch_select_flows(std::span<const core::NetworkFlow> flows,
                                                std::span<const core::SecurityFinding> findings,
                                                const Metadata& state, const CaseCatalog& catalog,
                                                size_t limit, int64_t now) {
  std::vector<ChosenFlow> chosen;
  const size_t n = std::min(limit, kMaxLeadBatchFlows);
  if (n == 0 || flows.empty()) return chosen;

  std::set<Uuid> related_ids;
  // The program part of each entry is a view into a finding, which must therefore outlive this
  // set.
  std::set<FindingDestination> named_destinations;
  for (const core::SecurityFinding& finding : findings) {
    // Done before the application test below, so a finding without an application still excludes
    // its related flows.
    related_ids.insert(finding.related_flow_ids.begin(), finding.related_flow_ids.end());
    if (!finding.application_id) continue;
    for (const core::FindingEvidence& evidence : finding.evidence) {
      if (!is_destination_evidence(evidence.key)) continue;
      for_each_destination_item(evidence.value, [&](const IpAddress& address, uint16_t port) {
        named_destinations.emplace(*finding.application_id, address, port);
      });
    }
  }
  // The keys of connections a finding already covers: a lead to the same place would only
  // repeat what the finding says.
  KeyCache keys(catalog);
  std::set<std::string> excluded_keys;
  // This pass must finish before the selection starts. A related flow may stand anywhere in the
  // list, and a flow with the same key could otherwise be chosen before the related one is
  // reached.
  if (!related_ids.empty()) {
    for (const core::NetworkFlow& flow : flows) {
      if (!related_ids.contains(flow.id)) continue;
      if (auto key = keys.key_for(flow)) excluded_keys.insert(*key);
    }
  }
  // Keys found not new (or already paired) once in this walk stay so; the digest is not
  // computed again for their other connections.
  std::set<std::string> known_keys;

  for (auto it = flows.rbegin(); it != flows.rend() && chosen.size() < n; ++it) {
    const core::NetworkFlow& flow = *it;
    if (related_ids.contains(flow.id)) continue;
    // A flow last seen exactly at the mark is dropped too.
    if (state.network_observations_after &&
        flow.last_seen_unix_ms <= *state.network_observations_after) {
      continue;
    }
    // The sum saturates, so a huge timestamp cannot overflow. A flow last seen exactly one day ago
    // is dropped.
    if (saturating_add(flow.last_seen_unix_ms, kMillisPerDay) <= now) continue;
    if (!flow.application) continue;
    // Reads the application, so the test above must stay ahead of it. Program, address and port
    // must all match; the same address on another port is not excluded.
    if (!named_destinations.empty() &&
        named_destinations.contains(FindingDestination(
            flow.application->stable_id, flow.destination.ip_address, flow.destination.port))) {
      continue;
    }
    std::optional<std::string> key = keys.key_for(flow);
    if (!key) continue;
    if (excluded_keys.contains(*key) || known_keys.contains(*key)) continue;
    // The cheap lookup comes first, so the digest is not consulted for a key already in
    // seen_pairs.
    if (state.seen_pairs.contains(*key) || !novelty_is_candidate(state.novelty, *key)) {
      known_keys.insert(std::move(*key));
      continue;
    }
    // A chosen key joins the excluded set, so later connections to the same place are skipped.
    excluded_keys.insert(*key);
    // Moves the key away, so the copy for excluded_keys has to be made before this.
    chosen.push_back(ChosenFlow{flow, std::move(*key)});
  }
  return chosen;
}

}  // namespace velk::ai
