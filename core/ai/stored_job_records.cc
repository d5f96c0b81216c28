#include "core/ai/stored_job_records.h"

#include <utility>

#include "core/ai/tagged_value.h"
#include "core/records/inventory_item_records.h"
#include "core/records/json_reader.h"
#include "core/records/json_writer.h"

namespace velk::ai {

namespace {

using records::BufferedReader;
using records::MemberKind;
using records::MemberSpec;
using records::RecordShape;
using records::UnknownMembers;
using records::ValueReader;

constexpr MemberSpec kBoundJobMembers[] = {{"id"}, {"expires_at"}, {"attempts"}};
constexpr RecordShape kBoundJobShape{"struct BoundJob", kBoundJobMembers, UnknownMembers::kReject};

constexpr MemberSpec kInFlightMembers[] = {{"id"}, {"kind"}, {"until"}};
constexpr RecordShape kInFlightShape{"struct InFlight", kInFlightMembers, UnknownMembers::kReject};

constexpr MemberSpec kRemoteJobMembers[] = {
    {"request_id"},
    {"body"},
    {"created_at"},
    {"source_expires_at"},
    {"deadline"},
    {"next_at"},
    {"submissions"},
    {"polls"},
    {"job", MemberKind::kOptional},
    {"in_flight", MemberKind::kOptional},
    {"terminal"},
};
constexpr RecordShape kRemoteJobShape{"struct RemoteJob", kRemoteJobMembers,
                                      UnknownMembers::kReject};

constexpr MemberSpec kLeadBatchMembers[] = {{"id"}, {"day"}};
constexpr RecordShape kLeadBatchShape{"struct LeadBatch", kLeadBatchMembers,
                                      UnknownMembers::kReject};

constexpr MemberSpec kNoveltyMembers[] = {
    {"salt", MemberKind::kOptional}, {"entries"}, {"candidates"}};
constexpr RecordShape kNoveltyShape{"struct NoveltyBaseline", kNoveltyMembers,
                                    UnknownMembers::kReject};

constexpr MemberSpec kHostCandidateMembers[] = {{"id"}, {"key"}, {"observed_at"}, {"event"}};
constexpr RecordShape kHostCandidateShape{"struct HostCandidate", kHostCandidateMembers,
                                          UnknownMembers::kReject};

constexpr std::string_view kEventCases[] = {"launch_item", "parent_child"};
constexpr std::string_view kEventExpected = "internally tagged enum LocalHostEvent";
constexpr MemberSpec kLaunchItemCaseMembers[] = {{"item"}, {"change"}};
constexpr RecordShape kLaunchItemCaseShape{"struct variant LocalHostEvent::LaunchItem",
                                           kLaunchItemCaseMembers, UnknownMembers::kReject};
constexpr MemberSpec kParentChildCaseMembers[] = {{"parent"}, {"child"}};
constexpr RecordShape kParentChildCaseShape{"struct variant LocalHostEvent::ParentChild",
                                            kParentChildCaseMembers, UnknownMembers::kReject};

// A byte string: an array of numbers 0 to 255, read element by element into the bytes
// without building a value tree.
Status read_bytes(ValueReader& r, std::vector<uint8_t>& out) {
  out.clear();
  return r.read_sequence("a sequence", [&](ValueReader& element) -> Status {
    uint8_t byte = 0;
    VELK_RETURN_IF_ERROR(element.read_u8(byte));
    out.push_back(byte);
    return Status();
  });
}

bool is_digest(std::string_view key) {
  if (key.size() != 64) return false;
  for (char c : key) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

bool novelty_baseline_is_valid(const NoveltyBaseline& baseline) {
  if (baseline.entries.size() > kMaxNoveltyEntries) return false;
  if (baseline.candidates.size() > kMaxNoveltyEntries) return false;
  if (!baseline.salt && (!baseline.entries.empty() || !baseline.candidates.empty())) return false;
  for (const auto& [key, day] : baseline.entries) {
    if (!is_digest(key) || day < 0) return false;
  }
  for (const auto& [key, first_seen] : baseline.candidates) {
    if (!baseline.entries.contains(key) || first_seen < 0) return false;
  }
  return true;
}

// ---- Writing --------------------------------------------------------------------------------

void write_json_value(records::JsonWriter& w, const BoundJob& value) {
  w.open_object()
      .member("id", value.id)
      .member("expires_at", value.expires_at)
      .member("attempts", value.attempts)
      .close();
}

void write_json_value(records::JsonWriter& w, const InFlight& value) {
  w.open_object()
      .member("id", value.id)
      .member("kind", value.kind)
      .member("until", value.until)
      .close();
}

void write_json_value(records::JsonWriter& w, const RemoteJob& value) {
  w.open_object()
      .member("request_id", value.request_id)
      .member("body", value.body)
      .member("created_at", value.created_at)
      .member("source_expires_at", value.source_expires_at)
      .member("deadline", value.deadline)
      .member("next_at", value.next_at)
      .member("submissions", value.submissions)
      .member("polls", value.polls)
      .member("job", value.job)
      .member("in_flight", value.in_flight)
      .member("terminal", value.terminal)
      .close();
}

void write_json_value(records::JsonWriter& w, const LeadBatch& value) {
  w.open_object().member("id", value.id).member("day", value.day).close();
}

void write_json_value(records::JsonWriter& w, const NoveltyBaseline& value) {
  w.open_object()
      .member("salt", value.salt)
      .member("entries", value.entries)
      .member("candidates", value.candidates)
      .close();
}

void write_json_value(records::JsonWriter& w, const LocalHostEvent& value) {
  if (const auto* launch = std::get_if<LaunchItemEvent>(&value)) {
    w.open_object()
        .member("kind", kEventCases[0])
        .member("item", launch->item)
        .member("change", launch->change)
        .close();
    return;
  }
  const auto& pair = std::get<ParentChildEvent>(value);
  w.open_object()
      .member("kind", kEventCases[1])
      .member("parent", pair.parent)
      .member("child", pair.child)
      .close();
}

void write_json_value(records::JsonWriter& w, const HostCandidate& value) {
  w.open_object()
      .member("id", value.id)
      .member("key", value.key)
      .member("observed_at", value.observed_at)
      .member("event", value.event)
      .close();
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
  return records::read_json_value(r, out);
}

Status ai_json_launch_item_change_deserialize(ValueReader& r, LaunchItemChange& out) {
  return records::read_json_value(r, out);
}

Status read_json_value(ValueReader& r, BoundJob& out) {
  out = BoundJob{};
  return r.read_record(kBoundJobShape, [&](size_t i, ValueReader& v) {
    return records::read_nth(i, v, out.id, out.expires_at, out.attempts);
  });
}

Status read_json_value(ValueReader& r, InFlight& out) {
  out = InFlight{};
  return r.read_record(kInFlightShape, [&](size_t i, ValueReader& v) {
    return records::read_nth(i, v, out.id, out.kind, out.until);
  });
}

Status read_json_value(ValueReader& r, RemoteJob& out) {
  out = RemoteJob{};
  return r.read_record(kRemoteJobShape, [&](size_t i, ValueReader& v) -> Status {
    if (i == 1) return read_bytes(v, out.body);
    return records::read_nth(i, v, out.request_id, out.body, out.created_at, out.source_expires_at,
                             out.deadline, out.next_at, out.submissions, out.polls, out.job,
                             out.in_flight, out.terminal);
  });
}

Status read_json_value(ValueReader& r, LeadBatch& out) {
  out = LeadBatch{};
  return r.read_record(kLeadBatchShape, [&](size_t i, ValueReader& v) {
    return records::read_nth(i, v, out.id, out.day);
  });
}

Status read_json_value(ValueReader& r, NoveltyBaseline& out) {
  out = NoveltyBaseline{};
  return r.read_record(kNoveltyShape, [&](size_t i, ValueReader& v) {
    return records::read_nth(i, v, out.salt, out.entries, out.candidates);
  });
}

Status ai_json_local_host_event_deserialize(ValueReader& r, LocalHostEvent& out) {
  return read_tagged_record(
      r, kEventCases, kEventExpected, [&](size_t case_index, BufferedReader& members) -> Status {
        if (case_index == 0) {
          LaunchItemEvent event;
          VELK_RETURN_IF_ERROR(
              members.read_record(kLaunchItemCaseShape, [&](size_t i, ValueReader& v) {
                return records::read_nth(i, v, event.item, event.change);
              }));
          out = std::move(event);
          return Status();
        }
        ParentChildEvent event;
        VELK_RETURN_IF_ERROR(
            members.read_record(kParentChildCaseShape, [&](size_t i, ValueReader& v) {
              return records::read_nth(i, v, event.parent, event.child);
            }));
        out = std::move(event);
        return Status();
      });
}

Status read_json_value(ValueReader& r, LocalHostEvent& out) {
  return ai_json_local_host_event_deserialize(r, out);
}

Status read_json_value(ValueReader& r, HostCandidate& out) {
  out = HostCandidate{};
  return r.read_record(kHostCandidateShape, [&](size_t i, ValueReader& v) {
    return records::read_nth(i, v, out.id, out.key, out.observed_at, out.event);
  });
}

Result<HostCandidate> host_candidate_from_json(std::string_view text) {
  return records::read_record_json<HostCandidate>(text);
}

}  // namespace velk::ai
