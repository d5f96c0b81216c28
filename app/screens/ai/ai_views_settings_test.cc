// The AI section of the settings over a coordinator of the test's own: the switch and its
// consent, the form and what a save sends, the connection test, the coordinator's state, the
// retirement, and every text of the AI views in both languages.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/ai/ai_default_service_client.h"
#include "app/ai/ai_provider_presets.h"
#include "app/model/test_language.h"
#include "app/screens/ai/ai_views_presenters.h"
#include "app/screens/ai/ai_views_settings_presenter.h"
#include "app/screens/testing/ai_views_test_support.h"

namespace velk::app::screens {
namespace {

namespace fs = std::filesystem;
using testing::AiViewsTest;
using testing::assessment;
using testing::FakeAi;
using testing::ownService;
using testing::request;

// --- Settings ---

TEST_F(AiViewsTest, TheSwitchShowsTheStoredStateAndOnlyOffActsAtOnce) {
  AiSettingsPresenter settings;
  settings.setController(&controller);
  EXPECT_FALSE(settings.enabled()) << "no configuration counts as off";

  // On opens the consent sheet and sends nothing; leaving it leaves AI off.
  settings.setAiEnabled(true);
  EXPECT_TRUE(settings.consentOpen());
  EXPECT_TRUE(ai.configured.empty());
  settings.closeConsent();
  EXPECT_FALSE(settings.consentOpen());
  EXPECT_FALSE(settings.enabled());

  // Enabling through the sheet sends the stored configuration switched on, then reloads.
  ai.status_.configuration = ownService(false);
  ai.publish();
  settings.setEndpoint("typed but unsaved");
  settings.enableAI();
  ASSERT_EQ(ai.configured.size(), 1u);
  EXPECT_EQ(ai.configured[0].first, ownService(true));
  EXPECT_EQ(ai.configured[0].second, std::nullopt);
  ai.status_.configuration.enabled = true;
  ai.configureDone(true);
  EXPECT_TRUE(settings.enabled());
  EXPECT_EQ(settings.endpoint(), "http://127.0.0.1:11434/v1/chat/completions");

  // Off sends the stored configuration switched off, whatever the form holds, and keeps the form.
  settings.setModelID("unsaved-model");
  settings.setAiEnabled(false);
  ASSERT_EQ(ai.configured.size(), 2u);
  EXPECT_EQ(ai.configured[1].first, ownService(false));
  EXPECT_EQ(ai.configured[1].second, std::nullopt);
  ai.status_.configuration.enabled = false;
  ai.publish();
  EXPECT_EQ(settings.modelID(), "unsaved-model");
  EXPECT_FALSE(settings.enabled());
}

TEST_F(AiViewsTest, LoadPicksThePresetOfTheStoredEndpoint) {
  const auto presets = ai::AiProviderPresets::all();
  ASSERT_FALSE(presets.empty());
  struct Case {
    std::string endpoint;
    std::string provider;
  } cases[] = {
      {presets[0].endpoint + "/chat/completions", presets[0].id},
      {presets[3].endpoint, presets[3].id},
      {presets[0].endpoint + "/", "custom"},
      {"https://models.example.test/v1/chat/completions", "custom"},
      {"", "custom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint);
    AiStatus status;
    status.configuration.endpoint = c.endpoint;
    status.configuration.alwaysMask = {"a", "b c"};
    AiSettingsForm form;
    form.key = "typed";
    form.load(status);
    EXPECT_EQ(form.provider, c.provider);
    EXPECT_EQ(form.masks, "a\nb c");
    EXPECT_EQ(form.key, "typed") << "loading never touches the typed key";
  }
}

TEST_F(AiViewsTest, ChoosingAProviderCopiesItsEndpointAndModel) {
  for (const auto& preset : ai::AiProviderPresets::all()) {
    SCOPED_TRACE(preset.id);
    AiSettingsForm form;
    form.draft.endpoint = "https://before.test";
    form.draft.modelID = "before-model";
    form.chooseProvider(preset.id);
    EXPECT_EQ(form.provider, preset.id);
    EXPECT_EQ(form.draft.endpoint, preset.endpoint);
    EXPECT_EQ(form.draft.modelID, preset.model);
  }
  AiSettingsForm form;
  form.draft.endpoint = "https://before.test";
  form.draft.modelID = "before-model";
  form.chooseProvider("custom");
  EXPECT_EQ(form.provider, "custom");
  EXPECT_EQ(form.draft.endpoint, "https://before.test");
  EXPECT_EQ(form.draft.modelID, "before-model");
  // The presets the settings name: OpenAI's base with no model, the loopback Ollama model.
  form.chooseProvider("ollama");
  EXPECT_EQ(form.draft.modelID, "qwen3:14b");
  EXPECT_NE(form.draft.endpoint.find("127.0.0.1"), std::string::npos);
  form.chooseProvider("openai");
  EXPECT_EQ(form.draft.modelID, "");
}

TEST_F(AiViewsTest, SavingSendsTheMaskLinesAndTheKeyAsTypedAndEmptiesTheKey) {
  struct Case {
    std::string masks;
    std::vector<std::string> terms;
    std::string key;
    std::optional<std::string> sentKey;
  } cases[] = {
      {"", {}, "", std::nullopt},
      {"a\n\nb\n", {"a", "b"}, "sk-1", "sk-1"},
      {"\n  \n x \n", {"  ", " x "}, " ", " "},
      {"\n\n", {}, "", std::nullopt},
  };
  AiSettingsPresenter settings;
  settings.setController(&controller);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.masks);
    settings.setMasks(QString::fromStdString(c.masks));
    settings.setKey(QString::fromStdString(c.key));
    settings.save();
    ASSERT_FALSE(ai.configured.empty());
    const auto& [configuration, key] = ai.configured.back();
    EXPECT_EQ(configuration.alwaysMask, c.terms);
    EXPECT_EQ(key, c.sentKey);
    EXPECT_EQ(settings.key(), "") << "the key field empties on every save";
    ai.configureDone(false);
    EXPECT_EQ(settings.masks().toStdString(), c.masks) << "a refused save keeps what was typed";
    // The key was not stored (the core refused, or the secret store did): what was typed
    // comes back into the field.
    EXPECT_EQ(settings.key().toStdString(), c.key);
  }
  // A save that took effect leaves the field empty; a key typed while a save runs is kept.
  settings.setKey("sk-stored");
  settings.save();
  ai.configureDone(true);
  EXPECT_EQ(settings.key(), "");
  settings.setKey("sk-first");
  settings.save();
  settings.setKey("sk-newer");
  ai.configureDone(false);
  EXPECT_EQ(settings.key(), "sk-newer");
}

// The form shows the stored configuration whenever the section shows: a section made before the
// core's first answer (at start, or rebuilt for a language change) fills in once the status
// arrives, without another refresh; a form the user edited is left as typed.
TEST_F(AiViewsTest, TheFormShowsTheStoredConfigurationWheneverItShows) {
  AiConfiguration stored;
  stored.enabled = true;
  stored.provider = AiProvider::ownService;
  stored.endpoint = "http://127.0.0.1:11434/v1/chat/completions";
  stored.modelID = "qwen3:14b";
  stored.dailyCaseLimit = 7;
  stored.alwaysMask = {"acme"};
  stored.dailyLeadsEnabled = true;

  // Before the core answers, the status is the placeholder: nothing is loaded from it.
  ai.statusKnown_ = false;
  ai.status_.configuration.dailyCaseLimit = 20;
  AiSettingsPresenter settings;
  settings.setController(&controller);
  settings.appear();  // its refresh fails: the form still holds nothing stored
  EXPECT_EQ(settings.dailyLimit(), 0);
  EXPECT_EQ(settings.endpoint(), "");

  // The core's status arrives by any road (another view's refresh, the scheduler).
  ai.statusKnown_ = true;
  ai.status_.configuration = stored;
  ai.publish();
  EXPECT_EQ(settings.endpoint(), "http://127.0.0.1:11434/v1/chat/completions");
  EXPECT_EQ(settings.modelID(), "qwen3:14b");
  EXPECT_EQ(settings.dailyLimit(), 7);
  EXPECT_EQ(settings.masks(), "acme");
  EXPECT_EQ(settings.segment(), 1);
  // Saving now sends the stored configuration back unchanged.
  settings.save();
  ASSERT_EQ(ai.configured.size(), 1u);
  EXPECT_EQ(ai.configured[0].first, stored);

  // A section made again (the language changed) shows it at once, before any refresh answers.
  {
    ScopedLanguage english{UILanguage::kEnglish};
    AiSettingsPresenter rebuilt;
    rebuilt.setController(&controller);
    EXPECT_EQ(rebuilt.endpoint(), "http://127.0.0.1:11434/v1/chat/completions");
    EXPECT_EQ(rebuilt.dailyLimit(), 7);
  }

  // Once edited, the form keeps what the user typed through later changes of the status.
  settings.setModelID("typed-model");
  AiConfiguration changed = stored;
  changed.modelID = "other";
  ai.status_.configuration = changed;
  ai.publish();
  EXPECT_EQ(settings.modelID(), "typed-model");
  // The next load follows the stored configuration again.
  settings.load();
  EXPECT_EQ(settings.modelID(), "other");
}

TEST_F(AiViewsTest, AKeyTypedForTheOwnServiceGoesWithASaveOfTheMakersService) {
  AiSettingsPresenter settings;
  settings.setController(&controller);
  settings.chooseService(1);
  EXPECT_FALSE(settings.makerBlock());
  settings.setKey("sk-typed");
  settings.chooseService(0);
  EXPECT_TRUE(settings.makerBlock()) << "the block follows the draft at once";
  EXPECT_TRUE(ai.configured.empty()) << "choosing a segment saves nothing";
  settings.save();
  ASSERT_EQ(ai.configured.size(), 1u);
  EXPECT_EQ(ai.configured[0].first.provider, AiProvider::maker);
  EXPECT_EQ(ai.configured[0].second, "sk-typed");
  EXPECT_EQ(settings.key(), "");
}

TEST_F(AiViewsTest, TheServiceSegmentFollowsTheDraftsProvider) {
  struct Case {
    AiProvider provider;
    int segment;
    bool makerBlock;
  } cases[] = {
      {AiProvider::unspecified, -1, false},
      {AiProvider::maker, 0, true},
      {AiProvider::ownService, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.provider));
    ai.status_.configuration.enabled = true;
    ai.status_.configuration.provider = c.provider;
    AiSettingsPresenter settings;
    settings.setController(&controller);
    settings.load();
    EXPECT_EQ(settings.segment(), c.segment);
    EXPECT_EQ(settings.makerBlock(), c.makerBlock);
  }
}

