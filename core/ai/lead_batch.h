#pragma once

// The leads of the daily AI request: host changes worth a second look (a launch item that
// appeared or changed, a parent process starting a child it had not started before) and
// connections of a program to a destination it has not used in the last 30 days. Every lead
// has a key; keys join their parts with a zero byte, a missing part being the empty text.
//
// Nothing here fails: unusable input is skipped. Every list is bounded (200 candidates per
// inventory change, 200 connections per batch, keys of at most 512 bytes).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ai/case_catalog.h"
#include "core/ai/host_candidate.h"
#include "core/ai/stored_session_records.h"
#include "core/base/ip_address.h"
#include "core/records/finding_record.h"
#include "core/records/flow_record.h"

namespace velk::core {
struct HostInventory;  // host_state_record.h
}  // namespace velk::core

namespace velk::ai {

inline constexpr size_t kMaxLeadKeyBytes = 512;
inline constexpr size_t kMaxHostCandidates = 200;
inline constexpr size_t kMaxHostCandidateJsonBytes = 32'768;
inline constexpr size_t kMaxLeadBatchFlows = 200;

// "launch", identifier, program path, program's signing team.
std::string launch_item_key(const core::LaunchItem& item);

// One parent and child found in the same process list.
struct ProcessPair {
  std::string key;  // "pair", the parent's identity, the child's identity
  core::ProcessRecord parent;
  core::ProcessRecord child;
};

// For every process with a parent in the same list (by process id; a later record with the
// same id replaces an earlier one) that did not start after it, in list order.
std::vector<ProcessPair> process_parent_child_pairs(std::span<const core::ProcessRecord> processes);

// The changes between two inventories of one kind, each made a candidate with a new id and
// `observed_at` = now. Nothing without a previous inventory, when either is not complete, or
// for other kinds; a change whose key holds more than 512 bytes or whose candidate's JSON
// holds more than 32,768 bytes is dropped. At most 200, in the new inventory's order.
std::vector<HostCandidate> remote_jobs_collect_host_candidates(const core::HostInventory* previous,
                                                               const core::HostInventory& current,
                                                               int64_t now);

// The program's stable id and the registrable domain of the destination's host name, or its
// address text when there is no host name or it has no registrable domain. None without an
// application or when the key would exceed 512 bytes.
std::optional<std::string> novelty_key_for_destination(const core::NetworkFlow& flow,
                                                       const CaseCatalog& catalog);

// True when some finding's evidence under launch_item.identifier, launch_item.label,
// launch_item.program_path or process.executable_path equals one of the candidate's texts
// (a launch item's identifier, label and program path; a child's executable path).
bool host_candidate_covered_by_findings(const HostCandidate& candidate,
                                        std::span<const core::SecurityFinding> findings);

// One item of a destination evidence value, "address:port" split at the last ":": a plain
// IPv4 or IPv6 literal and a decimal port of at most 65,535 (digits, one leading "+" allowed).
std::optional<std::pair<IpAddress, uint16_t>> parse_destination_evidence_value(
    std::string_view item);

struct ChosenFlow {
  core::NetworkFlow flow;
  std::string key;  // its destination key
};

// The connections of one lead batch: at most min(limit, 200), walked from the last given
// (the engine passes them newest first) and kept when seen within the last day and after
// `network_observations_after`, with an application and a destination key that is a novelty
// candidate, not yet chosen, not in `seen_pairs` and not the key of a connection a finding
// relates to, the connection itself neither related to a finding nor aimed at an address
// and port a finding of the same application names.
std::vector<ChosenFlow> lead_batch_select_flows(std::span<const core::NetworkFlow> flows,
                                                std::span<const core::SecurityFinding> findings,
                                                const Metadata& state, const CaseCatalog& catalog,
                                                size_t limit, int64_t now);

}  // namespace velk::ai
