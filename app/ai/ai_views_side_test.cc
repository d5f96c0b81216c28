// The AI views' side of the application's coordinator: the views see the core's status as
// model values after every change and their calls reach the core as its messages; the
// retirement switches AI off in the core and says that no deletion could be signed, and holds
// the configuration while it runs.

#include "app/ai/ai_views_side.h"

#include <gtest/gtest.h>

#include "app/ai/ai_view_values.h"
#include "app/model/test_language.h"
#include "platform/exec/manual_executor.h"

namespace velk::app::ai {
namespace {

// A core that keeps the AI configuration it is sent and answers every AI call with its status.
class ConfigurationKeepingCore final : public AiCoreClient {
 public:
  void aiCommand(const velk::v1::AiCommand& request, platform::Executor& resumeOn,
                 AiCompletion completion) override {
    commands.push_back(request);
    if (request.has_configure()) *status.mutable_configuration() = request.configure();
    answer(resumeOn, std::move(completion));
  }
  void aiPrepare(const velk::v1::AiPrepareRequest& request, platform::Executor& resumeOn,
                 AiCompletion completion) override {
    prepares.push_back(request);
    answer(resumeOn, std::move(completion));
  }
  void aiIngestResponse(const velk::v1::AiIngestResponse&, platform::Executor& resumeOn,
                        AiCompletion completion) override {
    answer(resumeOn, std::move(completion));
  }

  velk::v1::AiStatus status;
  // What a preparation answers besides the status, when set.
  std::optional<velk::v1::AiPreparedRequest> prepared;
  std::optional<velk::v1::AiAssessment> storedAnswer;
  std::vector<velk::v1::AiCommand> commands;
  std::vector<velk::v1::AiPrepareRequest> prepares;

 private:
  void answer(platform::Executor& resumeOn, AiCompletion completion) {
    velk::v1::AiReply reply;
    *reply.mutable_status() = status;
    if (prepared) *reply.mutable_prepared() = *prepared;
    if (storedAnswer) *reply.mutable_assessment() = *storedAnswer;
    resumeOn.post([completion = std::move(completion), reply] { completion(reply); });
  }
};

class AiViewsSideTest : public ::testing::Test {
 protected:
  AiViewsSideTest() {
    velk::v1::AiConfiguration own;
    own.set_enabled(true);
    own.set_provider(velk::v1::AI_PROVIDER_BYOS);
    own.set_endpoint("http://127.0.0.1:11434/v1/chat/completions");
    own.set_model_id("qwen3:14b");
    own.set_daily_case_limit(12);
    own.set_daily_leads_enabled(true);
    *core_.status.mutable_configuration() = own;
    coordinator_.refresh();
    main_.run_until_idle();
    views_.setOnChange([this] { ++changes_; });
  }

  ScopedLanguage chinese_{UILanguage::kSimplifiedChinese};
  platform::FakeClock clock_{1'797'364'608'000};
  platform::ManualExecutor main_{clock_};
  ConfigurationKeepingCore core_;
  AiCoordinator coordinator_{
      &core_, main_,
      [](const std::string&, const std::string&) -> std::optional<AiKeyStoreFailure> {
        return std::nullopt;
      },
      [](const std::string&) -> AiKeyLoadResult { return std::optional<std::string>(); }};
  AiViewsSide views_{coordinator_};
  int changes_ = 0;
};

// The views see what the core published as values, refreshed on every change, never an older
// status than the coordinator's.
TEST_F(AiViewsSideTest, TheViewsSeeTheCoresLastStatusAsValues) {
  EXPECT_EQ(views_.status(), aiStatusFromMessage(coordinator_.status()));
  EXPECT_EQ(views_.status().configuration.provider, AiProvider::ownService);
  EXPECT_EQ(views_.status().configuration.dailyCaseLimit, 12u);
  EXPECT_TRUE(views_.status().assessments.empty());

  velk::v1::AiAssessment* lead = core_.status.add_assessments();
  lead->set_id("l1");
  lead->set_purpose(velk::v1::AI_PURPOSE_LEADS);
  core_.status.add_audit_records()->set_request_id("r1");
  core_.status.set_default_service_ready(true);
  const int before = changes_;
  coordinator_.refresh();
  main_.run_until_idle();
  EXPECT_GT(changes_, before);
  ASSERT_EQ(views_.status().assessments.size(), 1u);
  EXPECT_EQ(views_.status().assessments[0].id, "l1");
  EXPECT_EQ(views_.status().assessments[0].purpose, AiPurpose::leads);
  ASSERT_EQ(views_.status().auditRecords.size(), 1u);
  EXPECT_EQ(views_.status().auditRecords[0].requestID, "r1");
  EXPECT_TRUE(views_.status().defaultServiceReady);

  // A side made over a coordinator that already heard the core starts from its status.
  AiViewsSide later{coordinator_};
  EXPECT_EQ(later.status(), views_.status());
}

// A preparation reaches the core with the purpose and finding asked, and comes back as the
// request to preview, or as the stored answer that stands for it, or as neither.
TEST_F(AiViewsSideTest, APreparationGivesTheRequestTheStoredAnswerOrNothing) {
  velk::v1::AiPreparedRequest request;
  request.set_request_id("11111111-1111-4111-8111-111111111111");
  request.set_body(std::string("{\"a\":\"\xff\"}"));
  request.set_endpoint("http://127.0.0.1:11434/v1/chat/completions");
  request.set_provider(velk::v1::AI_PROVIDER_BYOS);
  core_.prepared = request;
  std::optional<AiPreparation> got;
  views_.prepare(AiPurpose::explanation, std::string("f-1"),
                 [&](AiPreparation preparation) { got = std::move(preparation); });
  main_.run_until_idle();
  ASSERT_EQ(core_.prepares.size(), 1u);
  EXPECT_EQ(core_.prepares[0].purpose(), velk::v1::AI_PURPOSE_EXPLANATION);
  EXPECT_EQ(core_.prepares[0].finding_id(), "f-1");
  ASSERT_TRUE(got && got->request);
  EXPECT_EQ(*got->request, aiPreparedRequestFromMessage(request));
  EXPECT_FALSE(got->storedAnswerID);

  core_.prepared.reset();
  core_.storedAnswer.emplace();
  core_.storedAnswer->set_id("a-held");
  got.reset();
  views_.prepare(AiPurpose::explanation, std::string("f-1"),
                 [&](AiPreparation preparation) { got = std::move(preparation); });
  main_.run_until_idle();
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->request);
  EXPECT_EQ(got->storedAnswerID, "a-held");