TEST_F(AiViewsTest, TheDailyLimitStaysWithinItsRange) {
  AiSettingsPresenter settings;
  settings.setController(&controller);
  for (auto [asked, kept] : {std::pair{0, 1}, {1, 1}, {57, 57}, {200, 200}, {201, 200}, {-3, 1}}) {
    settings.setDailyLimit(asked);
    EXPECT_EQ(settings.dailyLimit(), kept) << asked;
  }
  settings.setDailyLimit(200);
  EXPECT_EQ(settings.dailyLimitText().toStdString(), "每天最多分析 200 项新的可疑行为");
  ScopedLanguage english{UILanguage::kEnglish};
  controller.announce();
  EXPECT_EQ(settings.dailyLimitText().toStdString(), "Analyze up to 200 new cases per day");
}

TEST_F(AiViewsTest, TheConnectionTestSavesFirstAndShowsThePreparedRequest) {
  AiSettingsPresenter settings;
  settings.setController(&controller);
  // A failed save prepares nothing.
  settings.testConnection();
  ai.configureDone(false);
  EXPECT_TRUE(ai.prepared.empty());

  // A save that took effect prepares a connection test about no finding.
  settings.testConnection();
  ai.configureDone(true);
  ASSERT_EQ(ai.prepared.size(), 1u);
  EXPECT_EQ(ai.prepared[0].first, AiPurpose::connectionTest);
  EXPECT_EQ(ai.prepared[0].second, std::nullopt);
  // A refused preparation opens nothing.
  ai.prepareDone(std::nullopt);
  EXPECT_FALSE(settings.preview()->open());

  settings.testConnection();
  ai.configureDone(true);
  ai.prepareDone(request("11111111-1111-4111-8111-111111111111"));
  ASSERT_TRUE(settings.preview()->open());
  EXPECT_EQ(settings.preview()->endpoint(), "http://127.0.0.1:9/v1/chat/completions");
}

