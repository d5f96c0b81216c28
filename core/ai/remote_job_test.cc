/*
 * Exercises the remote job record without a network. The fixture holds a fresh job and plays both
 * sides, taking operations with `next` and answering them with JSON from the helpers. Times are
 * offsets from one fixed `kNow`, so limits can be tested on the exact millisecond where the answer
 * changes. Tables of replies call `SetUp` again for each row, because every reply changes or ends
 * the job. Separate tests cover id spelling, job creation and the conversion of the service's
 * evaluation.
 */
#include "core/ai/remote_job.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/ai/canonical_uuid.h"

namespace velk::ai {
namespace {

using nlohmann::json;

constexpr int64_t kNow = 1'765'000'000'000;
constexpr char kRequestId[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr char kJobId[] = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
// The job keeps this text as bytes and compares it byte by byte. It need not match `test_case()`,
// since the job code does not compare the two.
constexpr char kCase[] = R"({"schema_version":2,"entities":[]})";

// A connection event from n1 to n2 with every other member at its default.
Event connect_event(std::string id) {
  Event e;
  e.id = std::move(id);
  e.subject = "n1";
  e.object = "n2";
  return e;
}

// One event between an application and a host with a finding on it, so the evidence ids n1, n2, e1
// and r1 exist and n9 does not.
Payload test_case() {
  Payload p;
  p.allowlist_version = "test";
  p.entities.push_back(Entity{"n1", EntityKind::kApp, "<APP_1>", {}});
  p.entities.push_back(Entity{"n2", EntityKind::kHost, "<HOST_1>", {}});
  p.events.push_back(connect_event("e1"));
  p.findings.push_back(Finding{.id = "r1", .rule_id = "NET-NEW-001", .event_ids = {"e1"}});
  return p;
}

// The values behind the two placeholders; only the restored assessment may show them.
const Originals kRestore = {{"<APP_1>", "Slack"}, {"<HOST_1>", "files.corp.example"}};

// An evaluation that passes the checks. Tests change one member of it, so a refusal can be traced
// to that member.
json server_assessment() {
  return {{"source", "ai_inference"},
          {"model", "glm-5.3"},
          {"priority", "medium"},
          {"summary", "A new destination for <APP_1>."},
          {"evidence_ids", {"n1", "e1", "r1"}},
          {"limitations", {"Only metadata was seen."}},
          {"verdict", "suspicious"},
          {"confidence", 0.5},
          {"benign_explanations", {"<APP_1> syncs files with <HOST_1>."}},
          {"concerns", {{{"text", "<APP_1> sent much data."}, {"evidence_ids", {"e1"}}}}},
          {"verification_steps", {"Ask who set up <HOST_1>."}}};
}

// The default expiry equals the default of `bind`, because a poll must repeat the bound expiry
// exactly. Result and error code are present as null.
json poll(std::string_view status, int attempts = 0, int64_t expires_at = kNow + 3'600'000) {
  return {{"id", kJobId},      {"status", status},      {"attempts", attempts},
          {"result", nullptr}, {"error_code", nullptr}, {"expires_at", expires_at}};
}

json accepted(int64_t expires_at, std::string id = kJobId) {
  return {{"id", id}, {"status", "pending"}, {"expires_at", expires_at}};
}

class RemoteJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An hour of source life leaves the ten-minute lifetime as the deadline.
    AiResult<RemoteJob> made = remote_job_create(kRequestId, kCase, kNow, kNow + 3'600'000);
    ASSERT_TRUE(made.ok());
    job_ = made.value();
  }

  // Hands out the next operation at `now` and returns its id.
  std::string next(int64_t now) {
    AiResult<std::optional<RemoteOperation>> op = remote_job_next_operation(job_, kCase, now);
    EXPECT_TRUE(op.ok());
    // An empty optional means the job wants to wait, which counts as a test failure here just like
    // an error.
    if (!op.ok() || !op.value()) {
      ADD_FAILURE() << "no operation at " << now;
      return {};
    }
    return op.value()->operation_id;
  }

  AiResult<RemoteOutcome> reply(const std::string& op, const json& body, int64_t now) {
    // The case is passed unchanged, so a refusal comes from the reply, the operation id or the
    // time and not from the body comparison.
    return remote_job_on_response(job_, op, body.dump(), payload_, kCase, kRestore, now);
  }

