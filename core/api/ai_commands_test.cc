// AI commands through the boundary: decoding, each command's effect on the stored session,
// the status built after the save, and the errors that still save what maintenance did.

#include "core/api/ai_commands.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/ai/session_state.h"
#include "core/api/ai_status.h"
#include "core/api/test_core_calls.h"
#include "core/catalog/catalog.h"
#include "core/store/ai_state.h"
#include "core/store/sqlite_store.h"
#include "velk/v1/ai.pb.h"

namespace velk::api {
namespace {

using testing::kNow;
namespace pb = ::velk::v1;

constexpr char kEndpoint[] = "https://example.com/v1/chat/completions";

// The outcome of one call through the C boundary. The reply is parsed only when ok is true and
// stays empty otherwise.
struct Call {
  bool ok = false;
  std::string error;
  pb::AiReply reply;
};

// The expiry is a parameter because it decides whether a request outlives the maintenance that
// runs before each command.
ai::PendingRequest pending(const std::string& id, bool sent, int64_t expires_at) {
  ai::PendingRequest r;
  r.prepared.id = id;
  r.prepared.body = {'{', '}'};
  r.prepared.recipient = kEndpoint;
  r.prepared.model_id = "m";
  r.prepared.expires_at = expires_at;
  r.prepared.case_count = 1;
  r.sent = sent;
  return r;
}

// Leaves error_code unset, so a test that finds one later knows that the command put it there,
// unless it set one itself.
ai::AuditRecord audit(const std::string& id, std::string status) {
  ai::AuditRecord a;
  a.id = id;
  a.body = {'{', '}'};
  a.recipient = kEndpoint;
  a.sent_at = kNow - 1000;
  a.status = std::move(status);
  return a;
}

// Expires one hour (3,600,000 ms) after kNow, so a command run at kNow still finds it. The
// creation time is the same for each id, and no feedback is set.
ai::StoredAssessment assessment(const std::string& id) {
  ai::StoredAssessment a;
  a.id = id;
  a.purpose = core::AiPurpose::kConnectionTest;
  a.assessment.verdict = ai::Verdict::kSuspicious;
  a.assessment.confidence = 0.5f;
  a.assessment.benign_explanations = {"fine"};
  a.model_id = "m";
  a.prompt_version = "velk-ai-2.7";
  a.created_at = kNow - 1000;
  a.expires_at = kNow + 3'600'000;
  return a;
}

// Written in the form that is stored, with the full endpoint, so tests can compare the stored
// configuration with it directly.
ai::Configuration byos() {
  ai::Configuration c;
  c.enabled = true;
  c.provider = core::AiProvider::kByos;
  c.endpoint = kEndpoint;
  c.model_id = "model-1";
  c.daily_case_limit = 20;
  return c;
}

// The default configuration as a load gives it back.
ai::Configuration off() {
  ai::Configuration c;
  c.endpoint = std::string(ai::kVelkServiceEndpoint);
  c.daily_case_limit = 20;
  c.daily_leads_enabled = true;
  return c;
}

class AiCommandsTest : public testing::CoreCallsTest {
 protected:
  void SetUp() override { handle_ = create(); }

  // Reads, changes and writes the stored session beside the handle's own connection.
  void seed(const std::function<void(store::LocalState&)>& change) {
    // Kept so that what was meant to be written can be compared with what a fresh read returns. A
    // failed ASSERT below ends this helper but not the test that called it.
    const store::LocalState state = seed_ai_state(change);
    const store::LocalState back = stored_ai_state();
    // Every seeded record must load back (the store keeps its own row order).
    ASSERT_EQ(back.metadata, state.metadata);
    ASSERT_EQ(back.pending.size(), state.pending.size());
    ASSERT_EQ(back.audits.size(), state.audits.size());
    ASSERT_EQ(back.assessments.size(), state.assessments.size());
    ASSERT_EQ(back.candidates.size(), state.candidates.size());
  }
  // The pointer leads into s.audits, so s must outlive its use.
  const ai::AuditRecord* audit_of(const store::LocalState& s, const std::string& id) {
    for (const ai::AuditRecord& a : s.audits) {
      if (a.id == id) return &a;
    }
    ADD_FAILURE() << "no audit record " << id;
    // An empty record is returned instead of null, so the caller's -> stays valid after the
    // failure has been recorded and the test can run to its end.
    static const ai::AuditRecord kNone;
    return &kNone;
  }