  core_.storedAnswer.reset();
  got.reset();
  views_.prepare(AiPurpose::connectionTest, std::nullopt,
                 [&](AiPreparation preparation) { got = std::move(preparation); });
  main_.run_until_idle();
  ASSERT_EQ(core_.prepares.size(), 3u);
  EXPECT_EQ(core_.prepares[2].purpose(), velk::v1::AI_PURPOSE_CONNECTION_TEST);
  EXPECT_FALSE(core_.prepares[2].has_finding_id());
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->request);
  EXPECT_FALSE(got->storedAnswerID);
}

// The views hand the retirement to the coordinator (its outcomes are the coordinator's tests):
// they show it running, refuse a save meanwhile, and show the coordinator's outcome text.
TEST_F(AiViewsSideTest, RetiringSwitchesAiOffAndShowsTheCoordinatorsOutcome) {
  coordinator_.setError(std::string("an earlier failure"));
  const velk::v1::AiConfiguration before = core_.status.configuration();
  bool done = false;
  views_.retire([&] { done = true; });
  EXPECT_TRUE(views_.retiring());
  EXPECT_TRUE(views_.configuring());
  EXPECT_FALSE(views_.error().has_value()) << "a retirement starts without the old error";
  // A save while the retirement runs is refused at once.
  std::optional<bool> saved;
  views_.configure(aiConfigurationFromMessage(before), std::nullopt, [&](bool ok) { saved = ok; });
  EXPECT_EQ(saved, false);

  main_.run_until_idle();
  ASSERT_TRUE(done);
  ASSERT_FALSE(core_.commands.empty());
  velk::v1::AiConfiguration expected = before;
  expected.set_enabled(false);
  EXPECT_EQ(core_.commands.back().configure().SerializeAsString(), expected.SerializeAsString())
      << "only `enabled` changes";
  EXPECT_FALSE(views_.retiring());
  EXPECT_FALSE(views_.configuring());
  ASSERT_TRUE(views_.retirementMessage().has_value());
  EXPECT_EQ(views_.retirementMessage(), coordinator_.retirementMessage());
  EXPECT_FALSE(views_.error().has_value()) << "a retirement reports only through its message";
  EXPECT_GT(changes_, 0);

  // Again: the same outcome, and the configuration sent is the disabled one again.
  const size_t commands = core_.commands.size();
  views_.retire({});
  main_.run_until_idle();
  EXPECT_GT(core_.commands.size(), commands);
  EXPECT_FALSE(core_.commands.back().configure().enabled());
  EXPECT_TRUE(views_.retirementMessage().has_value());
}

TEST_F(AiViewsSideTest, ARetirementDoesNotStartWhileAConfigurationIsSaved) {
  const size_t commands = core_.commands.size();
  coordinator_.configure(core_.status.configuration(), std::nullopt);
  ASSERT_TRUE(views_.configuring());
  bool done = false;
  views_.retire([&] { done = true; });
  EXPECT_TRUE(done);
  EXPECT_FALSE(views_.retiring());
  EXPECT_FALSE(views_.retirementMessage().has_value());
  main_.run_until_idle();
  EXPECT_EQ(core_.commands.size(), commands + 1) << "only the save reached the core";
  EXPECT_TRUE(core_.status.configuration().enabled());
}

}  // namespace
}  // namespace velk::app::ai