TEST_F(AiViewsTest, TheVerifiedLabelNeedsTheTestedEndpointToBeTheStoredOne) {
  AiSettingsPresenter settings;
  settings.setController(&controller);
  struct Case {
    std::optional<std::string> stored;
    std::optional<std::string> tested;
    bool verified;
  } cases[] = {
      {std::nullopt, std::nullopt, false},
      {std::nullopt, std::string(""), true},
      {std::string("https://a.test/chat/completions"), std::nullopt, false},
      {std::string("https://a.test/chat/completions"),
       std::string("https://b.test/chat/completions"), false},
      {std::string("https://a.test/chat/completions"),
       std::string("https://a.test/chat/completions"), true},
  };
  for (const Case& c : cases) {
    ai.status_.configuration = {};
    if (c.stored) ai.status_.configuration.endpoint = *c.stored;
    ai.tested_ = c.tested;
    ai.publish();
    EXPECT_EQ(settings.verified(), c.verified)
        << c.stored.value_or("(none)") << " / " << c.tested.value_or("(none)");
  }
}

TEST_F(AiViewsTest, SettingsShowTheCoordinatorsStateAndCountTheRecords) {
  AiSettingsPresenter settings;
  settings.setController(&controller);
  EXPECT_FALSE(settings.hasRecords());
  ai.status_.auditRecords.push_back({.requestID = "r1"});
  ai.status_.auditRecords.push_back({.requestID = "r2"});
  ai.configuring_ = true;
  ai.running_ = true;
  ai.retiring_ = true;
  ai.retirementMessage_ = "outcome";
  ai.error_ = "failed";
  ai.publish();
  EXPECT_TRUE(settings.hasRecords());
  EXPECT_EQ(settings.recordCount(), "最近 24 小时共 2 条发送记录");
  EXPECT_TRUE(settings.disabled());
  EXPECT_TRUE(settings.running());
  EXPECT_TRUE(settings.retiring());
  EXPECT_EQ(settings.retirementMessage(), "outcome");
  // An error that nothing pressed here caused is not this section's to show.
  EXPECT_EQ(settings.error(), "");
  EXPECT_TRUE(settings.makerUnavailable());
}

