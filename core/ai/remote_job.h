#pragma once

// The job of one pending request at the maker's AI service. The service does not answer a case
// at once: the case is submitted, the service names a job, and the job is polled until it
// reports a result or gives up. The record decides what the application must do next (submit,
// poll or wait), bounds every retry by time and count, checks every reply field by field and
// turns a finished evaluation into an `Assessment` that passes the same answer check as any
// model's answer. The application only runs the operations it is handed and reports back.
//
// Times are Unix milliseconds; every addition saturates. A job that breaks its invariant, or
// whose body no longer equals its case, is ended before anything else happens to it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/ai/ai_error.h"
#include "core/ai/answer_document.h"
#include "core/ai/case_document.h"
#include "core/ai/placeholder.h"
#include "core/ai/stored_job_records.h"

namespace velk::ai {

inline constexpr int64_t kRemoteJobLifetimeMs = 600'000;
inline constexpr size_t kMaxRemoteJobBodyBytes = 49'152;
inline constexpr uint8_t kMaxRemoteSubmissions = 3;
inline constexpr uint8_t kMaxRemotePolls = 60;
inline constexpr uint8_t kMaxRemoteAttempts = 3;
inline constexpr int64_t kRemoteOperationTimeoutMs = 35'000;
inline constexpr int64_t kRemotePollIntervalMs = 10'000;
inline constexpr int64_t kRemoteSubmitRetryMs = 30'000;
inline constexpr int64_t kMaxAcceptedLifetimeMs = 86'700'000;
inline constexpr size_t kMaxRemoteReplyBytes = 131'072;

// What the application is told to run.
struct RemoteOperation {
  std::string request_id;
  std::string operation_id;
  JobKind kind = JobKind::kSubmit;
  std::vector<uint8_t> body;          // the case for a submission, empty for a poll
  std::optional<std::string> job_id;  // the bound job for a poll
  int64_t expires_at_unix_ms = 0;     // the job's limit when handed out

  friend bool operator==(const RemoteOperation&, const RemoteOperation&) = default;
};

// How an answered or failed operation left the job.
enum class RemoteStep : uint8_t {
  kContinue,  // taken; the job waits for its next operation
  kEnded,     // ended without an assessment
  kDone,      // ended with an assessment
};

struct RemoteOutcome {
  RemoteStep step = RemoteStep::kContinue;
  // With kDone: the assessment with the case's placeholders kept, the one with their values
  // restored, and the model that answered.
  std::optional<Assessment> redacted;
  std::optional<Assessment> restored;
  std::optional<std::string> model;
};

// The earlier of the bound job's expiry and the deadline while a job is bound, else the
// deadline.
int64_t remote_job_limit(const RemoteJob& job);

// A new job for a request sent now; ai.invalid_request unless the id is canonical, now is not
// negative and the source expires after now.
AiResult<RemoteJob> remote_job_create(std::string_view request_id, std::string_view case_json,
                                      int64_t now, int64_t source_expires_at);

bool remote_job_is_valid(const RemoteJob& job);

// Live, or an error with the job ended: ai.expired for an ended job or one outside its time,
// ai.invalid_request for an invalid job or one whose body differs from `case_json`.
AiStatus remote_job_check(RemoteJob& job, std::string_view case_json, int64_t now);

// Ends the job: terminal, body emptied, nothing in flight; the binding and counters stay.
void remote_job_terminate(RemoteJob& job);

// The operation to run now, or none while waiting; ai.expired once a counter is used up.
AiResult<std::optional<RemoteOperation>> remote_job_next_operation(RemoteJob& job,
                                                                   std::string_view case_json,
                                                                   int64_t now);

// The service's reply to the operation in flight. An operation id other than the one in flight
// is ai.invalid_request and leaves the job unchanged; a refused reply ends the job with
// ai.invalid_response.
AiResult<RemoteOutcome> remote_job_on_response(RemoteJob& job, std::string_view operation_id,
                                               std::string_view reply, const Payload& payload,
                                               std::string_view case_json, const Originals& restore,
                                               int64_t now);

// The application could not complete the operation in flight.
AiResult<RemoteStep> remote_job_on_failure(RemoteJob& job, std::string_view operation_id,
                                           bool retryable, int64_t now);

struct ConvertedAssessment {
  Assessment assessment;
  std::string model;
};

// The service's evaluation as an `Assessment`, after checking what is not kept (source, model,
// priority, summary, evidence ids, limitations); ai.invalid_response when a check fails.
AiResult<ConvertedAssessment> server_assessment_convert(const ServerAssessment& server,
                                                        const Payload& payload);

}  // namespace velk::ai
