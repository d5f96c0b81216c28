#pragma once

// The AI layer's memory that is neither a case nor an answer: the job of a pending request
// at the maker's AI service (`RemoteJob` with its `BoundJob` and `InFlight`), the day's lead
// batch, the novelty baseline of salted digests, and the host candidates noted for the
// daily leads (their types live in host_candidate.h).
//
// Written compactly, keys in the order below, absent optional values as null, maps in byte
// order of their keys, byte strings as arrays of numbers. Read strictly: keys in any order,
// each once, no other key (the inventory records inside a host event follow their own record
// rules and skip unknown members). The readers check none of the invariants; the remote-job
// logic and the store do.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai/host_candidate.h"
#include "core/base/result.h"
#include "core/records/enums.h"

namespace velk::records {
class JsonWriter;
class ValueReader;
}  // namespace velk::records

namespace velk::ai {

// The job the service bound to a submitted body.
struct BoundJob {
  std::string id;  // canonical UUID text
  int64_t expires_at = 0;
  uint8_t attempts = 0;

  friend bool operator==(const BoundJob&, const BoundJob&) = default;
};

// The operation handed out and not yet answered.
struct InFlight {
  std::string id;  // canonical UUID text
  JobKind kind = JobKind::kSubmit;
  int64_t until = 0;

  friend bool operator==(const InFlight&, const InFlight&) = default;
};

struct RemoteJob {
  std::string request_id;
  std::vector<uint8_t> body;
  int64_t created_at = 0;
  int64_t source_expires_at = 0;
  int64_t deadline = 0;
  int64_t next_at = 0;
  uint8_t submissions = 0;
  uint8_t polls = 0;
  std::optional<BoundJob> job;
  std::optional<InFlight> in_flight;
  bool terminal = false;

  friend bool operator==(const RemoteJob&, const RemoteJob&) = default;
};

// The lead requests of one day.
struct LeadBatch {
  std::string id;  // canonical UUID text
  int64_t day = 0;

  friend bool operator==(const LeadBatch&, const LeadBatch&) = default;
};

// Salted digests of values seen: digest to the last day seen (`entries`) and, for values
// still new, digest to the time first seen (`candidates`).
struct NoveltyBaseline {
  std::optional<std::array<uint8_t, 32>> salt;
  std::map<std::string, int64_t> entries;
  std::map<std::string, int64_t> candidates;

  bool empty() const { return !salt && entries.empty() && candidates.empty(); }
  friend bool operator==(const NoveltyBaseline&, const NoveltyBaseline&) = default;
};

// The baseline's bounds, checked when the AI state is saved and loaded: at most 4,096 entries
// and 4,096 candidates; both empty without a salt; every entry key 64 characters of 0-9 and
// a-f with a day not below 0; every candidate key also an entry key, with a time not below 0.
bool novelty_baseline_is_valid(const NoveltyBaseline& baseline);

inline constexpr size_t kMaxNoveltyEntries = 4096;

// ---- Writers (append one value; writing into memory cannot fail) --------------------------

void ai_json_remote_job_serialize(const RemoteJob& job, records::JsonWriter& w);
void ai_json_bound_job_serialize(const BoundJob& job, records::JsonWriter& w);
void ai_json_in_flight_serialize(const InFlight& in_flight, records::JsonWriter& w);
void ai_json_lead_batch_serialize(const LeadBatch& batch, records::JsonWriter& w);
void ai_json_novelty_baseline_serialize(const NoveltyBaseline& baseline, records::JsonWriter& w);
// `kind` first, then the case's two members.
void ai_json_local_host_event_serialize(const LocalHostEvent& event, records::JsonWriter& w);
void ai_json_host_candidate_serialize(const HostCandidate& candidate, records::JsonWriter& w);

// The candidate's whole stored text (the `record_json` of its `ai_candidates` row).
std::string host_candidate_to_json(const HostCandidate& candidate);
// Reads one whole text: only white space may follow the object.
Result<HostCandidate> host_candidate_from_json(std::string_view text);

// ---- Readers at a position -----------------------------------------------------------------

// The internally tagged host event: `kind` anywhere among the members (or first in the
// array form), the case's members refused when unknown, repeated or missing.
Status ai_json_local_host_event_deserialize(records::ValueReader& r, LocalHostEvent& out);
Status ai_json_job_kind_deserialize(records::ValueReader& r, JobKind& out);
Status ai_json_launch_item_change_deserialize(records::ValueReader& r, LaunchItemChange& out);

void write_json_value(records::JsonWriter& w, const BoundJob& value);
void write_json_value(records::JsonWriter& w, const InFlight& value);
void write_json_value(records::JsonWriter& w, const RemoteJob& value);
void write_json_value(records::JsonWriter& w, const LeadBatch& value);
void write_json_value(records::JsonWriter& w, const NoveltyBaseline& value);
void write_json_value(records::JsonWriter& w, const LocalHostEvent& value);
void write_json_value(records::JsonWriter& w, const HostCandidate& value);
Status read_json_value(records::ValueReader& r, BoundJob& out);
Status read_json_value(records::ValueReader& r, InFlight& out);
Status read_json_value(records::ValueReader& r, RemoteJob& out);
Status read_json_value(records::ValueReader& r, LeadBatch& out);
Status read_json_value(records::ValueReader& r, NoveltyBaseline& out);
Status read_json_value(records::ValueReader& r, LocalHostEvent& out);
Status read_json_value(records::ValueReader& r, HostCandidate& out);

}  // namespace velk::ai