// What a press came to is said beside the control pressed and nowhere else: the switch, the
// service buttons, the analysis save, the retirement at the section's foot. A configuration's
// failure is not shown again in a finding's AI section; a request's failure is.
TEST_F(AiViewsTest, OutcomesAreSaidBesideTheControlPressedAndOnlyThere) {
  AiSettingsPresenter settings;
  settings.setController(&controller);
  AiExplanationPresenter explanation;
  explanation.setController(&controller);
  explanation.setFindingID("finding-1");
  using Getter = const QString& (AiSettingsPresenter::*)() const;
  struct Case {
    const char* name;
    std::function<void()> press;
    std::function<void()> fail;  // answers the press with a failure
    Getter shownAt;
  } cases[] = {
      {"save service", [&] { settings.save(); }, [&] { ai.configureDone(false); },
       &AiSettingsPresenter::serviceError},
      {"test connection", [&] { settings.testConnection(); }, [&] { ai.configureDone(false); },
       &AiSettingsPresenter::serviceError},
      {"save analysis", [&] { settings.saveAnalysis(); }, [&] { ai.configureDone(false); },
       &AiSettingsPresenter::analysisError},
      {"switch off", [&] { settings.setAiEnabled(false); }, [&] { ai.configureDone(false); },
       &AiSettingsPresenter::switchError},
      {"retire", [&] { settings.confirmRetirement(); }, [&] { ai.retireDone(); },
       &AiSettingsPresenter::error},
  };
  const std::vector<Getter> places = {
      &AiSettingsPresenter::serviceError, &AiSettingsPresenter::analysisError,
      &AiSettingsPresenter::switchError, &AiSettingsPresenter::error};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An error from before the press is not its outcome: nothing is said until it is answered.
    ai.error_ = "今天的 AI 分析额度已用完。";
    ai.publish();
    c.press();
    for (Getter place : places) EXPECT_EQ((settings.*place)(), "");
    ai.error_ = "请检查服务地址、模型 ID 和分析设置。";
    ai.errorSource_ = ai::AiErrorSource::configuration;
    c.fail();
    ai.publish();
    for (Getter place : places) {
      EXPECT_EQ((settings.*place)(), place == c.shownAt
                                         ? QString::fromUtf8("请检查服务地址、模型 ID 和分析设置。")
                                         : QString());
    }
    EXPECT_EQ(explanation.error(), "") << "a configuration's failure shown in a finding";
  }
  // A request's failure (the connection test's own request) shows beside the test button
  // and nowhere else: no finding's section asked for it.
  settings.testConnection();
  ai.configureDone(true);
  ai.error_ = "今天的 AI 分析额度已用完。";
  ai.errorSource_ = ai::AiErrorSource::request;
  ai.prepareDone(std::nullopt);
  ai.publish();
  EXPECT_EQ(settings.serviceError(), QString::fromUtf8("今天的 AI 分析额度已用完。"));
  EXPECT_EQ(settings.error(), "");
  EXPECT_EQ(explanation.error(), "") << "a connection test's failure shown in a finding";
}

