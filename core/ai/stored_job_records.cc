/*
 * Turns the job, lead batch, novelty baseline and host candidate values into stored JSON and back.
 * One constexpr table per record lists its keys and members, and both directions use that same
 * table, so a key cannot differ between writing and reading. The write_json_value and
 * read_json_value overloads bind each type to its table, while the ai_json_ functions are named
 * entry points to the same conversions. The host event is a variant and goes through two case
 * tables and a list of tag names instead. Reading does not apply the baseline's bounds;
 * novelty_baseline_is_valid is a separate call for whoever loads or saves one.
 */
#include "core/ai/stored_job_records.h"

#include "core/ai/stored_fields.h"
#include "core/records/inventory_item_records.h"
#include "core/records/json_reader.h"
#include "core/records/json_writer.h"
#include "core/records/record_fields.h"
#include "core/records/record_fields_reader.h"

namespace velk::ai {

namespace {

using records::field;
using records::strict_field_table;
using records::ValueReader;

// The tables are passed as reference template arguments, so they must stay objects with static
// storage; a table local to a function would not compile there. The key strings are the stored
// format: changing one makes text already stored under the old key unreadable, since these tables
// are strict.
constexpr auto kBoundJobFields = strict_field_table<BoundJob>(
    "struct BoundJob", field("id", &BoundJob::id), field("expires_at", &BoundJob::expires_at),
    field("attempts", &BoundJob::attempts));

constexpr auto kInFlightFields =
    strict_field_table<InFlight>("struct InFlight", field("id", &InFlight::id),
                                 field("kind", &InFlight::kind), field("until", &InFlight::until));

// No member here uses omitted_when_empty, so write_member skips nothing and the keys `job` and
// `in_flight` are written even when they hold no value.
constexpr auto kRemoteJobFields = strict_field_table<RemoteJob>(
    "struct RemoteJob", field("request_id", &RemoteJob::request_id),
    field("body", &RemoteJob::body), field("created_at", &RemoteJob::created_at),
    field("source_expires_at", &RemoteJob::source_expires_at),
    field("deadline", &RemoteJob::deadline), field("next_at", &RemoteJob::next_at),
    field("submissions", &RemoteJob::submissions), field("polls", &RemoteJob::polls),
    field("job", &RemoteJob::job), field("in_flight", &RemoteJob::in_flight),
    field("terminal", &RemoteJob::terminal));

constexpr auto kLeadBatchFields = strict_field_table<LeadBatch>(
    "struct LeadBatch", field("id", &LeadBatch::id), field("day", &LeadBatch::day));

constexpr auto kNoveltyFields = strict_field_table<NoveltyBaseline>(
    "struct NoveltyBaseline", field("salt", &NoveltyBaseline::salt),
    field("entries", &NoveltyBaseline::entries), field("candidates", &NoveltyBaseline::candidates));

constexpr auto kHostCandidateFields = strict_field_table<HostCandidate>(
    "struct HostCandidate", field("id", &HostCandidate::id), field("key", &HostCandidate::key),
    field("observed_at", &HostCandidate::observed_at), field("event", &HostCandidate::event));

// The host event's cases: tag names in variant order, each case a record of its own.
constexpr std::string_view kEventCases[] = {"launch_item", "parent_child"};
// Handed to the tag reader as its description of the expected value; it plays no part in choosing
// the case.
constexpr std::string_view kEventExpected = "internally tagged enum LocalHostEvent";
constexpr auto kLaunchItemCaseFields = strict_field_table<LaunchItemEvent>(
    "struct variant LocalHostEvent::LaunchItem", field("item", &LaunchItemEvent::item),
    field("change", &LaunchItemEvent::change));
constexpr auto kParentChildCaseFields = strict_field_table<ParentChildEvent>(
    "struct variant LocalHostEvent::ParentChild", field("parent", &ParentChildEvent::parent),
    field("child", &ParentChildEvent::child));

// Accepts lowercase only: 64 characters with one 'A' among them fail, as do 63 valid ones. Map
// keys compare byte by byte, so a second spelling of the same digest would otherwise count as a
// different entry.
bool is_digest(std::string_view key) {
  if (key.size() != 64) return false;
  for (char c : key) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

// Size checks come first, so an oversized map is refused before its keys are walked: 4096 entries
// pass, 4097 fail. A default-constructed baseline is valid.
bool novelty_baseline_is_valid(const NoveltyBaseline& baseline) {
  if (baseline.entries.size() > kMaxNoveltyEntries) return false;
  if (baseline.candidates.size() > kMaxNoveltyEntries) return false;
  // A digest can only be matched again with the salt it was made with, so entries or candidates
  // without one are refused. A salt with both maps empty passes.
  if (!baseline.salt && (!baseline.entries.empty() || !baseline.candidates.empty())) return false;
  for (const auto& [key, day] : baseline.entries) {
    if (!is_digest(key) || day < 0) return false;
  }
  // Candidate keys need no digest check of their own: each must also be an entry key, and the loop
  // above has already checked those. Code that drops an entry must therefore drop the candidate of
  // the same key too.
  for (const auto& [key, first_seen] : baseline.candidates) {
    if (!baseline.entries.contains(key) || first_seen < 0) return false;
  }
  return true;
}

// ---- Writing --------------------------------------------------------------------------------

void write_json_value(records::JsonWriter& w, const BoundJob& value) {
  write_stored_fields<kBoundJobFields>(w, value);
}

void write_json_value(records::JsonWriter& w, const InFlight& value) {
  write_stored_fields<kInFlightFields>(w, value);
}

void write_json_value(records::JsonWriter& w, const RemoteJob& value) {
  write_stored_fields<kRemoteJobFields>(w, value);
}

void write_json_value(records::JsonWriter& w, const LeadBatch& value) {
  write_stored_fields<kLeadBatchFields>(w, value);
}

void write_json_value(records::JsonWriter& w, const NoveltyBaseline& value) {
  write_stored_fields<kNoveltyFields>(w, value);
}

void write_json_value(records::JsonWriter& w, const LocalHostEvent& value) {
  // Writing finds the table by the case's type but the tag by value.index(), so kEventCases must
  // follow the variant's order. With a ParentChildEvent at index 1, the tag is "parent_child".
  write_tagged_variant<kLaunchItemCaseFields, kParentChildCaseFields>(w, kEventCases, value);
}

void write_json_value(records::JsonWriter& w, const HostCandidate& value) {
  write_stored_fields<kHostCandidateFields>(w, value);
}

void ai_json_remote_job_serialize(const RemoteJob& job, records::JsonWriter& w) {
  write_json_value(w, job);
}
void ai_json_bound_job_serialize(const BoundJob& job, records::JsonWriter& w) {
  write_json_value(w, job);
}
void ai_json_in_flight_serialize(const InFlight& in_flight, records::JsonWriter& w) {
  write_json_value(w, in_flight);
}
void ai_json_lead_batch_serialize(const LeadBatch& batch, records::JsonWriter& w) {
  write_json_value(w, batch);
}
void ai_json_novelty_baseline_serialize(const NoveltyBaseline& baseline, records::JsonWriter& w) {
  write_json_value(w, baseline);
}
void ai_json_local_host_event_serialize(const LocalHostEvent& event, records::JsonWriter& w) {
  write_json_value(w, event);
}
void ai_json_host_candidate_serialize(const HostCandidate& candidate, records::JsonWriter& w) {
  write_json_value(w, candidate);
}

std::string host_candidate_to_json(const HostCandidate& candidate) {
  return records::write_record_json(candidate);
}

// ---- Reading --------------------------------------------------------------------------------

Status ai_json_job_kind_deserialize(ValueReader& r, JobKind& out) {
  // The qualified call reaches the records reader for this enumeration; the overloads of this
  // namespace are not considered.
  return records::read_json_value(r, out);
}

Status ai_json_launch_item_change_deserialize(ValueReader& r, LaunchItemChange& out) {
  return records::read_json_value(r, out);
}

Status read_json_value(ValueReader& r, BoundJob& out) {
  return records::read_fields<kBoundJobFields>(r, out);
}

Status read_json_value(ValueReader& r, InFlight& out) {
  return records::read_fields<kInFlightFields>(r, out);
}

Status read_json_value(ValueReader& r, RemoteJob& out) {
  return records::read_fields<kRemoteJobFields>(r, out);
}

Status read_json_value(ValueReader& r, LeadBatch& out) {
  return records::read_fields<kLeadBatchFields>(r, out);
}

Status read_json_value(ValueReader& r, NoveltyBaseline& out) {
  return records::read_fields<kNoveltyFields>(r, out);
}

Status ai_json_local_host_event_deserialize(ValueReader& r, LocalHostEvent& out) {
  // Reading picks the table by position: tag "parent_child" has index 1 and so takes the second
  // table. Swapping the two tables would still write correctly but would read each case with the
  // other's members. `out` is assigned only after the case's members have been read without error.
  return read_tagged_variant<kLaunchItemCaseFields, kParentChildCaseFields>(r, kEventCases,
                                                                            kEventExpected, out);
}

// Forwards to the named function, the reverse of the writing side, where the named function calls
// the overload. Turning only one of the two around would make them call each other without end.
Status read_json_value(ValueReader& r, LocalHostEvent& out) {
  return ai_json_local_host_event_deserialize(r, out);
}

Status read_json_value(ValueReader& r, HostCandidate& out) {
  return records::read_fields<kHostCandidateFields>(r, out);
}

Result<HostCandidate> host_candidate_from_json(std::string_view text) {
  return records::read_record_json<HostCandidate>(text);
}

}  // namespace velk::ai