  // Submits and binds kJobId with the given expiry.
  void bind(int64_t expires_at = kNow + 3'600'000) {
    // Uses up one submission and leaves the first poll due at kNow + 10,000, or at the expiry if
    // that is earlier.
    const std::string op = next(kNow);
    AiResult<RemoteOutcome> out = reply(op, accepted(expires_at), kNow);
    ASSERT_TRUE(out.ok()) << ai_error_text(out.error());
    ASSERT_EQ(out->step, RemoteStep::kContinue);
  }

  RemoteJob job_;
  Payload payload_ = test_case();
};

// A version 4 id has a 4 at the start of its third group and 8, 9, a or b at the start of its
// fourth. The refused rows break letter case, punctuation, length or one of these two digits.
TEST(CanonicalUuidTest, OnlyTheLowerCaseVersionFourSpellingPasses) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {kRequestId, true},
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", false},
      {"{0f8fad5b-d9cb-469f-a165-70867728950e}", false},
      {"urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", false},
      {"0f8fad5bd9cb469fa16570867728950e", false},
      {"0f8fad5b-d9cb-369f-a165-70867728950e", false},  // version 3
      {"0f8fad5b-d9cb-469f-c165-70867728950e", false},  // variant 110
      {"0f8fad5b-d9cb-469f-7165-70867728950e", false},  // variant 0
      {"0f8fad5b-d9cb-469f-b165-70867728950e", true},
      {"0f8fad5b-d9cb-469f-a165-70867728950", false},
      {"0f8fad5b-d9cb-469f-a165_70867728950e", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_canonical_uuid(c.text), c.ok) << c.text;
  // Generated ids must pass the same check, because `remote_job_is_valid` applies it to the
  // operation in flight.
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(is_canonical_uuid(new_canonical_uuid()));
}

TEST(RemoteJobCreateTest, RefusesBadIdsAndTimes) {
  // Each row breaks one precondition. The last shows that a source expiring exactly now is already
  // too late.
  struct Case {
    const char* name;
    std::string id;
    int64_t now;
    int64_t source_expires_at;
  } refused[] = {
      {"upper-case id", "0F8FAD5B-D9CB-469F-A165-70867728950E", kNow, kNow + 1},
      {"braced id", "{0f8fad5b-d9cb-469f-a165-70867728950e}", kNow, kNow + 1},
      {"negative now", kRequestId, -1, kNow},
      {"source expired now", kRequestId, kNow, kNow},
  };
  for (const Case& c : refused) {
    AiResult<RemoteJob> job = remote_job_create(c.id, kCase, c.now, c.source_expires_at);
    ASSERT_FALSE(job.ok()) << c.name;
    EXPECT_EQ(job.error(), AiErrorCode::kInvalidRequest) << c.name;
  }
}