// A save that took effect says so beside the button pressed, in the language in force; an
// edit of the form afterwards takes the note away, as it no longer holds.
TEST_F(AiViewsTest, ASaveThatTookEffectIsConfirmedBesideItsButton) {
  AiSettingsPresenter settings;
  settings.setController(&controller);
  settings.save();
  EXPECT_EQ(settings.serviceNote(), "") << "confirmed before the core answered";
  ai.configureDone(true);
  EXPECT_EQ(settings.serviceNote(), QString::fromUtf8("服务设置已保存。"));
  EXPECT_EQ(settings.analysisNote(), "");
  {
    ScopedLanguage english{UILanguage::kEnglish};
    controller.announce();
    EXPECT_EQ(settings.serviceNote(), "Service settings saved.");
  }
  settings.saveAnalysis();
  ai.configureDone(true);
  EXPECT_EQ(settings.analysisNote(), QString::fromUtf8("分析设置已保存。"));
  EXPECT_EQ(settings.serviceNote(), "") << "said at two places";
  settings.setModelID("edited");
  EXPECT_EQ(settings.analysisNote(), "");
  // A save refused outright says no "saved".
  settings.save();
  ai.error_ = "请检查服务地址、模型 ID 和分析设置。";
  ai.errorSource_ = ai::AiErrorSource::configuration;
  ai.configureDone(false);
  EXPECT_EQ(settings.serviceNote(), "");
}

// The secret store refuses the key: the rest of the save stands, and the section says that
// only the key was not saved, with the store's reason beside it; the key comes back into its
// field. A connection test after such a save sends nothing and says why.
TEST_F(AiViewsTest, AKeyTheStoreRefusesIsTheOnlyThingSaidUnsaved) {
  AiSettingsPresenter settings;
  settings.setController(&controller);
  const auto refuse = [&] {
    ai.error_ = "API Key 未能保存：桌面的密钥存储已锁定，请解锁后重试。";
    ai.errorSource_ = ai::AiErrorSource::keyStore;
    ai.configureDone(false);
  };
  settings.setEndpoint("https://llm.example.test/v1");
  settings.setKey("sk-typed");
  settings.save();
  refuse();
  EXPECT_EQ(settings.serviceNote(), QString::fromUtf8("其余设置已保存，只有 API Key 未保存。"));
  EXPECT_EQ(settings.serviceError(),
            QString::fromUtf8("API Key 未能保存：桌面的密钥存储已锁定，请解锁后重试。"));
  EXPECT_EQ(settings.key(), "sk-typed");

  settings.testConnection();
  refuse();
  EXPECT_TRUE(ai.prepared.empty()) << "a test was prepared without the key";
  EXPECT_EQ(settings.serviceNote(),
            QString::fromUtf8("其余设置已保存，只有 API Key 未保存；没有测试连接。"));
  ScopedLanguage english{UILanguage::kEnglish};
  controller.announce();
  EXPECT_EQ(settings.serviceNote(),
            "The other settings were saved; only the API key was not, so the connection was not "
            "tested.");
}