  // Takes plain bytes, so a test can also send input that no AiCommand would serialize to.
  Call raw(const std::string& bytes) {
    uint8_t* out = nullptr;
    size_t len = 0;
    char* error = nullptr;
    Call call;
    call.ok = velk_core_ai_command(handle_, reinterpret_cast<const uint8_t*>(bytes.data()),
                                   bytes.size(), &out, &len, &error);
    // The text is copied here because the core's string is freed below.
    if (error) call.error = error;
    if (call.ok) {
      EXPECT_TRUE(call.reply.ParseFromArray(out, static_cast<int>(len)));
    }
    // Both buffers go back to the core whether the call worked or not, and only after the reply
    // and the error have been copied out.
    velk_core_bytes_free(out, len);
    velk_core_string_free(error);
    // Holds for each call made through this helper: an error text comes with a failure, and a
    // success has none.
    EXPECT_EQ(call.ok, call.error.empty());
    return call;
  }
  Call command(const pb::AiCommand& c) { return raw(c.SerializeAsString()); }
  static pb::AiCommand status_command() {
    pb::AiCommand c;
    c.set_status(true);
    return c;
  }

  CoreHandle handle_ = nullptr;
};

// Nothing is seeded, so the values are those of a new store: AI off, the default service, a limit
// of 20 and none of it used.
TEST_F(AiCommandsTest, StatusShowsTheDefaultSessionAndTheInstallation) {
  Call call = command(status_command());
  ASSERT_TRUE(call.ok) << call.error;
  const pb::AiStatus& s = call.reply.status();
  EXPECT_FALSE(s.configuration().enabled());
  EXPECT_EQ(s.configuration().provider(), pb::AI_PROVIDER_VELK);
  EXPECT_EQ(s.configuration().endpoint(), ai::kVelkServiceEndpoint);
  EXPECT_EQ(s.configuration().daily_case_limit(), 20u);
  EXPECT_TRUE(s.configuration().daily_leads_enabled());
  EXPECT_EQ(s.remaining_cases_today(), 20u);
  EXPECT_FALSE(s.default_service_ready());
  // Stops the test here if there is no catalogue, because the next line reads through the pointer.
  ASSERT_NE(catalog::catalog_get(), nullptr);
  EXPECT_EQ(s.catalog_version(), catalog::catalog_get()->version);
  EXPECT_GT(s.verified_public_app_count(), 0u);
  // 36 characters is the length of a UUID in text form: 32 hexadecimal digits and four hyphens.
  EXPECT_EQ(s.installation_id().size(), 36u);
  EXPECT_FALSE(s.has_installation_id_error_code());
  EXPECT_FALSE(call.reply.has_prepared());
  EXPECT_FALSE(call.reply.has_exported_sample());
}

TEST_F(AiCommandsTest, UndecodableCommandIsAnInvalidRequest) {
  // The length is given so that the string holds exactly these two bytes. The error is the
  // decoder's own text, unlike the refusals of the next test, which repeat the code.
  EXPECT_EQ(raw(std::string("\x0a\x05", 2)).error, "ai.invalid_request: Invalid AI protobuf");
}

// Each of these is refused, yet the maintenance of the call (which ends the expired request)
// is saved.
TEST_F(AiCommandsTest, RefusedCommandsStillSaveTheMaintainedSession) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  pb::AiCommand status_false, clear_false, resume_false, unknown_provider;
  // The three flags are set to false on purpose. Each still selects its command, and that command
  // then refuses the value.
  status_false.set_status(false);
  clear_false.set_clear_history(false);
  resume_false.set_resume_remote(false);
  unknown_provider.mutable_configure()->set_provider(pb::AI_PROVIDER_UNSPECIFIED);
  // The limit of 5 is within the accepted range, which leaves the provider as the reason for the
  // refusal.
  unknown_provider.mutable_configure()->set_daily_case_limit(5);
  const std::vector<Case> cases = {
      {"no case (only an undeclared field)", std::string("\xa0\x01\x01", 3)},
      {"status false", status_false.SerializeAsString()},
      {"clear_history false", clear_false.SerializeAsString()},
      {"resume_remote false", resume_false.SerializeAsString()},
      {"configure with provider 0", unknown_provider.SerializeAsString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Seeded anew for each case, since the call before has already removed the expired request.
    // One request ended 1 ms before kNow and the other has 60 seconds left.
    seed([](store::LocalState& s) {
      s.metadata.configuration = byos();
      s.pending = {pending("a-old", false, kNow - 1), pending("b-live", false, kNow + 60'000)};
    });
    EXPECT_EQ(raw(c.bytes).error,
              "ai.invalid_request: ai.invalid_request: outbound validation failed");
    store::LocalState after = stored_ai_state();
    // The expired request is gone although the command was refused, which shows that the session
    // was saved. The live request and the configuration are untouched.
    ASSERT_EQ(after.pending.size(), 1u);
    EXPECT_EQ(after.pending[0].prepared.id, "b-live");
    EXPECT_EQ(after.metadata.configuration, byos());
  }
}

TEST_F(AiCommandsTest, ListsAreNewestFirstAndTheBudgetNeverGoesNegative) {
  seed([](store::LocalState& s) {
    // byos() allows 20 cases a day. With 25 used, a plain subtraction would give -5, and the
    // status must show 0 instead.
    s.metadata.configuration = byos();
    // Ties the count to the day of kNow, so it is reported as today's use.
    s.metadata.budget_day = ai::ai_day_number(kNow);
    s.metadata.used_cases = 25;
    // All three share one creation time, so the reversed order expected below follows their place
    // in the list and not their timestamps.
    s.assessments = {assessment("a"), assessment("b"), assessment("c")};
    s.audits = {audit("x", "completed"), audit("y", "sent"), audit("z", "failed")};
    // Only z carries an error code. That lets the checks below tell a code passed through from one
    // left absent on x.
    s.audits[2].error_code = "ai.transport";
  });
  Call call = command(status_command());
  ASSERT_TRUE(call.ok) << call.error;
  const pb::AiStatus& s = call.reply.status();
  ASSERT_EQ(s.assessments_size(), 3);
  EXPECT_EQ(s.assessments(0).id(), "c");
  EXPECT_EQ(s.assessments(2).id(), "a");
  EXPECT_EQ(s.assessments(0).purpose(), pb::AI_PURPOSE_CONNECTION_TEST);
  EXPECT_EQ(s.assessments(0).quality(), pb::EVIDENCE_QUALITY_INFERRED);
  EXPECT_EQ(s.assessments(0).verdict(), "suspicious");
  EXPECT_FLOAT_EQ(s.assessments(0).confidence(), 0.5f);
  EXPECT_FALSE(s.assessments(0).has_feedback());
  EXPECT_FALSE(s.assessments(0).has_finding_id());
  ASSERT_EQ(s.audit_records_size(), 3);
  EXPECT_EQ(s.audit_records(0).request_id(), "z");
  EXPECT_EQ(s.audit_records(0).error_code(), "ai.transport");
  EXPECT_EQ(s.audit_records(2).request_id(), "x");
  EXPECT_FALSE(s.audit_records(2).has_error_code());
  EXPECT_EQ(s.used_cases_today(), 25u);
  EXPECT_EQ(s.remaining_cases_today(), 0u);
  EXPECT_TRUE(s.pending_remote_request_ids().empty());
  EXPECT_FALSE(s.has_remote_wake_at_unix_ms());
}

TEST_F(AiCommandsTest, ConfigureEndsEveryPendingRequestAndForgetsTheLeadBatch) {
  seed([](store::LocalState& s) {
    s.metadata.configuration = byos();
    s.metadata.lead_batch = ai::LeadBatch{testing::uuid_text(9), ai::ai_day_number(kNow)};
    // One request was sent and the other was not, because configuring must end both. Only the sent
    // one has an audit record.
    s.pending = {pending("unsent", false, kNow + 60'000), pending("sent", true, kNow + 60'000)};
    s.audits = {audit("sent", "sent")};
  });
  pb::AiCommand c;
  pb::AiConfiguration* conf = c.mutable_configure();
  // The same configuration as stored, apart from the endpoint's short form.
  conf->set_enabled(true);
  conf->set_provider(pb::AI_PROVIDER_BYOS);
  conf->set_endpoint("https://example.com/");
  conf->set_model_id("model-1");
  conf->set_daily_case_limit(20);
  // Out of order and with a repeat, to show that the list is stored as given, neither sorted nor
  // freed of duplicates.
  conf->add_always_mask("b");
  conf->add_always_mask("a");
  conf->add_always_mask("b");
  Call call = command(c);
  ASSERT_TRUE(call.ok) << call.error;
  // The short form sent above comes back as the full endpoint, so the reply shows the checked
  // configuration and not the raw input.
  EXPECT_EQ(call.reply.status().configuration().endpoint(), kEndpoint);
  store::LocalState after = stored_ai_state();
  EXPECT_TRUE(after.pending.empty());
  EXPECT_FALSE(after.metadata.lead_batch.has_value());
  // Still one record: ending the unsent request must not create an audit record for it.
  ASSERT_EQ(after.audits.size(), 1u);
  EXPECT_EQ(after.audits[0].status, "cancelled");
  // A cancelled request has no error code. Only a failed one gets ai.transport.
  EXPECT_FALSE(after.audits[0].error_code.has_value());
  EXPECT_EQ(after.metadata.configuration.always_mask, (std::vector<std::string>{"b", "a", "b"}));
}

TEST_F(AiCommandsTest, ConfigureChecksAndNormalizesTheConfiguration) {
  struct Case {
    const char* name;
    // A plain number, so that the table can hold 3, which the command must refuse. It is cast when
    // the message is filled.
    int provider;
    std::string endpoint;
    std::string model;
    uint32_t limit;
    std::string error;  // empty: accepted
    std::string stored_endpoint;
    std::string stored_model;
  };
  // The limits sit at the edges of the range: 200 is accepted, while 0 and 201 are refused. The
  // 201 case uses provider 1, which shows that the limit is checked there too, although the
  // endpoint and model sent with that provider are ignored.
  const std::vector<Case> cases = {
      {"maker's service ignores what was sent", 1, "https://x.example", "any", 7, "",
       std::string(ai::kVelkServiceEndpoint), ""},
      {"own service", 2, "https://example.com", "org/model:1_2.3", 200, "", kEndpoint,
       "org/model:1_2.3"},
      {"limit 0", 2, "https://example.com", "m", 0, "ai.invalid_request", "", ""},
      {"limit 201", 1, "", "", 201, "ai.invalid_request", "", ""},
      {"white space endpoint", 2, "  ", "m", 5, "ai.invalid_request", "", ""},
      {"empty model", 2, "https://example.com", "", 5, "ai.invalid_request", "", ""},
      {"model with a blank", 2, "https://example.com", "a b", 5, "ai.invalid_request", "", ""},
      {"provider 3", 3, "https://example.com", "m", 5, "ai.invalid_request", "", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Each case starts from a limit of 20, which no refused case sends. Finding 20 afterwards
    // therefore proves that nothing was stored.
    seed([](store::LocalState& s) { s.metadata.configuration = off(); });
    pb::AiCommand c;
    c.mutable_configure()->set_provider(static_cast<pb::AiProvider>(k.provider));
    c.mutable_configure()->set_endpoint(k.endpoint);
    c.mutable_configure()->set_model_id(k.model);
    c.mutable_configure()->set_daily_case_limit(k.limit);
    Call call = command(c);
    const ai::Configuration conf = stored_ai_state().metadata.configuration;
    if (k.error.empty()) {
      ASSERT_TRUE(call.ok) << call.error;
      EXPECT_EQ(conf.endpoint, k.stored_endpoint);
      EXPECT_EQ(conf.model_id, k.stored_model);
      EXPECT_EQ(conf.daily_case_limit, k.limit);
    } else {
      // Compares the code in front of the first colon and leaves the rest of the message open.
      EXPECT_EQ(call.error.substr(0, call.error.find(':')), k.error);
      EXPECT_EQ(conf.daily_case_limit, 20u) << "a refused configuration changes nothing";
    }
  }
}

TEST_F(AiCommandsTest, ConfiguringAiOffDropsCandidatesAndNovelty) {
  seed([](store::LocalState& s) {
    s.metadata.configuration = byos();
    ai::HostCandidate candidate;
    candidate.id = testing::uuid_text(7);
    candidate.key = "launch:x";
    candidate.observed_at = kNow - 1000;
    s.candidates = {candidate};
  });
  // Confirms that the candidate is there to begin with. Without this the last check could pass on
  // a list that had been empty all along.
  ASSERT_EQ(stored_ai_state().candidates.size(), 1u);
  pb::AiCommand c;
  c.mutable_configure()->set_enabled(true);
  c.mutable_configure()->set_provider(pb::AI_PROVIDER_BYOS);
  c.mutable_configure()->set_endpoint("https://example.com");
  c.mutable_configure()->set_model_id("m");
  c.mutable_configure()->set_daily_case_limit(5);
  ASSERT_TRUE(command(c).ok);
  EXPECT_EQ(stored_ai_state().candidates.size(), 1u) << "AI still on keeps the candidates";
  // The rest of the command stays as it was, so the loss of the candidates comes from switching AI
  // off and not from configuring as such.
  c.mutable_configure()->set_enabled(false);
  ASSERT_TRUE(command(c).ok);
  EXPECT_TRUE(stored_ai_state().candidates.empty());
}

TEST_F(AiCommandsTest, CancelAndFailedNeverFail) {
  seed([](store::LocalState& s) {
    s.metadata.configuration = byos();
    s.pending = {pending("unsent", false, kNow + 60'000), pending("sent", true, kNow + 60'000)};
    s.audits = {audit("done", "completed"), audit("sent", "sent")};
  });
  pb::AiCommand c;
  // An id that matches no request is no error. The command succeeds and the checks below find
  // nothing changed by it.
  c.set_failed("unknown");
  ASSERT_TRUE(command(c).ok);
  // Ends a request that has no audit record. It leaves the pending list and adds no record.
  c.set_failed("unsent");
  ASSERT_TRUE(command(c).ok);
  c.set_failed("sent");
  ASSERT_TRUE(command(c).ok);
  // This request is no longer pending and its record says completed, yet the record is expected to
  // read cancelled afterwards.
  c.set_cancel("done");
  Call call = command(c);
  ASSERT_TRUE(call.ok) << call.error;
  store::LocalState after = stored_ai_state();
  EXPECT_TRUE(after.pending.empty());
  ASSERT_EQ(after.audits.size(), 2u) << "a request never sent leaves no audit record";
  EXPECT_EQ(audit_of(after, "done")->status, "cancelled");
  EXPECT_FALSE(audit_of(after, "done")->error_code.has_value());
  // The record already existed for the sent request, so failing it changes the status in place and
  // adds the transport code.
  EXPECT_EQ(audit_of(after, "sent")->status, "failed");
  EXPECT_EQ(audit_of(after, "sent")->error_code, "ai.transport");
}

TEST_F(AiCommandsTest, FeedbackTakesOnlyTheTwoWordsOnAStoredAssessment) {
  struct Case {
    std::string id, value, error;
  };
  const std::vector<Case> cases = {
      {"a", "useful", ""},
      {"a", "false_positive", ""},
      {"a", "Useful", "ai.invalid_request: ai.invalid_request: outbound validation failed"},
      {"a", "useful ", "ai.invalid_request: ai.invalid_request: outbound validation failed"},
      {"nope", "False_positive",
       "ai.invalid_request: ai.invalid_request: outbound validation failed"},
      {"nope", "useful", "ai.expired"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.value);
    // Puts back an assessment without feedback, so a value left by the case before cannot hide a
    // refusal that stored something.
    seed([](store::LocalState& s) { s.assessments = {assessment("a")}; });
    pb::AiCommand c;
    c.mutable_feedback()->set_assessment_id(k.id);
    c.mutable_feedback()->set_value(k.value);
    Call call = command(c);
    if (k.error.empty()) {
      ASSERT_TRUE(call.ok) << call.error;
      EXPECT_EQ(stored_ai_state().assessments[0].feedback, k.value);
      EXPECT_EQ(call.reply.status().assessments(0).feedback(), k.value);
    } else {
      // A prefix comparison, since the table gives just the code for ai.expired and the whole text
      // for the others.
      EXPECT_EQ(call.error.substr(0, k.error.size()), k.error);
      EXPECT_FALSE(stored_ai_state().assessments[0].feedback.has_value());
    }
  }
}

TEST_F(AiCommandsTest, RemoteJobCommandsAreAlwaysRefused) {
  ai::Configuration velk = byos();
  velk.provider = core::AiProvider::kVelk;
  velk.endpoint = std::string(ai::kVelkServiceEndpoint);
  // The maker's service is stored without a model, as the configure test shows, so the seeded
  // configuration has the form that a real one would have.
  velk.model_id.clear();
  struct Case {
    const char* name;
    ai::Configuration configuration;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"AI off", off(), "ai.disabled"},
      {"maker's service", velk, "ai.service_unavailable"},
      {"own service", byos(), "ai.invalid_request"},
  };
  // One message for each of the three remote-job commands. The id "r" names no request, which does
  // not matter because the refusal depends on the configuration alone.
  pb::AiCommand resume, response, failure;
  resume.set_resume_remote(true);
  response.mutable_remote_response()->set_request_id("r");
  failure.mutable_remote_failure()->set_request_id("r");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    seed([&](store::LocalState& s) { s.metadata.configuration = k.configuration; });
    // All three must give the same code under a given configuration.
    for (const pb::AiCommand* c : {&resume, &response, &failure}) {
      Call call = command(*c);
      EXPECT_EQ(call.error.substr(0, call.error.find(':')), k.code);
    }
  }
  // Relies on the last round of the loop, which left the user's own service configured. A changed
  // order of cases would change the error expected here.
  EXPECT_EQ(command(resume).error,
            "ai.invalid_request: ai.invalid_request: outbound validation failed");
}

TEST_F(AiCommandsTest, MakersServiceErrorIsTheFixedText) {
  ai::Configuration velk = byos();
  velk.provider = core::AiProvider::kVelk;
  velk.endpoint = std::string(ai::kVelkServiceEndpoint);
  velk.model_id.clear();
  seed([&](store::LocalState& s) { s.metadata.configuration = velk; });
  pb::AiCommand c;
  c.set_resume_remote(true);
  // Checks the whole message, where the test before compares just the code in front of the colon.
  EXPECT_EQ(command(c).error,
            "ai.service_unavailable: ai.service_unavailable: the default service is not ready");
}

TEST_F(AiCommandsTest, ClearHistoryMovesTheWatermarkToTheNewestFlow) {
  // Puts one flow stamped around kNow into the core, which is what the clear has to reach.
  ingest(handle_, testing::unsigned_flow(kNow, 1));
  seed([](store::LocalState& s) {
    s.metadata.configuration = byos();
    s.assessments = {assessment("a")};
    s.audits = {audit("x", "sent")};
  });
  now = kNow - 5000;  // the clock set back: the flow is newer than now
  pb::AiCommand c;
  c.set_clear_history(true);
  Call call = command(c);
  ASSERT_TRUE(call.ok) << call.error;
  store::LocalState after = stored_ai_state();
  EXPECT_TRUE(after.assessments.empty());
  EXPECT_TRUE(after.audits.empty());
  // Using the clock alone would give kNow - 5000, which is below the bound, so the time must have
  // come from the flow. An unset watermark reads as 0 and fails as well.
  EXPECT_GE(after.metadata.network_observations_after.value_or(0), kNow - 1000);
  EXPECT_EQ(after.metadata.configuration, byos());
}

TEST_F(AiCommandsTest, ClearHistoryWithoutFlowsUsesNow) {
  pb::AiCommand c;
  c.set_clear_history(true);
  ASSERT_TRUE(command(c).ok);
  // With no flow to raise it, the time stays exactly at the clock value, so equality can be asked
  // for here.
  EXPECT_EQ(stored_ai_state().metadata.network_observations_after, kNow);
}

TEST(AiStatusTest, RemoteWakeListsOnlyLiveJobsOfTheMakersService) {
  ai::AiSession session;
  // The provider keeps its default, which has to be the maker's service for the first check to
  // pass.
  session.metadata.configuration.enabled = true;
  ai::PendingRequest r = pending("r", true, kNow + 60'000);
  ai::RemoteJob job;
  job.request_id = "r";
  // Without a remote job the request would be an ordinary pending one, and the test is about
  // listing jobs.
  r.remote_job = job;
  session.pending = {r};
  RemoteWake on = ai_session_remote_wake(session);
  ASSERT_EQ(on.request_ids, std::vector<std::string>{"r"});
  ASSERT_TRUE(on.wake_at.has_value());
  session.metadata.configuration.provider = core::AiProvider::kByos;
  EXPECT_TRUE(ai_session_remote_wake(session).request_ids.empty());
  // Sets the provider back, so that AI being off is the one difference from the first check.
  session.metadata.configuration.provider = core::AiProvider::kVelk;
  session.metadata.configuration.enabled = false;
  EXPECT_FALSE(ai_session_remote_wake(session).wake_at.has_value());
}

}  // namespace
}  // namespace velk::api