TEST(RemoteJobCreateTest, DeadlineIsTenMinutesOrTheSourceExpiry) {
  AiResult<RemoteJob> job = remote_job_create(kRequestId, kCase, kNow, kNow + 3'600'000);
  ASSERT_TRUE(job.ok());
  EXPECT_EQ(job->deadline, kNow + 600'000);
  EXPECT_EQ(job->next_at, kNow);
  EXPECT_EQ(std::string(job->body.begin(), job->body.end()), kCase);
  EXPECT_TRUE(remote_job_is_valid(job.value()));

  // One second of source life is shorter than ten minutes, so the source's expiry becomes the
  // deadline.
  job = remote_job_create(kRequestId, kCase, kNow, kNow + 1'000);
  ASSERT_TRUE(job.ok());
  EXPECT_EQ(job->deadline, kNow + 1'000);

  // Adding 600,000 to a time 10 ms below the largest value would overflow; the sum stops at that
  // value, which is also the source's expiry.
  job = remote_job_create(kRequestId, kCase, INT64_MAX - 10, INT64_MAX);
  ASSERT_TRUE(job.ok());
  EXPECT_EQ(job->deadline, INT64_MAX) << "saturates instead of overflowing";
}

TEST_F(RemoteJobTest, InvariantViolationsEndTheJob) {
  struct Case {
    const char* name;
    // Lambdas without captures convert to this plain function pointer. Each edits a copy of the
    // valid fixture job so that a rule breaks.
    void (*edit)(RemoteJob&);
  } cases[] = {
      {"four submissions", [](RemoteJob& j) { j.submissions = 4; }},
      {"61 polls", [](RemoteJob& j) { j.polls = 61; }},
      {"body too large", [](RemoteJob& j) { j.body.resize(kMaxRemoteJobBodyBytes + 1, 'x'); }},
      {"deadline past ten minutes", [](RemoteJob& j) { j.deadline = j.created_at + 600'001; }},
      {"deadline at creation", [](RemoteJob& j) { j.deadline = j.created_at; }},
      {"next_at before creation", [](RemoteJob& j) { j.next_at = j.created_at - 1; }},
      {"next_at after limit", [](RemoteJob& j) { j.next_at = j.deadline + 1; }},
      {"bound id upper case",
       [](RemoteJob& j) {
         j.job = BoundJob{"7C9E6679-7425-40DE-944B-E07FC1F90AE7", j.deadline, 0};
       }},
      {"four attempts",
       [](RemoteJob& j) {
         j.job = BoundJob{kJobId, j.deadline, 4};
       }},
      {"poll in flight without job",
       [](RemoteJob& j) {
         // The id is well formed and the end is within the deadline, so only the kind is wrong: an
         // unbound job may have just a submission in flight.
         j.in_flight = InFlight{kJobId, JobKind::kPoll, j.deadline};
       }},
      {"in flight past deadline",
       [](RemoteJob& j) {
         // Id and kind fit here; the end lies 1 ms past the deadline.
         j.in_flight = InFlight{kJobId, JobKind::kSubmit, j.deadline + 1};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemoteJob job = job_;
    c.edit(job);
    EXPECT_FALSE(remote_job_is_valid(job));
    AiStatus status = remote_job_check(job, std::string_view(kCase), kNow);
    ASSERT_FALSE(status.ok());
    // The invariant is checked before the time. With the deadline at creation, kNow is also at the
    // limit, yet the answer is an invalid request and not expired.
    EXPECT_EQ(status.error(), AiErrorCode::kInvalidRequest);
    EXPECT_TRUE(job.terminal);
    EXPECT_TRUE(job.body.empty());
  }
}

TEST_F(RemoteJobTest, CheckRefusesChangedCaseEndedJobAndTimeOutsideTheJob) {
  RemoteJob changed = job_;
  // The wrong case ends the job, so even the right one finds it expired on the next line.
  EXPECT_EQ(remote_job_check(changed, "{}", kNow).error(), AiErrorCode::kInvalidRequest);
  EXPECT_EQ(remote_job_check(changed, kCase, kNow).error(), AiErrorCode::kExpired)
      << "an ended job stays ended";

  RemoteJob early = job_;
  EXPECT_EQ(remote_job_check(early, kCase, kNow - 1).error(), AiErrorCode::kExpired);
  RemoteJob late = job_;
  // The limit is exclusive: 600,000 ms after creation is too late, while 599,999 below is still
  // live.
  EXPECT_EQ(remote_job_check(late, kCase, kNow + 600'000).error(), AiErrorCode::kExpired);
  EXPECT_TRUE(late.terminal);
  RemoteJob live = job_;
  EXPECT_TRUE(remote_job_check(live, kCase, kNow + 599'999).ok());
}

TEST_F(RemoteJobTest, FirstOperationIsASubmissionOfTheCase) {
  AiResult<std::optional<RemoteOperation>> op = remote_job_next_operation(job_, kCase, kNow);
  ASSERT_TRUE(op.ok() && op.value().has_value());
  const RemoteOperation& o = *op.value();
  EXPECT_EQ(o.request_id, kRequestId);
  EXPECT_TRUE(is_canonical_uuid(o.operation_id));
  EXPECT_EQ(o.kind, JobKind::kSubmit);
  EXPECT_EQ(std::string(o.body.begin(), o.body.end()), kCase);
  EXPECT_EQ(o.job_id, std::nullopt);
  EXPECT_EQ(o.expires_at_unix_ms, kNow + 600'000);
  ASSERT_TRUE(job_.in_flight.has_value());
  // The record waits 35 seconds for the operation, although the operation itself carries the job's
  // ten-minute limit.
  EXPECT_EQ(job_.in_flight->until, kNow + 35'000);
  EXPECT_EQ(job_.submissions, 1);

  // Nothing more while it runs; once lost, a new one replaces it and counts.
  op = remote_job_next_operation(job_, kCase, kNow + 34'999);
  ASSERT_TRUE(op.ok());
  EXPECT_FALSE(op.value().has_value());
  const std::string lost = job_.in_flight->id;
  // At 34,999 the operation was still running. At exactly 35,000 its end is no longer later than
  // now, so it counts as lost.
  const std::string replacement = next(kNow + 35'000);
  EXPECT_NE(replacement, lost);
  EXPECT_EQ(job_.submissions, 2);

  // The late answer to the lost operation is refused and changes nothing.
  const RemoteJob before = job_;
  AiResult<RemoteOutcome> late = reply(lost, accepted(kNow + 3'600'000), kNow + 36'000);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), AiErrorCode::kInvalidRequest);
  EXPECT_EQ(job_, before);
  AiResult<RemoteStep> late_failure = remote_job_on_failure(job_, lost, true, kNow + 36'000);
  ASSERT_FALSE(late_failure.ok());
  EXPECT_EQ(late_failure.error(), AiErrorCode::kInvalidRequest);
  EXPECT_EQ(job_, before);
}

TEST_F(RemoteJobTest, OperationCloseToTheLimitRunsUntilTheLimit) {
  AiResult<RemoteJob> made = remote_job_create(kRequestId, kCase, kNow, kNow + 20'000);
  ASSERT_TRUE(made.ok());
  job_ = made.value();
  next(kNow);
  // The 20 seconds left are shorter than the 35-second timeout, so the operation is cut to them.
  EXPECT_EQ(job_.in_flight->until, kNow + 20'000);
}

TEST_F(RemoteJobTest, AcceptedExpiryWindow) {
  // The job code judges the id and the expiry. The rows with an unknown status, a missing, extra
  // or mistyped member are left to the parser, which also takes the members as an array in their
  // order.
  struct Case {
    const char* name;
    json body;
    bool ok;
  } cases[] = {
      {"at most 86,700,000 ms ahead", accepted(kNow + 86'700'000), true},
      {"one ms more", accepted(kNow + 86'700'001), false},
      {"equal to now", accepted(kNow), false},
      {"one ms ahead", accepted(kNow + 1), true},
      {"array form", json::array({kJobId, "processing", kNow + 60'000}), true},
      {"upper-case job id", accepted(kNow + 60'000, "7C9E6679-7425-40DE-944B-E07FC1F90AE7"), false},
      {"unknown status",
       {{"id", kJobId}, {"status", "queued"}, {"expires_at", kNow + 60'000}},
       false},
      {"missing expiry", {{"id", kJobId}, {"status", "pending"}}, false},
      {"unknown key",
       {{"id", kJobId}, {"status", "pending"}, {"expires_at", kNow + 60'000}, {"x", 1}},
       false},
      {"expiry as text", {{"id", kJobId}, {"status", "pending"}, {"expires_at", "1"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const std::string op = next(kNow);
    AiResult<RemoteOutcome> out = reply(op, c.body, kNow);
    EXPECT_EQ(out.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(out->step, RemoteStep::kContinue);
      ASSERT_TRUE(job_.job.has_value());
      EXPECT_EQ(job_.job->id, kJobId);
      EXPECT_EQ(job_.job->attempts, 0);
      // For the row that expires 1 ms ahead, the next start is that expiry and not ten seconds
      // from now.
      EXPECT_EQ(job_.next_at, std::min(job_.job->expires_at, kNow + 10'000));
      EXPECT_FALSE(job_.in_flight.has_value());
      EXPECT_TRUE(remote_job_is_valid(job_));
    } else {
      EXPECT_EQ(out.error(), AiErrorCode::kInvalidResponse);
      EXPECT_TRUE(job_.terminal);
    }
  }
}

TEST_F(RemoteJobTest, DuplicateKeyAndOversizedRepliesAreRefused) {
  std::string op = next(kNow);
  // Written by hand because a `json` object cannot hold the same key twice.
  const std::string twice = R"({"id":")" + std::string(kJobId) + R"(","id":")" + kJobId +
                            R"(","status":"pending","expires_at":)" +
                            std::to_string(kNow + 60'000) + "}";
  AiResult<RemoteOutcome> out =
      remote_job_on_response(job_, op, twice, payload_, kCase, kRestore, kNow);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), AiErrorCode::kInvalidResponse);

  SetUp();
  op = next(kNow);
  std::string big = accepted(kNow + 60'000).dump();
  // Trailing spaces leave the JSON valid and make the text one byte longer than allowed, so only
  // its size can be the reason for the refusal.
  big.append(kMaxRemoteReplyBytes + 1 - big.size(), ' ');
  out = remote_job_on_response(job_, op, big, payload_, kCase, kRestore, kNow);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), AiErrorCode::kInvalidResponse);
  EXPECT_TRUE(job_.terminal);
}

TEST_F(RemoteJobTest, SubmissionRetriesAreBounded) {
  std::string op = next(kNow);
  AiResult<RemoteStep> step = remote_job_on_failure(job_, op, true, kNow + 1'000);
  ASSERT_TRUE(step.ok());
  EXPECT_EQ(step.value(), RemoteStep::kContinue);
  // The 30 seconds run from the failure at 1,000, not from the hand-out at 0.
  EXPECT_EQ(job_.next_at, kNow + 31'000);

  AiResult<std::optional<RemoteOperation>> early =
      remote_job_next_operation(job_, kCase, kNow + 30'999);
  ASSERT_TRUE(early.ok());
  EXPECT_FALSE(early.value().has_value());

  op = next(kNow + 31'000);
  step = remote_job_on_failure(job_, op, true, kNow + 32'000);
  ASSERT_TRUE(step.ok());
  EXPECT_EQ(step.value(), RemoteStep::kContinue) << "the second failure is retried";
  EXPECT_EQ(job_.next_at, kNow + 62'000);

  // This uses the last of three submissions, so its failure leaves nothing to retry with, although
  // most of the ten minutes remain.
  op = next(kNow + 62'000);
  EXPECT_EQ(job_.submissions, 3);
  step = remote_job_on_failure(job_, op, true, kNow + 63'000);
  ASSERT_TRUE(step.ok());
  EXPECT_EQ(step.value(), RemoteStep::kEnded) << "the third failure ends the job";
  EXPECT_TRUE(job_.terminal);
}

TEST_F(RemoteJobTest, FailureThatIsNotRetryableEndsTheJob) {
  const std::string op = next(kNow);
  // Two submissions were still left, so it is the flag alone that ends the job. The result is a
  // value and not an error, because no rule was broken.
  AiResult<RemoteStep> step = remote_job_on_failure(job_, op, false, kNow + 1);
  ASSERT_TRUE(step.ok());
  EXPECT_EQ(step.value(), RemoteStep::kEnded);
  EXPECT_TRUE(job_.terminal);
}

TEST_F(RemoteJobTest, RetryTimeIsCutToTheLimitWhereTheJobExpires) {
  AiResult<RemoteJob> made = remote_job_create(kRequestId, kCase, kNow, kNow + 20'000);
  ASSERT_TRUE(made.ok());
  job_ = made.value();
  const std::string op = next(kNow);
  AiResult<RemoteStep> step = remote_job_on_failure(job_, op, true, kNow + 5'000);
  ASSERT_TRUE(step.ok());
  EXPECT_EQ(step.value(), RemoteStep::kContinue);
  // 5,000 + 30,000 would lie past the limit at 20,000. The job stays valid with its start on the
  // limit, but expires when the caller comes back at that moment.
  EXPECT_EQ(job_.next_at, kNow + 20'000);
  AiResult<std::optional<RemoteOperation>> at_limit =
      remote_job_next_operation(job_, kCase, kNow + 20'000);
  ASSERT_FALSE(at_limit.ok());
  EXPECT_EQ(at_limit.error(), AiErrorCode::kExpired);
  EXPECT_TRUE(job_.terminal);
}

TEST_F(RemoteJobTest, FailureAtTheLimitExpires) {
  const std::string op = next(kNow);
  // Reported 1 ms earlier, the same failure would still be answered with kContinue.
  AiResult<RemoteStep> step = remote_job_on_failure(job_, op, true, kNow + 600'000);
  ASSERT_FALSE(step.ok());
  EXPECT_EQ(step.error(), AiErrorCode::kExpired);
  EXPECT_TRUE(job_.terminal);
}

TEST_F(RemoteJobTest, FailureOfAnInvalidJobOrWithNothingInFlight) {
  AiResult<RemoteStep> idle = remote_job_on_failure(job_, kJobId, true, kNow);
  ASSERT_FALSE(idle.ok());
  EXPECT_EQ(idle.error(), AiErrorCode::kInvalidRequest);
  EXPECT_FALSE(job_.terminal) << "nothing in flight: refused, job unchanged";

  const std::string op = next(kNow);
  // The copy takes the damage, so the same operation can be reported again on the intact job
  // below.
  RemoteJob broken = job_;
  broken.submissions = 9;
  AiResult<RemoteStep> step = remote_job_on_failure(broken, op, true, kNow + 1);
  ASSERT_FALSE(step.ok());
  EXPECT_EQ(step.error(), AiErrorCode::kInvalidRequest);
  EXPECT_TRUE(broken.terminal);

  step = remote_job_on_failure(job_, op, true, kNow - 1);
  ASSERT_FALSE(step.ok());
  EXPECT_EQ(step.error(), AiErrorCode::kInvalidRequest) << "a time before the job's creation";
  EXPECT_TRUE(job_.terminal);
}

TEST_F(RemoteJobTest, PollsAskForTheBoundJobAndRetryEveryTenSeconds) {
  bind();
  // `bind` ran at kNow, which makes the first poll due ten seconds later.
  AiResult<std::optional<RemoteOperation>> op =
      remote_job_next_operation(job_, kCase, kNow + 10'000);
  ASSERT_TRUE(op.ok() && op.value().has_value());
  EXPECT_EQ(op.value()->kind, JobKind::kPoll);
  EXPECT_EQ(op.value()->job_id, kJobId);
  EXPECT_TRUE(op.value()->body.empty());
  EXPECT_EQ(job_.polls, 1);

  AiResult<RemoteOutcome> out =
      reply(op.value()->operation_id, poll("processing", 1), kNow + 11'000);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->step, RemoteStep::kContinue);
  // Ten seconds from the reply at 11,000, not from the hand-out at 10,000.
  EXPECT_EQ(job_.next_at, kNow + 21'000);
  EXPECT_EQ(job_.job->attempts, 1);

  const std::string failed = next(kNow + 21'000);
  AiResult<RemoteStep> step = remote_job_on_failure(job_, failed, true, kNow + 22'000);
  ASSERT_TRUE(step.ok());
  EXPECT_EQ(step.value(), RemoteStep::kContinue);
  // A failed poll waits the same ten seconds as an answered one, not the 30 of a failed
  // submission.
  EXPECT_EQ(job_.next_at, kNow + 32'000);
}

TEST_F(RemoteJobTest, PollCapEndsTheJob) {
  bind();
  // Set directly instead of running 60 polls. A count of 60 is still valid, so the refusal comes
  // from the cap and not from the invariant.
  job_.polls = 60;
  AiResult<std::optional<RemoteOperation>> op =
      remote_job_next_operation(job_, kCase, kNow + 10'000);
  ASSERT_FALSE(op.ok());
  EXPECT_EQ(op.error(), AiErrorCode::kExpired);

  SetUp();
  bind();
  // The hand-out below raises this to 60, so the failure after it finds no poll left.
  job_.polls = 59;
  const std::string last = next(kNow + 10'000);
  AiResult<RemoteStep> step = remote_job_on_failure(job_, last, true, kNow + 11'000);
  ASSERT_TRUE(step.ok());
  EXPECT_EQ(step.value(), RemoteStep::kEnded) << "no poll is left to retry with";
}

TEST_F(RemoteJobTest, PollRepliesAreCheckedFieldByField) {
  // `stored_attempts` is the value the reply must not fall below, and `step` is compared only
  // where `ok` is true.
  struct Case {
    const char* name;
    json body;
    uint8_t stored_attempts;
    bool ok;
    RemoteStep step;
  } cases[] = {
      {"pending", poll("pending"), 0, true, RemoteStep::kContinue},
      {"attempts 3 after 3", poll("retry", 3), 3, true, RemoteStep::kContinue},
      {"attempts 2 after 3", poll("retry", 2), 3, false, {}},
      {"attempts 4", poll("retry", 4), 0, false, {}},
      {"other job id",
       [] {
         json p = poll("pending");
         // A well-formed id, so only its difference from the bound one can refuse the reply.
         p["id"] = kRequestId;
         return p;
       }(),
       0,
       false,
       {}},
      {"other expiry", poll("pending", 0, kNow + 3'600'001), 0, false, {}},
      {"retry with a result",
       [] {
         json p = poll("retry");
         // The evaluation itself is valid; it is refused because the status is not succeeded.
         p["result"] = server_assessment();
         return p;
       }(),
       0,
       false,
       {}},
      {"failed", poll("failed"), 0, true, RemoteStep::kEnded},
      {"dead letter with a code",
       [] {
         json p = poll("dead_letter");
         // A letter, an underscore and a digit show each kind of allowed character.
         p["error_code"] = "quota_2";
         return p;
       }(),
       0, true, RemoteStep::kEnded},
      {"failed with a result",
       [] {
         json p = poll("failed");
         p["result"] = server_assessment();
         return p;
       }(),
       0,
       false,
       {}},
      {"error code of 64",
       [] {
         json p = poll("failed");
         // The longest code allowed; the next row is one character over.
         p["error_code"] = std::string(64, 'a');
         return p;
       }(),
       0, true, RemoteStep::kEnded},
      {"error code of 65",
       [] {
         json p = poll("failed");
         p["error_code"] = std::string(65, 'a');
         return p;
       }(),
       0,
       false,
       {}},
      {"error code upper case",
       [] {
         json p = poll("failed");
         p["error_code"] = "Quota";
         return p;
       }(),
       0,
       false,
       {}},
      {"error code with hyphen",
       [] {
         json p = poll("pending");
         // A pending reply makes no use of its code, yet a malformed one still ends the job.
         p["error_code"] = "rate-limit";
         return p;
       }(),
       0,
       false,
       {}},
      {"empty error code",
       [] {
         json p = poll("pending");
         // Null means that there is no code, but an empty text is a code and fails the length
         // check.
         p["error_code"] = "";
         return p;
       }(),
       0,
       false,
       {}},
      {"succeeded without result", poll("succeeded"), 0, false, {}},
      {"succeeded with error code",
       [] {
         json p = poll("succeeded");
         p["result"] = server_assessment();
         // The code is well formed and the result complete; the two together contradict each
         // other.
         p["error_code"] = "x";
         return p;
       }(),
       0,
       false,
       {}},
      {"unknown key",
       [] {
         json p = poll("pending");
         p["eta"] = 1;
         return p;
       }(),
       0,
       false,
       {}},
      {"attempts 256", poll("pending", 256), 0, false, {}},
      {"array form", json::array({kJobId, "processing", 1, nullptr, nullptr, kNow + 3'600'000}), 0,
       true, RemoteStep::kContinue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    bind();
    // Written straight into the binding. 3 is the highest valid count, so the poll can still be
    // handed out.
    job_.job->attempts = c.stored_attempts;
    const std::string op = next(kNow + 10'000);
    AiResult<RemoteOutcome> out = reply(op, c.body, kNow + 11'000);
    ASSERT_EQ(out.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(out->step, c.step);
      // A reply that is taken leaves the job live unless the service reported that it gave up.
      EXPECT_EQ(job_.terminal, c.step == RemoteStep::kEnded);
    } else {
      EXPECT_EQ(out.error(), AiErrorCode::kInvalidResponse);
      EXPECT_TRUE(job_.terminal);
    }
  }
}

TEST_F(RemoteJobTest, PollAfterTheJobExpiryIsRefused) {
  bind(kNow + 20'000);
  const std::string op = next(kNow + 10'000);
  // The reply arrives 1 ms before the job's expiry and is still taken. Ten seconds on would be
  // 29,999, so the next start is cut to 20,000.
  AiResult<RemoteOutcome> out = reply(op, poll("pending", 0, kNow + 20'000), kNow + 19'999);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(job_.next_at, kNow + 20'000) << "the next poll waits no longer than the job lives";
}

TEST_F(RemoteJobTest, SucceededJobGivesBothAssessmentsAndTheModel) {
  bind();
  const std::string op = next(kNow + 10'000);
  json body = poll("succeeded", 1);
  body["result"] = server_assessment();
  AiResult<RemoteOutcome> out = reply(op, body, kNow + 11'000);
  ASSERT_TRUE(out.ok()) << ai_error_text(out.error());
  EXPECT_EQ(out->step, RemoteStep::kDone);
  EXPECT_EQ(out->model, "glm-5.3");
  ASSERT_TRUE(out->redacted && out->restored);
  EXPECT_EQ(out->redacted->verdict, Verdict::kSuspicious);
  EXPECT_FLOAT_EQ(out->redacted->confidence, 0.5f);
  ASSERT_EQ(out->redacted->concerns.size(), 1u);
  EXPECT_EQ(out->redacted->concerns[0].text, "<APP_1> sent much data.");
  EXPECT_EQ(out->redacted->concerns[0].evidence_refs, std::vector<std::string>{"e1"});
  // The same sentence as in `redacted`, with the placeholder replaced by its value from
  // `kRestore`.
  EXPECT_EQ(out->restored->concerns[0].text, "Slack sent much data.");
  EXPECT_EQ(out->restored->benign_explanations,
            std::vector<std::string>{"Slack syncs files with files.corp.example."});
  EXPECT_TRUE(job_.terminal);
  EXPECT_TRUE(job_.body.empty());
  EXPECT_EQ(job_.job->id, kJobId) << "the binding stays after the end";
}

TEST_F(RemoteJobTest, SucceededAssessmentFailingTheAnswerCheckEndsTheJob) {
  bind();
  const std::string op = next(kNow + 10'000);
  json body = poll("succeeded");
  body["result"] = server_assessment();
  // `server_assessment_convert` does not look at the confidence, so the refusal has to come from
  // another stage of reading the reply.
  body["result"]["confidence"] = 1.5;
  AiResult<RemoteOutcome> out = reply(op, body, kNow + 11'000);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), AiErrorCode::kInvalidResponse);
  EXPECT_TRUE(job_.terminal);
}

TEST(ServerAssessmentConvertTest, ChecksTheFieldsItDrops) {
  // Repeats a piece of several bytes, which the fill constructor of `std::string` cannot do.
  auto utf8_repeat = [](std::string_view piece, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += piece;
    return out;
  };
  const std::string astral = "\xF0\x9F\x98\x80";  // U+1F600: two UTF-16 units
  // The summary rows tell UTF-16 units from bytes and characters: 1,000 astral characters are
  // 4,000 bytes but 2,000 units and pass, while 2,000 of them are 4,000 units and do not. The
  // evidence rows repeat e1, which shows that the cap counts entries and not distinct ids.
  struct Case {
    const char* name;
    const char* key;
    json value;
    bool ok;
  } cases[] = {
      {"other source", "source", "human", false},
      {"other model", "model", "gpt-9", false},
      {"kimi model", "model", "kimi-k3", true},
      {"other priority", "priority", "urgent", false},
      {"unknown priority", "priority", "unknown", true},
      {"empty summary", "summary", "", false},
      {"summary of 2,000 units", "summary", utf8_repeat(astral, 1'000), true},
      {"summary of 2,000 astral characters", "summary", utf8_repeat(astral, 2'000), false},
      {"summary of 2,001 units", "summary", std::string(2'001, 'a'), false},
      {"unknown evidence id", "evidence_ids", {"n9"}, false},
      {"64 evidence ids", "evidence_ids", json(std::vector<std::string>(64, "e1")), true},
      {"65 evidence ids", "evidence_ids", json(std::vector<std::string>(65, "e1")), false},
      {"8 limitations", "limitations", json(std::vector<std::string>(8, "x")), true},
      {"9 limitations", "limitations", json(std::vector<std::string>(9, "x")), false},
      {"limitation of 500", "limitations", {std::string(500, 'a')}, true},
      {"limitation of 501", "limitations", {std::string(501, 'a')}, false},
  };
  const Payload payload = test_case();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json body = server_assessment();
    // Replaces one member of an otherwise valid evaluation.
    body[c.key] = c.value;
    ServerAssessment server;
    // The poll parser turns the JSON into a `ServerAssessment`. The expiry of 1 is long past, but
    // the parser takes it; comparing it with the time is left to the job code.
    Result<Poll> read = ai_wire_poll_parse(json{
        {"id", kJobId},
        {"status", "succeeded"},
        {"attempts", 0},
        {"result", body},
        {"error_code", nullptr},
        {"expires_at", 1}}.dump());
    ASSERT_TRUE(read.ok() && read->result.has_value());
    AiResult<ConvertedAssessment> out = server_assessment_convert(*read->result, payload);
    EXPECT_EQ(out.ok(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(out.error(), AiErrorCode::kInvalidResponse);
    }
  }
}

}  // namespace
}  // namespace velk::ai