// Choosing the user's own service over the maker's leaves the endpoint empty, for the
// placeholder's example to show, instead of the maker's address; an own endpoint typed
// earlier is kept.
TEST_F(AiViewsTest, ChoosingTheOwnServiceLeavesTheMakersAddressOut) {
  ai.status_.configuration.enabled = true;
  ai.status_.configuration.provider = AiProvider::maker;
  ai.status_.configuration.endpoint = ai::kAiMakerServiceOrigin;
  AiSettingsPresenter settings;
  settings.setController(&controller);
  settings.load();
  settings.chooseService(1);
  EXPECT_EQ(settings.endpoint(), "");
  EXPECT_EQ(settings.provider(), "custom");
  EXPECT_EQ(settings.texts().value("endpointPlaceholder").toString(),
            QString::fromUtf8("例如 https://api.example.com/v1"));
  settings.setEndpoint("https://llm.example.test/v1");
  settings.chooseService(0);
  settings.chooseService(1);
  EXPECT_EQ(settings.endpoint(), "https://llm.example.test/v1");
}

TEST_F(AiViewsTest, TheRetirementRunsOnConfirmationAndReloadsTheForm) {
  AiSettingsPresenter settings;
  settings.setController(&controller);
  settings.openRetirement();
  EXPECT_TRUE(settings.retirementOpen());
  settings.closeRetirement();
  EXPECT_EQ(ai.retirements, 0) << "closing the sheet runs nothing";
  settings.setEndpoint("typed");
  settings.confirmRetirement();
  ASSERT_EQ(ai.retirements, 1);
  ai.status_.configuration = ownService(false);
  ai.retireDone();
  EXPECT_EQ(settings.endpoint(), "http://127.0.0.1:11434/v1/chat/completions");
}

// Every text of the views has its English row; the brand and protocol words stay as they are,
// and the host of the maker's service is the same in both languages.
TEST_F(AiViewsTest, EveryTextHasItsEnglishRow) {
  AiSettingsPresenter settings;
  AiExplanationPresenter explanation;
  AiLeadsPresenter leads;
  AiPreviewPresenter preview;
  AiHistoryPresenter history;
  // The texts follow the language in force on each change the controller announces.
  settings.setController(&controller);
  explanation.setController(&controller);
  leads.setController(&controller);
  preview.setController(&controller);
  history.setController(&controller);
  auto all = [&] {
    std::vector<QVariantMap> maps = {settings.texts(), explanation.texts(),
                                     leads.texts(),    preview.texts(),
                                     history.texts(),  AiViewsController::cardTexts()};
    std::map<std::string, QString> flat;
    for (size_t i = 0; i < maps.size(); ++i) {
      for (auto it = maps[i].begin(); it != maps[i].end(); ++it) {
        const std::string key = std::to_string(i) + "." + it.key().toStdString();
        if (it.value().typeId() == QMetaType::QStringList) {
          const QStringList list = it.value().toStringList();
          for (int j = 0; j < list.size(); ++j) flat[key + std::to_string(j)] = list[j];
        } else if (it.value().typeId() == QMetaType::QString) {
          flat[key] = it.value().toString();
        }
      }
    }
    for (const AiProviderRow& p : settings.providers().rows()) {
      flat["provider." + p.providerID.toStdString()] = p.text;
    }
    return flat;
  };
  const auto zh = all();
  std::map<std::string, QString> en;
  {
    ScopedLanguage english{UILanguage::kEnglish};
    controller.announce();
    en = all();
  }
  // Brand and protocol words and the service's address stay as they are; the endpoint's label
  // has a Chinese row of its own beside the protocol word.
  const std::set<std::string> fixed = {"0.key", "0.makerOrigin", "provider.openai",
                                       "provider.deepseek"};
  ASSERT_EQ(zh.size(), en.size());
  for (const auto& [key, text] : zh) {
    if (fixed.count(key)) {
      EXPECT_EQ(en[key], text) << key;
    } else {
      EXPECT_NE(en[key], text) << key << " has no English row: " << text.toStdString();
    }
  }
  EXPECT_TRUE(zh.at("0.consent0").contains("ai.velk.app"));
  EXPECT_TRUE(en.at("0.consent0").contains("ai.velk.app"));
  EXPECT_TRUE(en.at("0.retireParagraphs0").contains("ai.velk.app"));
  EXPECT_EQ(en.at("0.retireConfirm"), "Retire and delete");
  EXPECT_EQ(zh.at("0.endpoint"), QString::fromUtf8("接口地址（Endpoint）"));
  EXPECT_EQ(en.at("0.endpoint"), "Endpoint");
  EXPECT_EQ(en.at("5.contribute"), QString::fromUtf8("Contribute a redacted sample\u2026"));
}

}  // namespace
}  // namespace velk::app::screens
