// Replies of the maker's AI service handed to a remote job: the first byte picks whether the
// reply answers a submission or a poll of a bound job (and at which moment it arrives), the
// rest is the reply. Whatever the bytes, the job either continues and is still valid, or has
// ended; a finished job carries two assessments that passed the answer check.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/ai/remote_job.h"

namespace {

using namespace velk::ai;

constexpr int64_t kNow = 1'765'000'000'000;
constexpr char kRequestId[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr char kJobId[] = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr std::string_view kCase = R"({"schema_version":2})";

Payload test_case() {
  Payload p;
  p.allowlist_version = "test";
  p.entities.push_back(Entity{"n1", EntityKind::kApp, "<APP_1>", {}});
  Event event;
  event.id = "e1";
  event.subject = "n1";
  p.events.push_back(event);
  Finding finding;
  finding.id = "r1";
  finding.rule_id = "NET-NEW-001";
  finding.event_ids = {"e1"};
  p.findings.push_back(finding);
  return p;
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const std::string_view reply(reinterpret_cast<const char*>(data + 1), size - 1);
  static const Payload payload = test_case();
  static const Originals restore = {{"<APP_1>", "Slack"}};

  AiResult<RemoteJob> made = remote_job_create(kRequestId, kCase, kNow, kNow + 3'600'000);
  check(made.ok());
  RemoteJob job = made.value();
  int64_t now = kNow + (mode >> 2) * 1'000;
  if (mode & 1) {
    job.job = BoundJob{kJobId, kNow + 86'400'000, static_cast<uint8_t>((mode >> 1) & 1)};
  }
  AiResult<std::optional<RemoteOperation>> op = remote_job_next_operation(job, kCase, kNow);
  check(op.ok() && op.value().has_value());
  AiResult<RemoteOutcome> out =
      remote_job_on_response(job, op.value()->operation_id, reply, payload, kCase, restore, now);
  if (!out.ok()) {
    check(job.terminal && job.body.empty() && !job.in_flight);
    return 0;
  }
  switch (out->step) {
    case RemoteStep::kContinue:
      check(!job.terminal && remote_job_is_valid(job) && job.job.has_value());
      break;
    case RemoteStep::kEnded:
      check(job.terminal);
      break;
    case RemoteStep::kDone:
      check(job.terminal && out->redacted && out->restored && out->model);
      break;
  }
  return 0;
}
