// The AI views over the application's coordinator: the retirement switches AI off in the core
// and says that no deletion could be signed, and holds the configuration while it runs.

#include "app/screens/ai/ai_views_coordinator.h"

#include <gtest/gtest.h>

#include "app/model/test_language.h"
#include "platform/exec/manual_executor.h"

namespace velk::app::screens {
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
  void aiPrepare(const velk::v1::AiPrepareRequest&, platform::Executor& resumeOn,
                 AiCompletion completion) override {
    answer(resumeOn, std::move(completion));
  }
  void aiIngestResponse(const velk::v1::AiIngestResponse&, platform::Executor& resumeOn,
                        AiCompletion completion) override {
    answer(resumeOn, std::move(completion));
  }

  velk::v1::AiStatus status;
  std::vector<velk::v1::AiCommand> commands;

 private:
  void answer(platform::Executor& resumeOn, AiCompletion completion) {
    velk::v1::AiReply reply;
    *reply.mutable_status() = status;
    resumeOn.post([completion = std::move(completion), reply] { completion(reply); });
  }
};

class AiCoordinatorViewsTest : public ::testing::Test {
 protected:
  AiCoordinatorViewsTest() {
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
  ai::AiCoordinator coordinator_{
      &core_, main_,
      [](const std::string&, const std::string&) -> std::optional<ai::AiKeyStoreFailure> {
        return std::nullopt;
      },
      [](const std::string&) -> ai::AiKeyLoadResult { return std::optional<std::string>(); }};
  AiCoordinatorViews views_{coordinator_};
  int changes_ = 0;
};

// The views hand the retirement to the coordinator (its outcomes are the coordinator's tests):
// they show it running, refuse a save meanwhile, and show the coordinator's outcome text.
TEST_F(AiCoordinatorViewsTest, RetiringSwitchesAiOffAndShowsTheCoordinatorsOutcome) {
  coordinator_.setError(std::string("an earlier failure"));
  const velk::v1::AiConfiguration before = core_.status.configuration();
  bool done = false;
  views_.retire([&] { done = true; });
  EXPECT_TRUE(views_.retiring());
  EXPECT_TRUE(views_.configuring());
  EXPECT_FALSE(views_.error().has_value()) << "a retirement starts without the old error";
  // A save while the retirement runs is refused at once.
  std::optional<bool> saved;
  views_.configure(before, std::nullopt, [&](bool ok) { saved = ok; });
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

TEST_F(AiCoordinatorViewsTest, ARetirementDoesNotStartWhileAConfigurationIsSaved) {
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
}  // namespace velk::app::screens
