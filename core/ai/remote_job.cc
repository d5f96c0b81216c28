/*
 * Drives one remote job as a state machine over a `RemoteJob` record. `remote_job_next_operation`
 * counts and hands out a submission while no job is bound and a poll afterwards. The caller
 * reports back with the operation's id through `remote_job_on_response` or
 * `remote_job_on_failure`, which clear the in-flight entry and either set the next start time or
 * end the job. An accepted submission binds the service's job; a succeeded poll is converted and
 * parsed into two assessments.
 */
#include "core/ai/remote_job.h"

#include <algorithm>
#include <set>

#include "core/ai/answer_check.h"
#include "core/ai/canonical_uuid.h"
#include "core/base/saturating.h"

namespace velk::ai {
namespace {

using velk::saturating_add;

// The first three bound parts of the evaluation that `server_assessment_convert` checks and then
// drops; the last bounds a poll's error code.
constexpr size_t kMaxSummaryUtf16Units = 2'000;
constexpr size_t kMaxServerEvidenceIds = 64;
constexpr size_t kMaxServerLimitations = 8;
constexpr size_t kMaxErrorCodeChars = 64;

// UTF-16 code units of valid UTF-8 text: a four-byte sequence is a surrogate pair, every
// other sequence one unit, continuation bytes nothing.
size_t utf16_units(std::string_view text) {
  size_t units = 0;
  for (unsigned char c : text) {
    // Bytes of the form 10xxxxxx continue a sequence. F0 9F 98 80 therefore gives 2 units and C3
    // A9 gives 1.
    if ((c & 0xC0) == 0x80) continue;
    units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

bool valid_error_code(std::string_view code) {
  if (code.empty() || code.size() > kMaxErrorCodeChars) return false;
  return std::all_of(code.begin(), code.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

bool body_equals(const std::vector<uint8_t>& body, std::string_view text) {
  // The sizes come first because `std::equal` reads as many bytes from `text` as `body` has.
  return body.size() == text.size() &&
         std::equal(body.begin(), body.end(), reinterpret_cast<const uint8_t*>(text.data()));
}

RemoteOutcome step_outcome(RemoteStep step) {
  RemoteOutcome outcome;
  outcome.step = step;
  return outcome;
}

// Ends the job and answers `kind`.
AiErrorCode end_with(RemoteJob& job, AiErrorCode kind) {
  remote_job_terminate(job);
  return kind;
}

// Ten seconds from now, but not past the job's expiry or the deadline, since `remote_job_is_valid`
// refuses a `next_at` beyond the limit.
int64_t next_poll_time(const RemoteJob& job, int64_t job_expires_at, int64_t now) {
  return std::min({job_expires_at, job.deadline, saturating_add(now, kRemotePollIntervalMs)});
}

AiResult<RemoteOutcome> take_accepted(RemoteJob& job, std::string_view reply, int64_t now) {
  Result<Accepted> accepted = ai_wire_accepted_parse(reply);
  // The expiry may lie from 1 ms to 86,700,000 ms ahead, both included.
  if (!accepted.ok() || !is_canonical_uuid(accepted->id) || accepted->expires_at <= now ||
      accepted->expires_at > saturating_add(now, kMaxAcceptedLifetimeMs)) {
    return end_with(job, AiErrorCode::kInvalidResponse);
  }
  // From here on `remote_job_limit` also counts the job's expiry, and the next operation is a
  // poll.
  job.job = BoundJob{std::move(accepted->id), accepted->expires_at, 0};
  job.next_at = next_poll_time(job, job.job->expires_at, now);
  return step_outcome(RemoteStep::kContinue);
}

AiResult<RemoteOutcome> take_poll(RemoteJob& job, std::string_view reply, const Payload& payload,
                                  const Originals& restore, int64_t now) {
  Result<Poll> read = ai_wire_poll_parse(reply);
  if (!read.ok() || !job.job) return end_with(job, AiErrorCode::kInvalidResponse);
  Poll& poll = read.value();
  BoundJob& bound = *job.job;
  // Id and expiry must repeat what was bound. Attempts may stay or grow up to three but not fall:
  // 2 after a stored 3 is refused.
  if (poll.id != bound.id || poll.expires_at != bound.expires_at ||
      poll.attempts > kMaxRemoteAttempts || poll.expires_at <= now ||
      poll.attempts < bound.attempts) {
    return end_with(job, AiErrorCode::kInvalidResponse);
  }
  bound.attempts = poll.attempts;
  // The error code is checked even where it is not used: a reply that breaks any rule is not
  // trusted for anything else either.
  if (poll.error_code && !valid_error_code(*poll.error_code)) {
    return end_with(job, AiErrorCode::kInvalidResponse);
  }
  switch (poll.status) {
    case JobStatus::kPending:
    case JobStatus::kProcessing:
    case JobStatus::kRetry:
      if (poll.result) return end_with(job, AiErrorCode::kInvalidResponse);
      job.next_at = next_poll_time(job, poll.expires_at, now);
      return step_outcome(RemoteStep::kContinue);
    case JobStatus::kFailed:
    case JobStatus::kDeadLetter:
      if (poll.result) return end_with(job, AiErrorCode::kInvalidResponse);
      // The service gave up in a regular way, so the caller gets kEnded as a value and not an
      // error.
      remote_job_terminate(job);
      return step_outcome(RemoteStep::kEnded);
    case JobStatus::kSucceeded:
      break;
  }
  if (poll.error_code || !poll.result) return end_with(job, AiErrorCode::kInvalidResponse);
  AiResult<ConvertedAssessment> converted = server_assessment_convert(*poll.result, payload);
  if (!converted.ok()) return end_with(job, converted.error());
  // The service's evaluation goes through the very check a model's answer goes through, as
  // text, so no path into the stored assessments skips it.
  const std::string text = ai_wire_assessment_to_json(converted->assessment);
  // Without originals the placeholders stay in the text; the second parse gets `restore` and puts
  // the values back. Both read the same text.
  AiResult<Assessment> redacted = ai_response_parse_assessment(text, payload, Originals{});
  if (!redacted.ok()) return end_with(job, redacted.error());
  AiResult<Assessment> restored = ai_response_parse_assessment(text, payload, restore);
  if (!restored.ok()) return end_with(job, restored.error());
  remote_job_terminate(job);
  RemoteOutcome outcome = step_outcome(RemoteStep::kDone);
  outcome.redacted = std::move(redacted.value());
  outcome.restored = std::move(restored.value());
  outcome.model = std::move(converted->model);
  return outcome;
}

}  // namespace

int64_t remote_job_limit(const RemoteJob& job) {
  // Binding can only bring the limit forward: with a deadline 600,000 ms after creation and a job
  // expiring at 20,000, the limit is 20,000.
  return job.job ? std::min(job.job->expires_at, job.deadline) : job.deadline;
}

AiResult<RemoteJob> remote_job_create(std::string_view request_id, std::string_view case_json,
                                      int64_t now, int64_t source_expires_at) {
  // The source must have at least 1 ms left, which puts the deadline below after `now`, as
  // `remote_job_is_valid` demands.
  if (!is_canonical_uuid(request_id) || now < 0 || source_expires_at <= now) {
    return AiErrorCode::kInvalidRequest;
  }
  RemoteJob job;
  job.request_id = std::string(request_id);
  // The size is not limited here; a body above 49,152 bytes makes the first `remote_job_check` end
  // the job.
  job.body.assign(case_json.begin(), case_json.end());
  job.created_at = now;
  job.source_expires_at = source_expires_at;
  job.deadline = std::min(saturating_add(now, kRemoteJobLifetimeMs), source_expires_at);
  job.next_at = now;
  return job;
}

bool remote_job_is_valid(const RemoteJob& job) {
  if (!is_canonical_uuid(job.request_id) || job.created_at < 0) return false;
  // Recomputed from the creation time, so a stored deadline may be earlier than this but not
  // later.
  const int64_t latest_deadline =
      std::min(saturating_add(job.created_at, kRemoteJobLifetimeMs), job.source_expires_at);
  if (!(job.created_at < job.deadline && job.deadline <= latest_deadline)) return false;
  // Equality with the limit is valid, because a start time cut to the limit lands exactly on it.
  if (job.next_at < job.created_at || job.next_at > remote_job_limit(job)) return false;
  if (job.submissions > kMaxRemoteSubmissions || job.polls > kMaxRemotePolls ||
      job.body.size() > kMaxRemoteJobBodyBytes) {
    return false;
  }
  if (job.job) {
    if (!is_canonical_uuid(job.job->id) || job.job->attempts > kMaxRemoteAttempts ||
        job.job->expires_at <= job.created_at) {
      return false;
    }
  }
  if (job.in_flight) {
    if (!is_canonical_uuid(job.in_flight->id) || job.in_flight->until > job.deadline) return false;
    // The binding decides the kind, which keeps a reply from being read in the form of the other
    // operation.
    const JobKind expected = job.job ? JobKind::kPoll : JobKind::kSubmit;
    if (job.in_flight->kind != expected) return false;
  }
  return true;
}

AiStatus remote_job_check(RemoteJob& job, std::string_view case_json, int64_t now) {
  // Must come first: ending a job empties its body, so the comparison below would report an
  // invalid request for a job that is merely over.
  if (job.terminal) return AiErrorCode::kExpired;
  if (!remote_job_is_valid(job) || !body_equals(job.body, case_json)) {
    return end_with(job, AiErrorCode::kInvalidRequest);
  }
  if (now < job.created_at || now >= remote_job_limit(job)) {
    return end_with(job, AiErrorCode::kExpired);
  }
  return {};
}

void remote_job_terminate(RemoteJob& job) {
  job.terminal = true;
  job.body.clear();
  // `clear` keeps the capacity; this asks for the memory to be given back too.
  job.body.shrink_to_fit();
  job.in_flight.reset();
}

AiResult<std::optional<RemoteOperation>> remote_job_next_operation(RemoteJob& job,
                                                                   std::string_view case_json,
                                                                   int64_t now) {
  if (AiStatus live = remote_job_check(job, case_json, now); !live.ok()) return live.error();
  if (now < job.next_at) return std::optional<RemoteOperation>();
  // An operation past its own time counts as lost. A new one with a new id replaces it below and
  // uses up another count.
  if (job.in_flight && job.in_flight->until > now) return std::optional<RemoteOperation>();
  const bool bound = job.job.has_value();
  // A reference, so the increment below changes the record itself.
  uint8_t& counter = bound ? job.polls : job.submissions;
  const uint8_t cap = bound ? kMaxRemotePolls : kMaxRemoteSubmissions;
  // Operations are counted when handed out, so lost ones use up the cap as well. Asking for a
  // fourth submission or a 61st poll ends the job.
  if (counter >= cap) return end_with(job, AiErrorCode::kExpired);
  ++counter;

  const int64_t limit = remote_job_limit(job);
  InFlight in_flight{new_canonical_uuid(), bound ? JobKind::kPoll : JobKind::kSubmit,
                     std::min(limit, saturating_add(now, kRemoteOperationTimeoutMs))};
  RemoteOperation operation;
  operation.request_id = job.request_id;
  operation.operation_id = in_flight.id;
  operation.kind = in_flight.kind;
  if (bound) {
    operation.job_id = job.job->id;
  } else {
    operation.body = job.body;
  }
  // The caller gets the job's limit, not the shorter `until` after which the operation may be
  // replaced.
  operation.expires_at_unix_ms = limit;
  job.in_flight = std::move(in_flight);
  return std::optional<RemoteOperation>(std::move(operation));
}

AiResult<RemoteOutcome> remote_job_on_response(RemoteJob& job, std::string_view operation_id,
                                               std::string_view reply, const Payload& payload,
                                               std::string_view case_json, const Originals& restore,
                                               int64_t now) {
  // Comes before any check that can end the job, so a late answer to a replaced operation cannot
  // harm a live one.
  if (!job.in_flight || job.in_flight->id != operation_id) return AiErrorCode::kInvalidRequest;
  if (AiStatus live = remote_job_check(job, case_json, now); !live.ok()) return live.error();
  const JobKind kind = job.in_flight->kind;
  // Cleared before the reply is read, so an operation is answered once; `kind` had to be copied
  // out first.
  job.in_flight.reset();
  if (reply.size() > kMaxRemoteReplyBytes) return end_with(job, AiErrorCode::kInvalidResponse);
  if (kind == JobKind::kSubmit) return take_accepted(job, reply, now);
  return take_poll(job, reply, payload, restore, now);
}

AiResult<RemoteStep> remote_job_on_failure(RemoteJob& job, std::string_view operation_id,
                                           bool retryable, int64_t now) {
  if (!job.in_flight || job.in_flight->id != operation_id) return AiErrorCode::kInvalidRequest;
  // No case text is given here, so `remote_job_check` cannot be used; the invariant and the
  // creation time are checked directly and the limit below.
  if (!remote_job_is_valid(job) || now < job.created_at) {
    return end_with(job, AiErrorCode::kInvalidRequest);
  }
  job.in_flight.reset();
  const int64_t limit = remote_job_limit(job);
  if (job.terminal || now >= limit) return end_with(job, AiErrorCode::kExpired);
  if (!retryable) {
    remote_job_terminate(job);
    return RemoteStep::kEnded;
  }
  // An unbound job submits again after 30 seconds, a bound one polls again after 10. The counters
  // already include the failed operation: a third failed submission finds 3, not 2, and the job
  // ends.
  if (!job.job) {
    if (job.submissions <= kMaxRemoteSubmissions - 1 && job.polls <= kMaxRemotePolls - 1) {
      job.next_at = std::min(limit, saturating_add(now, kRemoteSubmitRetryMs));
      return RemoteStep::kContinue;
    }
  } else if (job.polls <= kMaxRemotePolls - 1) {
    job.next_at = std::min(limit, saturating_add(now, kRemotePollIntervalMs));
    return RemoteStep::kContinue;
  }
  remote_job_terminate(job);
  return RemoteStep::kEnded;
}

AiResult<ConvertedAssessment> server_assessment_convert(const ServerAssessment& server,
                                                        const Payload& payload) {
  // The set holds views into the payload's strings. Evidence may name an entity, an event or a
  // finding.
  std::set<std::string_view> ids;
  for (const Entity& entity : payload.entities) ids.insert(entity.id);
  for (const Event& event : payload.events) ids.insert(event.id);
  for (const Finding& finding : payload.findings) ids.insert(finding.id);

  if (server.source != "ai_inference") return AiErrorCode::kInvalidResponse;
  if (server.model != "kimi-k3" && server.model != "glm-5.3") return AiErrorCode::kInvalidResponse;
  if (server.priority != "low" && server.priority != "medium" && server.priority != "high" &&
      server.priority != "unknown") {
    return AiErrorCode::kInvalidResponse;
  }
  if (server.summary.empty() || utf16_units(server.summary) > kMaxSummaryUtf16Units) {
    return AiErrorCode::kInvalidResponse;
  }
  if (server.evidence_ids.size() > kMaxServerEvidenceIds) return AiErrorCode::kInvalidResponse;
  for (const std::string& id : server.evidence_ids) {
    if (!ids.contains(id)) return AiErrorCode::kInvalidResponse;
  }
  if (server.limitations.size() > kMaxServerLimitations ||
      ai_texts_exceed_500_chars(server.limitations)) {
    return AiErrorCode::kInvalidResponse;
  }

  // These members are copied without a check; the parse in `take_poll` is what judges them.
  ConvertedAssessment out;
  out.assessment.verdict = server.verdict;
  out.assessment.confidence = server.confidence;
  out.assessment.benign_explanations = server.benign_explanations;
  out.assessment.verification_steps = server.verification_steps;
  out.assessment.concerns.reserve(server.concerns.size());
  for (const ServerConcern& concern : server.concerns) {
    out.assessment.concerns.push_back(Concern{concern.text, concern.evidence_ids});
  }
  out.model = server.model;
  return out;
}

}  // namespace velk::ai
