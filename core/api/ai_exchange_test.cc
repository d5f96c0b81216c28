// Preparation, hand-over for sending and answer ingestion: the session operations on their
// own (budget and capacity cases, the chat reply envelope) and a whole exchange through the
// boundary, across a restart.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/ai/case_builder.h"
#include "core/ai/probe_case.h"
#include "core/ai/public_catalog.h"
#include "core/api/ai_operation.h"
#include "core/api/ai_requests.h"
#include "core/api/test_core_calls.h"
#include "core/store/ai_state.h"
#include "core/store/sqlite_store.h"
#include "velk/v1/ai.pb.h"

namespace velk::api {
namespace {

using testing::kNow;
namespace pb = ::velk::v1;

// Exercises AI requests from preparation through sending to the answer, at two levels. The first
// tests call the session operations directly on an in-memory AiSession, with kNow as the time and
// small helpers supplying the configuration, the case and the answer text. The later ones go
// through the velk_core_ai_* functions with serialized messages and then compare the reply with
// what was stored. The order counts at both levels: a request is prepared, then begun for sending,
// and only then can an answer to it be accepted. An answer or a cancel removes the request from
// the pending ones.
constexpr char kEndpoint[] = "https://example.com/v1/chat/completions";

// Enabled, with daily leads allowed, so a refusal in a test comes from the one thing that test
// changes. The endpoint is already the full chat path here, whereas the fixture's configure()
// passes only the host.
ai::Configuration byos(uint32_t limit = 20) {
  ai::Configuration c;
  c.enabled = true;
  c.provider = core::AiProvider::kByos;
  c.endpoint = kEndpoint;
  c.model_id = "model-1";
  c.daily_case_limit = limit;
  c.daily_leads_enabled = true;
  return c;
}

// Pseudonymizes the built-in probe with an empty set of mask terms. The terms are static and so
// outlive the temporary table built from them.
ai::BuiltCase probe_case() {
  auto catalog = ai::ai_case_catalog();
  EXPECT_TRUE(catalog.ok());
  static const ai::MaskTerms kNoTerms;
  auto built = ai::pseudonymize_case(ai::PseudonymTable(*catalog.value(), kNoTerms),
                                     ai::ai_build_probe_case(kNow));
  EXPECT_TRUE(built.ok());
  return built.value();
}

// The count is only the number the request claims: it need not match the single probe case or the
// single key, which lets tests pass 0, 21 or UINT32_MAX. The source expires after an hour, later
// than the lead lifetime, so it does not shorten the expiry that the batch test expects.
RequestCase lead_case(uint32_t count) {
  return RequestCase{probe_case(), {"k"}, kNow + 3'600'000, count};
}

// The budget day is set to the day of kNow before maintenance runs, so the session starts out on
// the same day as the calls that follow. Tests change used_cases or last_leads_day only after this
// returns.
ai::AiSession session_with(ai::Configuration configuration) {
  ai::AiSession session;
  session.metadata.configuration = std::move(configuration);
  session.metadata.budget_day = ai::ai_day_number(kNow);
  ai_maintain_session(session, kNow);
  return session;
}

// The default confidence of 0.25 is exact in binary; the restart test passes 0.7 instead because
// that value is not.
std::string answer_text(const std::string& verdict = "benign", double confidence = 0.25) {
  nlohmann::ordered_json j;
  j["verdict"] = verdict;
  j["confidence"] = confidence;
  j["benign_explanations"] = {"a local test connection"};
  j["concerns"] = nlohmann::ordered_json::array();
  j["verification_steps"] = nlohmann::ordered_json::array();
  return j.dump();
}

// The content goes in as a string, so an answer's JSON is escaped and travels as text inside the
// message, not as a nested object. Reading it back therefore takes two parses, one for the
// envelope and one for the content.
std::string envelope(const std::string& content) {
  nlohmann::ordered_json j;
  j["id"] = "x";
  j["choices"] = nlohmann::ordered_json::array();
  j["choices"].push_back(
      {{"index", 0},
       {"finish_reason", "stop"},
       {"message", {{"role", "assistant"}, {"content", content}, {"refusal", nullptr}}}});
  return j.dump();
}

// ---- budget and capacity ------------------------------------------------------------------

TEST(AiPrepareSession, LeadBatchWithinTheDailyLimit) {
  struct Case {
    uint32_t limit;
    std::vector<uint32_t> counts;
    ai::AiErrorCode error;  // kDisabled stands for "accepted" here: never expected otherwise
  };
  // The limit is inclusive: 5+5+5 = 15 passes at 15 and fails at 14. In {5, 21, 5} the sum of 31
  // fits within 40, so the refusal comes from the cap of 20 cases per request. UINT32_MAX + 1
  // would wrap to 0 in 32 bits and slip under the limit, so the sum must not wrap, and kBudget
  // shows that the total is checked before the single counts.
  const std::vector<Case> cases = {
      {15, {5, 5, 5}, ai::AiErrorCode::kDisabled},
      {14, {5, 5, 5}, ai::AiErrorCode::kBudget},
      // The second case fails to be created: nothing of the batch stays.
      {15, {5, 0, 5}, ai::AiErrorCode::kInvalidCase},
      {40, {5, 21, 5}, ai::AiErrorCode::kInvalidCase},
      {200, {UINT32_MAX, 1}, ai::AiErrorCode::kBudget},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    ai::AiSession session = session_with(byos(c.limit));
    std::vector<RequestCase> batch;
    for (uint32_t n : c.counts) batch.push_back(lead_case(n));
    // Kept to compare the whole session after a refusal: a batch is taken completely or not at
    // all, so neither a pending request nor a batch id may be left behind.
    const ai::AiSession before = session;
    auto prepared = ai_session_check_can_prepare(session, std::move(batch), kNow);
    if (c.error == ai::AiErrorCode::kDisabled) {
      ASSERT_TRUE(prepared.ok());
      ASSERT_EQ(prepared->size(), 3u);
      ASSERT_EQ(session.pending.size(), 3u);
      ASSERT_TRUE(session.metadata.lead_batch.has_value());
      for (const ai::PendingRequest& r : session.pending) {
        EXPECT_EQ(r.lead_batch_id, session.metadata.lead_batch->id);
        EXPECT_EQ(r.prepared.expires_at, kNow + kLeadsLifetimeMs);
        // 36 characters is the length of a UUID written with hyphens.
        EXPECT_EQ(r.prepared.id.size(), 36u);
      }
      EXPECT_NE(session.pending[0].prepared.id, session.pending[1].prepared.id);
      EXPECT_EQ(session.metadata.used_cases, 0u) << "preparing charges nothing";
    } else {
      ASSERT_FALSE(prepared.ok());
      EXPECT_EQ(prepared.error(), c.error);
      EXPECT_EQ(session, before);
    }
  }
}

// Each session breaks one condition for daily leads: switched off, already sent today, or no
// budget left. These three share kBudget, so a caller cannot tell them apart by the code; a
// provider that is not ready has its own code.
TEST(AiPrepareSession, LeadGateRefusals) {
  ai::AiSession off = session_with(byos());
  off.metadata.configuration.daily_leads_enabled = false;
  ai::AiSession sent_today = session_with(byos());
  sent_today.metadata.last_leads_day = sent_today.metadata.budget_day;
  ai::AiSession spent = session_with(byos());
  // Equal to the default limit of 20, so a single further case would make 21.
  spent.metadata.used_cases = 20;
  ai::AiSession maker = session_with(byos());
  maker.metadata.configuration.provider = core::AiProvider::kVelk;
  for (ai::AiSession* s : {&off, &sent_today, &spent}) {
    std::vector<RequestCase> batch;
    batch.push_back(lead_case(1));
    auto prepared = ai_session_check_can_prepare(*s, std::move(batch), kNow);
    ASSERT_FALSE(prepared.ok());
    EXPECT_EQ(prepared.error(), ai::AiErrorCode::kBudget);
  }
  // This batch is empty as well, yet the error is not the kInvalidCase that an empty batch gets
  // below, so the provider is checked before the contents of the batch.
  EXPECT_EQ(ai_session_check_can_prepare(maker, {}, kNow).error(),
            ai::AiErrorCode::kServiceUnavailable);
  ai::AiSession ok = session_with(byos());
  EXPECT_EQ(ai_session_check_can_prepare(ok, {}, kNow).error(), ai::AiErrorCode::kInvalidCase);
  // Today's batch still waiting refuses a new one.
  std::vector<RequestCase> first;
  first.push_back(lead_case(1));
  ASSERT_TRUE(ai_session_check_can_prepare(ok, std::move(first), kNow).ok());
  std::vector<RequestCase> second;
  second.push_back(lead_case(1));
  EXPECT_EQ(ai_session_check_can_prepare(ok, std::move(second), kNow).error(),
            ai::AiErrorCode::kBudget);
}

// Two ceilings are tested at their edges: 16 pending requests, and 256 audit records and pending
// requests taken together. The second keeps room for the record that each waiting request will
// need once it is sent.
TEST(AiPrepareSession, CapacityCountsRequestsNotCases) {
  const auto single = [](ai::AiSession& s) {
    return ai_session_prepare_explanation(s, probe_case(), core::AiPurpose::kConnectionTest,
                                          std::nullopt, kNow, kNow + 120'000, 1);
  };
  ai::AiSession s = session_with(byos());
  for (int i = 0; i < 15; ++i) ASSERT_TRUE(single(s).ok()) << i;
  ASSERT_TRUE(single(s).ok()) << "the sixteenth";
  EXPECT_EQ(single(s).error(), ai::AiErrorCode::kBudget);

  // A limit of 200 keeps the daily budget out of the way, so only the shared ceiling can refuse
  // the batch of two.
  ai::AiSession audits = session_with(byos(200));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(single(audits).ok());
  audits.audits.resize(250, ai::AuditRecord{"a", {}, kEndpoint, kNow, "sent", std::nullopt});
  // With 250 records and 5 pending requests, two more would make 257. The batch is tried on a
  // copy, so the single request below still starts from 255.
  ai::AiSession batch_try = audits;
  std::vector<RequestCase> two;
  two.push_back(lead_case(1));
  two.push_back(lead_case(1));
  EXPECT_EQ(ai_session_check_can_prepare(batch_try, std::move(two), kNow).error(),
            ai::AiErrorCode::kBudget);
  EXPECT_TRUE(single(audits).ok()) << "250 + 5 + 1 = 256 fits";

  // The daily limit plays no part in a single request.
  ai::AiSession spent = session_with(byos(1));
  spent.metadata.used_cases = 1;
  EXPECT_TRUE(single(spent).ok());
}

// Tests both edges of each creation check: a count from 1 to 20, and a source expiry strictly
// later than now. The error in an accepted row is a placeholder and is not compared.
TEST(AiPrepareSession, CreationChecksInOrder) {
  struct Case {
    const char* name;
    uint32_t count;
    int64_t source_expires_at;
    ai::AiErrorCode error;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"count 0", 0, kNow + 1, ai::AiErrorCode::kInvalidCase, false},
      {"count 21", 21, kNow + 1, ai::AiErrorCode::kInvalidCase, false},
      {"count 20", 20, kNow + 1, {}, true},
      {"source expiry now", 1, kNow, ai::AiErrorCode::kExpired, false},
      {"one millisecond later", 1, kNow + 1, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ai::AiSession s = session_with(byos());
    auto r =
        ai_session_create_request(s, RequestCase{probe_case(), {}, c.source_expires_at, c.count},
                                  core::AiPurpose::kExplanation, "f", kNow, std::nullopt);
    ASSERT_EQ(r.ok(), c.ok);
    if (c.ok) {
      // The source runs out after one millisecond, before the request's own lifetime would, so the
      // earlier time becomes the expiry. A request does not outlive the data it was built from.
      EXPECT_EQ(r->prepared.expires_at, c.source_expires_at);
      EXPECT_EQ(r->prepared.recipient, kEndpoint);
      EXPECT_EQ(r->finding_id, "f");
      EXPECT_FALSE(r->sent);
    } else {
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

// ---- begin_send -----------------------------------------------------------------------------

TEST(AiBeginSend, LeadsAreChargedWhenSent) {
  struct Case {
    uint32_t used, count;
    bool ok;
  };
  // The limit is 20 and inclusive: 18 + 3 = 21 is refused, 18 + 2 = 20 is sent.
  for (const Case& c : {Case{18, 3, false}, Case{18, 2, true}}) {
    SCOPED_TRACE(c.count);
    ai::AiSession s = session_with(byos(20));
    std::vector<RequestCase> batch;
    batch.push_back(lead_case(c.count));
    auto prepared = ai_session_check_can_prepare(s, std::move(batch), kNow);
    ASSERT_TRUE(prepared.ok());
    // Raised only after preparation, which checks the same budget. Set earlier, the row with 3
    // cases would be refused there and begin_send would not be reached. The case stands for a
    // day's budget used up while a batch was waiting.
    s.metadata.used_cases = c.used;
    auto sent = ai_session_begin_send(s, prepared.value()[0].id, kNow);
    ASSERT_EQ(sent.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(s.metadata.used_cases, 20u);
      // Sending, not preparing, marks the day's leads as done; the lead gate compares these two
      // days.
      EXPECT_EQ(s.metadata.last_leads_day, s.metadata.budget_day);
      ASSERT_EQ(s.audits.size(), 1u);
      EXPECT_EQ(s.audits[0].status, "sent");
      EXPECT_EQ(s.audits[0].body, sent->body);
    } else {
      // The refusal leaves the request unsent and unrecorded.
      EXPECT_EQ(sent.error(), ai::AiErrorCode::kBudget);
      EXPECT_FALSE(s.pending[0].sent);
      EXPECT_TRUE(s.audits.empty());
    }
  }
}

// Before sending, the stored request is checked again: its body must be unchanged and its
// recipient must still be the configured endpoint. The budget of 1 is already used, which also
// shows that the daily limit does not apply to this purpose.
TEST(AiBeginSend, RefusesTamperedAlreadySentAndUnknownRequests) {
  ai::AiSession s = session_with(byos(1));
  s.metadata.used_cases = 1;
  auto prepared = ai_session_prepare_explanation(s, probe_case(), core::AiPurpose::kConnectionTest,
                                                 std::nullopt, kNow, kNow + 120'000, 1);
  ASSERT_TRUE(prepared.ok());
  // The changes are made on copies, so the intact request in s can still be sent further down.
  ai::AiSession tampered = s;
  // Overwriting the last character keeps the length, so comparing sizes alone would miss the
  // change.
  tampered.pending[0].prepared.body.back() = ' ';
  EXPECT_EQ(ai_session_begin_send(tampered, prepared->id, kNow).error(),
            ai::AiErrorCode::kInvalidRequest);
  ai::AiSession moved = s;
  // Here the body is intact and only the destination differs, so checking the body alone would not
  // be enough.
  moved.pending[0].prepared.recipient = "https://elsewhere.example/v1/chat/completions";
  EXPECT_EQ(ai_session_begin_send(moved, prepared->id, kNow).error(),
            ai::AiErrorCode::kInvalidRequest);
  for (const ai::AiSession* refused : {&tampered, &moved}) {
    EXPECT_FALSE(refused->pending[0].sent);
    EXPECT_TRUE(refused->audits.empty()) << "nothing recorded as sent";
  }

  auto sent = ai_session_begin_send(s, prepared->id, kNow);
  ASSERT_TRUE(sent.ok()) << "an explanation is sent even with the budget spent";
  EXPECT_EQ(sent.value(), prepared.value());
  const ai::AiSession once_sent = s;
  // The two codes differ on purpose for the caller: a request that is still pending but was
  // already sent is kInvalidRequest, while an id that is not pending counts as kExpired.
  EXPECT_EQ(ai_session_begin_send(s, prepared->id, kNow).error(), ai::AiErrorCode::kInvalidRequest);
  EXPECT_EQ(ai_session_begin_send(s, "unknown", kNow).error(), ai::AiErrorCode::kExpired);
  EXPECT_EQ(s, once_sent) << "a refused send changes nothing";
  EXPECT_EQ(s.audits.size(), 1u);
}

// Both candidates share the key "launch:a" and differ only in their id, and the request names one
// by id and also lists the shared key. Only the one named by id may be used up; matching on the
// key would remove both.
TEST(AiBeginSend, ConsumesHostCandidatesById) {
  ai::AiSession s = session_with(byos());
  ai::HostCandidate keep, take;
  keep.id = testing::uuid_text(1);
  keep.key = "launch:a";
  keep.observed_at = kNow;
  // Copied after the key and time are set, so that the new id is the only difference.
  take = keep;
  take.id = testing::uuid_text(2);
  s.candidates = {keep, take};
  std::vector<RequestCase> batch;
  batch.push_back(
      RequestCase{probe_case(), {"host:" + take.id, "host:launch:a"}, kNow + 60'000, 1});
  auto prepared = ai_session_check_can_prepare(s, std::move(batch), kNow);
  ASSERT_TRUE(prepared.ok());
  ASSERT_TRUE(ai_session_begin_send(s, prepared.value()[0].id, kNow).ok());
  ASSERT_EQ(s.candidates.size(), 1u);
  EXPECT_EQ(s.candidates[0].id, keep.id);
}

// ---- the answer envelope ------------------------------------------------------------------

TEST(AiChatEnvelope, OnlyOneFinishedAssistantMessage) {
  struct Case {
    const char* name;
    std::string body;
    bool ok;
  };
  // The message object is left open, so each row that uses it closes four levels with "}}]}": the
  // message, the choice, the array and the root.
  const std::string msg = R"("message":{"role":"assistant","content":"x")";
  // An absent or null refusal or tool_calls is accepted, but an empty list, an empty string and
  // false are refused. What counts is therefore whether a non-null value is present, not whether
  // it is empty or false.
  const std::vector<Case> cases = {
      {"plain", R"({"choices":[{"finish_reason":"stop",)" + msg + "}}]}", true},
      {"null refusal, no tool calls",
       R"({"choices":[{"finish_reason":"stop","message":{"role":"assistant","refusal":null,"tool_calls":null,"content":"x"}}]})",
       true},
      {"two choices", R"({"choices":[{"finish_reason":"stop",)" + msg + "}},{}]}", false},
      {"no choices", R"({"choices":[]})", false},
      {"choices not an array", R"({"choices":{}})", false},
      {"finish length", R"({"choices":[{"finish_reason":"length",)" + msg + "}}]}", false},
      {"finish missing", R"({"choices":[{)" + msg + "}}]}", false},
      {"system role",
       R"({"choices":[{"finish_reason":"stop","message":{"role":"system","content":"x"}}]})",
       false},
      {"empty tool calls",
       R"({"choices":[{"finish_reason":"stop","message":{"role":"assistant","tool_calls":[],"content":"x"}}]})",
       false},
      {"empty refusal",
       R"({"choices":[{"finish_reason":"stop","message":{"role":"assistant","refusal":"","content":"x"}}]})",
       false},
      {"false function call",
       R"({"choices":[{"finish_reason":"stop","message":{"role":"assistant","function_call":false,"content":"x"}}]})",
       false},
      {"content a number",
       R"({"choices":[{"finish_reason":"stop","message":{"role":"assistant","content":5}}]})",
       false},
      {"no message", R"({"choices":[{"finish_reason":"stop"}]})", false},
      {"not JSON", "choices", false},
      {"trailing text", R"({"choices":[{"finish_reason":"stop",)" + msg + "}}]} x", false},
      {"deep choices",
       R"({"choices":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}", false},
      {"deep unknown member",
       R"({"x":)" + std::string(100'000, '[') + std::string(100'000, ']') +
           R"(,"choices":[{"finish_reason":"stop",)" + msg + "}}]}",
       true},
      {"deep and unclosed", std::string(200'000, '{'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The deep rows nest 100,000 or more levels, so this has to return a result and not exhaust
    // the stack. Nesting inside an unknown member is skipped and the answer is still found, while
    // the same nesting as the value of choices is refused.
    auto content = ai_chat_answer_content(c.body);
    ASSERT_EQ(content.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(content.value(), "x");
    } else {
      EXPECT_EQ(content.error(), ai::AiErrorCode::kInvalidResponse);
    }
  }
}

// ---- through the boundary ----------------------------------------------------------------

struct Call {
  bool ok = false;
  std::string error;
  pb::AiReply reply;
};

// Opens a core for each test and sends AI messages through it as bytes. A restart is played by
// destroying handle_ and assigning the result of create() to it; the helpers read handle_ at each
// call, so they follow along.
class AiExchangeTest : public testing::CoreCallsTest {
 protected:
  void SetUp() override { handle_ = create(); }

  using Fn = bool (*)(CoreHandle, const uint8_t*, size_t, uint8_t**, size_t*, char**);
  // The three AI functions share the signature Fn, so this one path serves them all. The reply is
  // parsed and the error copied first, because the core's buffers are gone when this returns.
  Call call(Fn fn, const std::string& bytes) {
    uint8_t* out = nullptr;
    size_t len = 0;
    char* error = nullptr;
    Call c;
    c.ok = fn(handle_, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &out, &len,
              &error);
    if (error) c.error = error;
    if (c.ok) {
      EXPECT_TRUE(c.reply.ParseFromArray(out, static_cast<int>(len)));
    }
    // The caller owns both buffers and returns them through the core's own functions, whether the
    // call succeeded or not. When the call set nothing, null and a length of 0 are passed.
    velk_core_bytes_free(out, len);
    velk_core_string_free(error);
    return c;
  }
  Call command(const pb::AiCommand& c) { return call(velk_core_ai_command, c.SerializeAsString()); }
  // Takes the purpose as an int so that tests can send numbers such as 0 and 7, which the core
  // must refuse. The finding id is set only when given, so a missing id stays distinct from an
  // empty one.
  Call prepare(int purpose, std::optional<std::string> finding = std::nullopt) {
    pb::AiPrepareRequest r;
    r.set_purpose(static_cast<pb::AiPurpose>(purpose));
    if (finding) r.set_finding_id(*finding);
    return call(velk_core_ai_prepare_request, r.SerializeAsString());
  }
  // Hides the base class's ingest, which takes observations; tests that need that one call
  // CoreCallsTest::ingest by its full name.
  Call ingest(const std::string& id, const std::string& body) {
    pb::AiIngestResponse r;
    r.set_request_id(id);
    r.set_response(body);
    return call(velk_core_ai_ingest_response, r.SerializeAsString());
  }
  // The assertion at the end only leaves this helper: after a failure the test is marked as failed
  // but continues.
  void configure(int provider = pb::AI_PROVIDER_BYOS, bool enabled = true,
                 const std::string& endpoint = "https://example.com", uint32_t limit = 20) {
    pb::AiCommand c;
    pb::AiConfiguration* conf = c.mutable_configure();
    conf->set_enabled(enabled);
    conf->set_provider(static_cast<pb::AiProvider>(provider));
    conf->set_endpoint(endpoint);
    conf->set_model_id("model-1");
    conf->set_daily_case_limit(limit);
    conf->set_daily_leads_enabled(true);
    Call done = command(c);
    ASSERT_TRUE(done.ok) << done.error;
  }
  // Returns the body on success and the error text otherwise, so comparing the result with the
  // expected body also shows why a send was refused.
  std::string begin_send(const std::string& id) {
    pb::AiCommand c;
    c.set_begin_send(id);
    Call done = command(c);
    return done.ok ? done.reply.prepared().body() : done.error;
  }
  Call status() {
    pb::AiCommand c;
    c.set_status(true);
    return command(c);
  }

  CoreHandle handle_ = nullptr;
};

// Follows one connection test through prepare, send, answer, restart and export. The request id
// ties the steps together: the assessment takes it over, and the export later asks for the sample
// by the same id.
TEST_F(AiExchangeTest, AWholeExchangeSurvivesARestart) {
  configure();
  Call prepared = prepare(pb::AI_PURPOSE_CONNECTION_TEST);
  ASSERT_TRUE(prepared.ok) << prepared.error;
  const pb::AiPreparedRequest& p = prepared.reply.prepared();
  EXPECT_EQ(p.request_id().size(), 36u);
  // configure() was given only the host, so the core has added the chat path itself.
  EXPECT_EQ(p.endpoint(), kEndpoint);
  EXPECT_EQ(p.provider(), pb::AI_PROVIDER_BYOS);
  EXPECT_EQ(p.prompt_version(), "velk-ai-2.7");
  EXPECT_FALSE(p.catalog_version().empty());
  EXPECT_EQ(p.case_count(), 1u);
  // A connection test can be answered for two minutes after it is prepared.
  EXPECT_EQ(p.expires_at_unix_ms(), kNow + 120'000);
  EXPECT_TRUE(prepared.reply.prepared_batch().empty());
  EXPECT_EQ(begin_send(p.request_id()), p.body());

  // 0.7 has no exact 32-bit form: the sample must still say 0.7.
  Call answered = ingest(p.request_id(), envelope(answer_text("benign", 0.7)));
  ASSERT_TRUE(answered.ok) << answered.error;
  EXPECT_EQ(answered.reply.assessment().id(), p.request_id());
  EXPECT_EQ(answered.reply.assessment().verdict(), "benign");
  EXPECT_EQ(answered.reply.assessment().purpose(), pb::AI_PURPOSE_CONNECTION_TEST);
  EXPECT_EQ(answered.reply.assessment().expires_at_unix_ms(), kNow + testing::kDay);

  // The new core has only the store to read from, so whatever is found below must have been
  // written before the old one was closed.
  destroy(handle_);
  handle_ = create();
  pb::AiCommand status;
  status.set_status(true);
  Call after = command(status);
  ASSERT_TRUE(after.ok) << after.error;
  ASSERT_EQ(after.reply.status().assessments_size(), 1);
  EXPECT_EQ(after.reply.status().assessments(0).id(), p.request_id());
  ASSERT_EQ(after.reply.status().audit_records_size(), 1);
  EXPECT_EQ(after.reply.status().audit_records(0).status(), "completed");
  EXPECT_EQ(after.reply.status().audit_records(0).body(), p.body());

  // The first answer removed the request, so a second one finds nothing to match and is refused,
  // and the number of stored assessments stays at one.
  EXPECT_EQ(ingest(p.request_id(), envelope(answer_text())).error,
            "ai.expired: ai.expired: the local request mapping expired");
  EXPECT_EQ(stored_ai_state().assessments.size(), 1u);

  pb::AiCommand sample;
  sample.set_export_sample(p.request_id());
  Call exported = command(sample);
  ASSERT_TRUE(exported.ok) << exported.error;
  const std::string& text = exported.reply.exported_sample();
  // Searching backwards from position 0 can match only at the start, so this tests the prefix.
  EXPECT_EQ(text.rfind("{\"assessment\":{", 0), 0u) << text;
  EXPECT_NE(text.find("\"feedback\":null"), std::string::npos);
  // The expected ending is exactly 19 characters long; change both together.
  EXPECT_EQ(text.substr(text.size() - 19), "\"schema_version\":1}");
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.find("\": "), std::string::npos) << "compact";
  EXPECT_NE(text.find(",\"bundle\":{"), std::string::npos);
  // Had the value passed through a 32-bit float, the text would read 0.699999988079071.
  EXPECT_NE(text.find(R"("confidence":0.7,"verdict":"benign")"), std::string::npos) << text;
}

TEST_F(AiExchangeTest, AnOverLongAnswerIsRefusedAndTheRequestGone) {
  configure();
  // 131,072 bytes, or 128 × 1,024, is the largest response accepted, and the first size is one
  // byte over. The second round also shows that a refusal does not block the next request.
  for (size_t size : {size_t{131'073}, size_t{131'072}}) {
    SCOPED_TRACE(size);
    Call prepared = prepare(pb::AI_PURPOSE_CONNECTION_TEST);
    ASSERT_TRUE(prepared.ok) << prepared.error;
    const std::string id = prepared.reply.prepared().request_id();
    begin_send(id);
    std::string body = envelope(answer_text());
    // JSON allows trailing spaces, so the padded answer remains valid and its size is the only
    // reason to refuse it.
    body.resize(size, ' ');
    Call answered = ingest(id, body);
    store::LocalState after = stored_ai_state();
    // The request is gone after either outcome, so an answer that was refused cannot be replaced
    // by a second attempt.
    EXPECT_TRUE(after.pending.empty());
    if (size == 131'073) {
      EXPECT_EQ(answered.error,
                "ai.invalid_response: ai.invalid_response: response validation failed");
      ASSERT_FALSE(after.audits.empty());
      EXPECT_EQ(after.audits.back().status, "failed");
      EXPECT_EQ(after.audits.back().error_code, "ai.invalid_response");
    } else {
      EXPECT_TRUE(answered.ok) << answered.error;
    }
  }
}

TEST_F(AiExchangeTest, DeeplyNestedAnswersAreInvalidWithoutACrash) {
  configure();
  const std::string deep = std::string(50'000, '[') + std::string(50'000, ']');
  // The nesting is placed at three depths of reading: in the envelope itself, as the whole answer
  // text, and inside a known member of an otherwise plausible answer. The last two pass the
  // envelope and reach the parse of the content.
  for (const std::string& body :
       {std::string(R"({"choices":)") + deep + "}", envelope(deep),
        envelope(R"({"verdict":"benign","confidence":0.1,"benign_explanations":)" + deep + "}")}) {
    Call prepared = prepare(pb::AI_PURPOSE_CONNECTION_TEST);
    ASSERT_TRUE(prepared.ok) << prepared.error;
    const std::string id = prepared.reply.prepared().request_id();
    begin_send(id);
    EXPECT_EQ(ingest(id, body).error,
              "ai.invalid_response: ai.invalid_response: response validation failed");
  }
}

TEST_F(AiExchangeTest, AnswersToUnsentRequestsAndOtherRefusals) {
  configure();
  Call prepared = prepare(pb::AI_PURPOSE_CONNECTION_TEST);
  ASSERT_TRUE(prepared.ok) << prepared.error;
  const std::string id = prepared.reply.prepared().request_id();
  // begin_send was left out, so the request is known but unsent. That gives ai.invalid_response,
  // not the ai.expired of an unknown id, and the request is dropped as well.
  EXPECT_EQ(ingest(id, envelope(answer_text())).error,
            "ai.invalid_response: ai.invalid_response: response validation failed");
  EXPECT_TRUE(stored_ai_state().pending.empty());
  EXPECT_TRUE(stored_ai_state().audits.empty()) << "never sent, so never recorded";
  EXPECT_EQ(ingest("unknown", "{}").error,
            "ai.expired: ai.expired: the local request mapping expired");
  // These two bytes do not decode as the message, so the error comes from the decoding step,
  // before any request is looked up. Their length is given explicitly to the string.
  EXPECT_EQ(call(velk_core_ai_ingest_response, std::string("\x0a\x09", 2)).error,
            "ai.invalid_request: Invalid AI protobuf");
}

// The rows run one after another on the same core, each with its own configuration. That works
// because a refused preparation leaves nothing pending, which is checked at the end of each row.
TEST_F(AiExchangeTest, PreparationRefusals) {
  struct Case {
    const char* name;
    int provider;
    bool enabled;
    int purpose;
    std::optional<std::string> finding;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"maker's service", pb::AI_PROVIDER_VELK, true, 3, std::nullopt,
       "ai.service_unavailable: ai.service_unavailable: the default service is not ready"},
      {"AI off", pb::AI_PROVIDER_BYOS, false, 3, std::nullopt, "ai.disabled"},
      {"purpose 0", pb::AI_PROVIDER_BYOS, true, 0, std::nullopt, "ai.invalid_request"},
      {"purpose 7", pb::AI_PROVIDER_BYOS, true, 7, std::nullopt, "ai.invalid_request"},
      {"explanation without finding", pb::AI_PROVIDER_BYOS, true, 1, std::nullopt,
       "ai.invalid_case"},
      {"unknown finding", pb::AI_PROVIDER_BYOS, true, 1, "nope", "ai.invalid_case"},
      {"no novel lead", pb::AI_PROVIDER_BYOS, true, 2, std::nullopt, "ai.invalid_case"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    configure(c.provider, c.enabled);
    Call done = prepare(c.purpose, c.finding);
    EXPECT_FALSE(done.ok);
    // Only as many characters as the row gives are compared, so a row with a bare code ignores the
    // message after it.
    EXPECT_EQ(done.error.substr(0, c.error.size()), c.error);
    EXPECT_TRUE(stored_ai_state().pending.empty());
  }
}

}  // namespace
}  // namespace velk::api

namespace velk::api {
namespace {

// ---- explanations and leads of real observations ----------------------------------------

// A connection of a program to `ip`, as the collector reports it.
pb::ObservationEnvelope connection(int64_t at, uint8_t flow, const std::string& ip,
                                   const std::string& path = testing::kTool) {
  // The path and the address trade places in this call; both are strings, so the compiler would
  // not notice a mix-up.
  return testing::unsigned_flow(at, flow, path, ip);
}

// Unlike the connection test, this starts from an observation that raised a finding. It then shows
// when a stored answer stands in for a new request: the same finding and service reuse it, a
// changed endpoint does not.
TEST_F(AiExchangeTest, AnExplanationOfARealFindingIsAnsweredKeptAcrossARestartAndReused) {
  CoreCallsTest::ingest(handle_, connection(kNow, 1, "93.184.216.34"));
  // From here the fixture's clock differs from kNow, so later expiry times are measured from now.
  now += 2'000;
  const pb::SnapshotResponse seen = snapshot(handle_).response;
  ASSERT_GT(seen.findings_size(), 0);
  const std::string finding_id = seen.findings(0).id();
  configure();

  Call prepared = prepare(pb::AI_PURPOSE_EXPLANATION, finding_id);
  ASSERT_TRUE(prepared.ok) << prepared.error;
  const pb::AiPreparedRequest p = prepared.reply.prepared();
  EXPECT_EQ(p.case_count(), 1u);
  EXPECT_EQ(p.expires_at_unix_ms(), now + 600'000) << "an explanation lives ten minutes";
  EXPECT_TRUE(prepared.reply.prepared_batch().empty());
  // The case names the finding's rule but none of the identifying values behind it.
  EXPECT_NE(p.body().find(seen.findings(0).rule_id()), std::string::npos);
  EXPECT_EQ(p.body().find("93.184.216.34"), std::string::npos);
  EXPECT_EQ(p.body().find(testing::kTool), std::string::npos);
  ASSERT_EQ(stored_ai_state().pending.size(), 1u);
  EXPECT_EQ(stored_ai_state().pending[0].finding_id, finding_id);
  EXPECT_EQ(stored_ai_state().metadata.used_cases, 0u)
      << "explanations never count against the day";

  EXPECT_EQ(begin_send(p.request_id()), p.body());
  Call answered = ingest(p.request_id(), envelope(answer_text()));
  ASSERT_TRUE(answered.ok) << answered.error;
  EXPECT_EQ(answered.reply.assessment().finding_id(), finding_id);
  EXPECT_EQ(answered.reply.assessment().purpose(), pb::AI_PURPOSE_EXPLANATION);

  destroy(handle_);
  now += 1'000;
  handle_ = create();
  Call after = status();
  ASSERT_TRUE(after.ok) << after.error;
  ASSERT_EQ(after.reply.status().assessments_size(), 1);
  EXPECT_EQ(after.reply.status().assessments(0).id(), p.request_id());
  EXPECT_EQ(after.reply.status().assessments(0).finding_id(), finding_id);
  EXPECT_EQ(after.reply.status().assessments(0).verdict(), "benign");
  ASSERT_EQ(after.reply.status().audit_records_size(), 1);
  EXPECT_EQ(after.reply.status().audit_records(0).status(), "completed");
  EXPECT_EQ(after.reply.status().audit_records(0).body(), p.body());

  // Asked again, the stored answer comes back and nothing is prepared or spent.
  Call again = prepare(pb::AI_PURPOSE_EXPLANATION, finding_id);
  ASSERT_TRUE(again.ok) << again.error;
  // A reply carries either a prepared request or a stored assessment, and a caller has to look at
  // which one is set before sending anything.
  EXPECT_FALSE(again.reply.has_prepared());
  EXPECT_EQ(again.reply.assessment().id(), p.request_id());
  EXPECT_TRUE(stored_ai_state().pending.empty());

  // Another service has not answered it: a new request is prepared.
  configure(pb::AI_PROVIDER_BYOS, true, "https://other.example");
  Call elsewhere = prepare(pb::AI_PURPOSE_EXPLANATION, finding_id);
  ASSERT_TRUE(elsewhere.ok) << elsewhere.error;
  EXPECT_FALSE(elsewhere.reply.has_assessment());
  EXPECT_NE(elsewhere.reply.prepared().request_id(), p.request_id());
  EXPECT_EQ(elsewhere.reply.prepared().endpoint(), "https://other.example/v1/chat/completions");
}

// Adds what the lead tests need: observations that yield flows but no findings, and the case
// counts of a prepared batch.
class AiLeadsTest : public AiExchangeTest {
 protected:
  // `count` connections of one program to as many new addresses, none of them a finding's.
  void connect_to_new_places(int count) {
    // Connections of this program raise a finding in the explanation test. The rule is switched
    // off first so that these remain plain flows, which the check for zero findings below
    // confirms.
    ASSERT_EQ(rule(handle_, "APP-SIGN-001", false), "");
    for (int i = 0; i < count; ++i) {
      // The flow number and the last part of the address both run from 1, so each connection is
      // distinct. Because the number is cast to 8 bits, count must not exceed 255.
      CoreCallsTest::ingest(handle_, connection(now, static_cast<uint8_t>(1 + i),
                                                "198.51.100." + std::to_string(1 + i)));
    }
    now += 2'000;
    const pb::SnapshotResponse seen = snapshot(handle_).response;
    ASSERT_EQ(seen.flows_size(), count);
    ASSERT_EQ(seen.findings_size(), 0) << seen.findings(0).rule_id();
  }
  static std::vector<uint32_t> case_counts(const Call& c) {
    std::vector<uint32_t> out;
    for (const pb::AiPreparedRequest& p : c.reply.prepared_batch()) out.push_back(p.case_count());
    return out;
  }
};

TEST_F(AiLeadsTest, NovelDestinationsBecomeCasesOfAtMostTwentyWithinTheDailyLimit) {
  struct Case {
    uint32_t limit;
    int destinations;
    std::vector<uint32_t> counts;
  };
  // Requests hold up to 20 cases and the daily limit cuts the total: 25 destinations under a limit
  // of 30 give 20 + 5, under 20 only the first full request, and 5 destinations under 3 give 3.
  const Case cases[] = {
      {30, 25, {20, 5}},
      {20, 25, {20}},
      {3, 5, {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    // Each row needs an empty store, or the destinations and the batch of the row before would
    // still be known. The core is closed first, then the database goes together with SQLite's -wal
    // and -shm files, and the clock returns to kNow.
    destroy(handle_);
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path() + suffix);
    now = kNow;
    handle_ = create();
    configure(pb::AI_PROVIDER_BYOS, true, "https://example.com", c.limit);
    connect_to_new_places(c.destinations);

    Call leads = prepare(pb::AI_PURPOSE_LEADS);
    ASSERT_TRUE(leads.ok) << leads.error;
    EXPECT_EQ(case_counts(leads), c.counts);
    // The single prepared field repeats the first entry of the batch and is not an additional
    // request.
    EXPECT_EQ(leads.reply.prepared().request_id(), leads.reply.prepared_batch(0).request_id());
    const store::LocalState state = stored_ai_state();
    ASSERT_EQ(state.pending.size(), c.counts.size());
    ASSERT_TRUE(state.metadata.lead_batch.has_value());
    for (const ai::PendingRequest& r : state.pending) {
      EXPECT_EQ(r.purpose, core::AiPurpose::kLeads);
      EXPECT_EQ(r.lead_batch_id, state.metadata.lead_batch->id);
      EXPECT_FALSE(r.sent);
      // One key per case records which destinations the request covers.
      EXPECT_EQ(r.candidate_keys.size(), r.prepared.case_count);
      // An upper bound and not an exact value, since a source that expires earlier shortens the 30
      // minutes.
      EXPECT_LE(r.prepared.expires_at, now + 1'800'000);
    }
    for (int i = 0; i < c.destinations; ++i) {
      EXPECT_EQ(leads.reply.prepared().body().find("198.51.100." + std::to_string(1 + i) + "\""),
                std::string::npos)
          << "no address leaves in the clear";
    }
    EXPECT_EQ(state.metadata.used_cases, 0u) << "charged when sent, not when prepared";
  }
}

// Walks one batch of 20 + 5 cases through its life: offered again while unsent, partly sent, then
// cancelled. The limit of 30 leaves 10 cases over after the first send, so what follows is not
// decided by the budget running out.
TEST_F(AiLeadsTest, TheWaitingBatchIsReturnedAgainAndSendingChargesTheDay) {
  configure(pb::AI_PROVIDER_BYOS, true, "https://example.com", 30);
  connect_to_new_places(25);
  Call first = prepare(pb::AI_PURPOSE_LEADS);
  ASSERT_TRUE(first.ok) << first.error;
  ASSERT_EQ(case_counts(first), (std::vector<uint32_t>{20, 5}));

  // Unsent, the same requests come back; nothing new is prepared.
  Call again = prepare(pb::AI_PURPOSE_LEADS);
  ASSERT_TRUE(again.ok) << again.error;
  ASSERT_EQ(again.reply.prepared_batch_size(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(again.reply.prepared_batch(i).request_id(),
              first.reply.prepared_batch(i).request_id());
    EXPECT_EQ(again.reply.prepared_batch(i).body(), first.reply.prepared_batch(i).body());
  }
  EXPECT_EQ(stored_ai_state().pending.size(), 2u);

  // Sending the first charges its 20 cases; the second is still offered, alone.
  const std::string sent_id = first.reply.prepared_batch(0).request_id();
  EXPECT_EQ(begin_send(sent_id), first.reply.prepared_batch(0).body());
  store::LocalState state = stored_ai_state();
  EXPECT_EQ(state.metadata.used_cases, 20u);
  EXPECT_EQ(state.metadata.last_leads_day, state.metadata.budget_day);
  // The day is already marked as done at this point, yet the unsent request is still handed out,
  // so a waiting batch is looked for before the once-a-day rule applies.
  Call rest = prepare(pb::AI_PURPOSE_LEADS);
  ASSERT_TRUE(rest.ok) << rest.error;
  ASSERT_EQ(rest.reply.prepared_batch_size(), 1);
  EXPECT_EQ(rest.reply.prepared_batch(0).request_id(), first.reply.prepared_batch(1).request_id());

  // Once the batch is gone, the day's leads are spent.
  pb::AiCommand cancel;
  cancel.set_cancel(first.reply.prepared_batch(1).request_id());
  ASSERT_TRUE(command(cancel).ok);
  // Only 20 of the 30 cases are used, so this refusal comes from the day being marked when the
  // first request was sent, not from the limit.
  Call spent = prepare(pb::AI_PURPOSE_LEADS);
  EXPECT_EQ(spent.error.substr(0, 9), "ai.budget");
}

}  // namespace
}  // namespace velk::api
