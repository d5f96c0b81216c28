// The AI views' presenters over a coordinator of the test's own, which records every operation
// the views ask for and answers when the test says so.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/ai/ai_provider_presets.h"
#include "app/model/test_language.h"
#include "app/screens/ai_views_presenters.h"
#include "app/screens/testing/fake_ai_views_backend.h"

namespace velk::app::screens {
namespace {

namespace fs = std::filesystem;
using testing::FakeAi;
using velk::v1::AiAssessment;
using velk::v1::AiConfiguration;
using velk::v1::AiPreparedRequest;
using velk::v1::AiStatus;

// Stands for a stored configuration of the user's own service. The mask term made of two spaces
// matters: comparisons against this message hold only if a blank term passes through unchanged,
// neither trimmed nor dropped.
AiConfiguration ownService(bool enabled) {
  AiConfiguration c;
  c.set_enabled(enabled);
  c.set_provider(velk::v1::AI_PROVIDER_BYOS);
  c.set_endpoint("http://127.0.0.1:11434/v1/chat/completions");
  c.set_model_id("qwen3:14b");
  c.set_daily_case_limit(20);
  c.add_always_mask("acme");
  c.add_always_mask("  ");
  c.set_daily_leads_enabled(true);
  return c;
}

// An absent finding leaves the finding id unset, while an empty string sets it to the empty text;
// the listing tests need both forms. The actual model is left unset, so a card made from this
// falls back to the requested model.
AiAssessment assessment(const std::string& id, velk::v1::AiPurpose purpose,
                        std::optional<std::string> finding) {
  AiAssessment a;
  a.set_id(id);
  a.set_purpose(purpose);
  if (finding) a.set_finding_id(*finding);
  a.set_requested_model("asked-model");
  return a;
}

// The body holds the single byte 0xff, which is not valid UTF-8. Its display text therefore has to
// differ from its bytes, so a test can tell whether the preview sends the prepared bytes or the
// text it shows.
AiPreparedRequest request(const std::string& id) {
  AiPreparedRequest r;
  r.set_request_id(id);
  r.set_endpoint("http://127.0.0.1:9/v1/chat/completions");
  r.set_body(std::string("{\"a\":\"\xff\"}"));
  return r;
}

// Comparing the serialized bytes covers the whole message at once, including the order of the mask
// terms, so a save that loses or reorders something fails. Both sides are serialized in this same
// process; protobuf promises no canonical byte form across builds.
bool same(const AiConfiguration& a, const AiConfiguration& b) {
  return a.SerializeAsString() == b.SerializeAsString();
}

// GoogleTest builds a new fixture for each test, so recorded operations, status and language never
// carry over from one test to the next. The usual pattern is to change the fake's status, call
// publish() so attached presenters see it, and answer pending operations with the fake's Done
// calls.
class AiViewsTest : public ::testing::Test {
 protected:
  FakeAi ai;
  // Holds a reference to the fake, so it has to be declared after it: members are built in this
  // order and destroyed in reverse, which keeps the fake alive for as long as the controller.
  AiViewsController controller{ai};
  // Texts are expected in Simplified Chinese unless a test opens a nested ScopedLanguage. The
  // nested one gives Chinese back when its block ends, and later expectations in the same test
  // rely on that.
  ScopedLanguage chinese{UILanguage::kSimplifiedChinese};
};

// --- Settings ---

TEST_F(AiViewsTest, TheSwitchShowsTheStoredStateAndOnlyOffActsAtOnce) {
  AiSettingsPresenter settings;
  settings.setController(&controller);
  // A key missing from the map reads as false, 0 or the empty text. The spelling of a key is
  // therefore pinned by the expectations of a true or filled value, not by those of an empty one.
  EXPECT_FALSE(settings.state()["enabled"].toBool()) << "no configuration counts as off";

  // On opens the consent sheet and sends nothing; leaving it leaves AI off.
  settings.setAiEnabled(true);
  EXPECT_TRUE(settings.state()["consentOpen"].toBool());
  EXPECT_TRUE(ai.configured.empty());
  settings.closeConsent();
  EXPECT_FALSE(settings.state()["consentOpen"].toBool());
  EXPECT_FALSE(settings.state()["enabled"].toBool());

  // Enabling through the sheet sends the stored configuration switched on, then reloads.
  *ai.status_.mutable_configuration() = ownService(false);
  ai.publish();
  settings.setEndpoint("typed but unsaved");
  // The form now holds an endpoint that differs from the stored one. Since the request below
  // equals ownService(true), enabling must start from the stored configuration and flip only its
  // switch, leaving the typed text out.
  settings.enableAI();
  ASSERT_EQ(ai.configured.size(), 1u);
  EXPECT_TRUE(same(ai.configured[0].first, ownService(true)));
  // No key travels with the switch. The second value of a recorded configure call is the key, and
  // an absent one is distinct from an empty string.
  EXPECT_EQ(ai.configured[0].second, std::nullopt);
  // The test plays the core here: it puts the new state into the status first and then reports
  // success, so that the reload started by the answer finds AI switched on.
  ai.status_.mutable_configuration()->set_enabled(true);
  ai.configureDone(true);
  EXPECT_TRUE(settings.state()["enabled"].toBool());
  // The reload after enabling replaces the typed endpoint, which is the opposite of what happens
  // after switching off below.
  EXPECT_EQ(settings.state()["endpoint"].toString(), "http://127.0.0.1:11434/v1/chat/completions");

  // Off sends the stored configuration switched off, whatever the form holds, and keeps the form.
  settings.setModelID("unsaved-model");
  settings.setAiEnabled(false);
  ASSERT_EQ(ai.configured.size(), 2u);
  EXPECT_TRUE(same(ai.configured[1].first, ownService(false)));
  EXPECT_EQ(ai.configured[1].second, std::nullopt);
  ai.status_.mutable_configuration()->set_enabled(false);
  // Only a new status arrives here; the configure call itself is not answered. The switch follows
  // the status while the edited model stays, so the two come from different places: the switch
  // from the stored state, the model from the form.
  ai.publish();
  EXPECT_EQ(settings.state()["modelID"].toString(), "unsaved-model");
  EXPECT_FALSE(settings.state()["enabled"].toBool());
}

TEST_F(AiViewsTest, LoadPicksThePresetOfTheStoredEndpoint) {
  const auto presets = ai::AiProviderPresets::all();
  ASSERT_FALSE(presets.empty());
  // A stored endpoint is matched to a preset by its base address, either bare or followed by
  // /chat/completions. A lone trailing slash already makes it custom, as does the empty endpoint.
  // The rows index presets 0 and 3, so the preset list needs at least four entries.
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
    status.mutable_configuration()->set_endpoint(c.endpoint);
    status.mutable_configuration()->add_always_mask("a");
    status.mutable_configuration()->add_always_mask("b c");
    AiSettingsForm form;
    form.key = "typed";
    form.load(status);
    EXPECT_EQ(form.provider, c.provider);
    // The terms are joined by line breaks with none after the last, and the space inside "b c"
    // stays, so one term remains one line.
    EXPECT_EQ(form.masks, "a\nb c");
    EXPECT_EQ(form.key, "typed") << "loading never touches the typed key";
  }
}

TEST_F(AiViewsTest, ChoosingAProviderCopiesItsEndpointAndModel) {
  for (const auto& preset : ai::AiProviderPresets::all()) {
    SCOPED_TRACE(preset.id);
    AiSettingsForm form;
    // The starting values belong to no preset, so a field that chooseProvider failed to overwrite
    // would show up as a difference.
    form.draft.set_endpoint("https://before.test");
    form.draft.set_model_id("before-model");
    form.chooseProvider(preset.id);
    EXPECT_EQ(form.provider, preset.id);
    EXPECT_EQ(form.draft.endpoint(), preset.endpoint);
    EXPECT_EQ(form.draft.model_id(), preset.model);
  }
  // Choosing custom only changes the selection. The endpoint and the model stay, so the user can
  // start from the preset chosen before and adapt it.
  AiSettingsForm form;
  form.draft.set_endpoint("https://before.test");
  form.draft.set_model_id("before-model");
  form.chooseProvider("custom");
  EXPECT_EQ(form.provider, "custom");
  EXPECT_EQ(form.draft.endpoint(), "https://before.test");
  EXPECT_EQ(form.draft.model_id(), "before-model");
  // The presets the settings name: OpenAI's base with no model, the loopback Ollama model.
  form.chooseProvider("ollama");
  EXPECT_EQ(form.draft.model_id(), "qwen3:14b");
  EXPECT_NE(form.draft.endpoint().find("127.0.0.1"), std::string::npos);
  form.chooseProvider("openai");
  // The preset's empty model replaces qwen3:14b left by the previous choice. Skipping empty preset
  // values would carry one provider's model over to another.
  EXPECT_EQ(form.draft.model_id(), "");
}

TEST_F(AiViewsTest, SavingSendsTheMaskLinesAndTheKeyAsTypedAndEmptiesTheKey) {
  // Masks are split at line breaks and only lines of length zero are dropped. For "\n  \n x \n"
  // the pieces are "", "  ", " x " and "", so two terms remain with their spaces intact. The key
  // is not trimmed either: " " is sent as it is, and only an empty field sends no key.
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
  // One presenter runs through the rows. Each save is refused, so the form keeps its edits, and
  // the setters at the top of the next round replace both fields.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.masks);
    settings.setMasks(QString::fromStdString(c.masks));
    settings.setKey(QString::fromStdString(c.key));
    settings.save();
    ASSERT_FALSE(ai.configured.empty());
    // Calls accumulate in the fake over the rows, so the last entry is the one this round's save
    // made.
    const auto& [configuration, key] = ai.configured.back();
    EXPECT_EQ(std::vector<std::string>(configuration.always_mask().begin(),
                                       configuration.always_mask().end()),
              c.terms);
    EXPECT_EQ(key, c.sentKey);
    EXPECT_EQ(settings.state()["key"].toString(), "") << "the key field empties on every save";
    ai.configureDone(false);
    EXPECT_EQ(settings.state()["masks"].toString().toStdString(), c.masks)
        << "a refused save keeps what was typed";
    // The key was not stored (the core refused, or the secret store did): what was typed
    // comes back into the field.
    EXPECT_EQ(settings.state()["key"].toString().toStdString(), c.key);
  }
  // A save that took effect leaves the field empty; a key typed while a save runs is kept.
  settings.setKey("sk-stored");
  settings.save();
  // Success leaves the field empty, in contrast to the refusals in the loop: a stored key must not
  // be shown again.
  ai.configureDone(true);
  EXPECT_EQ(settings.state()["key"].toString(), "");
  settings.setKey("sk-first");
  settings.save();
  // The first key left the field when its save began. When that save is then refused, putting
  // sk-first back would destroy what was typed in the meantime, so a refused key may return only
  // while the field is still empty.
  settings.setKey("sk-newer");
  ai.configureDone(false);
  EXPECT_EQ(settings.state()["key"].toString(), "sk-newer");
}

// The form shows the stored configuration whenever the section shows: a section made before the
// core's first answer (at start, or rebuilt for a language change) fills in once the status
// arrives, without another refresh; a form the user edited is left as typed.
TEST_F(AiViewsTest, TheFormShowsTheStoredConfigurationWheneverItShows) {
  // The limit of 7 differs from both the placeholder's 20 and the 0 of an unloaded form, so the
  // expectations below can tell which of the three the form is showing.
  AiConfiguration stored;
  stored.set_enabled(true);
  stored.set_provider(velk::v1::AI_PROVIDER_BYOS);
  stored.set_endpoint("http://127.0.0.1:11434/v1/chat/completions");
  stored.set_model_id("qwen3:14b");
  stored.set_daily_case_limit(7);
  stored.add_always_mask("acme");
  stored.set_daily_leads_enabled(true);

  // Before the core answers, the status is the placeholder: nothing is loaded from it.
  ai.statusKnown_ = false;
  // If the form took this placeholder, the limit would read 20. The expected 0 shows that an
  // unknown status is not loaded, which also means that a later real status still finds the form
  // untouched and can fill it.
  ai.status_.mutable_configuration()->set_daily_case_limit(20);
  AiSettingsPresenter settings;
  settings.setController(&controller);
  settings.appear();  // its refresh fails: the form still holds nothing stored
  EXPECT_EQ(settings.state()["dailyLimit"].toInt(), 0);
  EXPECT_EQ(settings.state()["endpoint"].toString(), "");

  // The core's status arrives by any road (another view's refresh, the scheduler).
  ai.statusKnown_ = true;
  *ai.status_.mutable_configuration() = stored;
  // No load() or appear() follows. The published status alone fills the form, because nothing has
  // been loaded into it or typed so far.
  ai.publish();
  EXPECT_EQ(settings.state()["endpoint"].toString(), "http://127.0.0.1:11434/v1/chat/completions");
  EXPECT_EQ(settings.state()["modelID"].toString(), "qwen3:14b");
  EXPECT_EQ(settings.state()["dailyLimit"].toInt(), 7);
  EXPECT_EQ(settings.state()["masks"].toString(), "acme");
  EXPECT_EQ(settings.state()["segment"].toInt(), 1);
  // Saving now sends the stored configuration back unchanged.
  settings.save();
  ASSERT_EQ(ai.configured.size(), 1u);
  // The whole message is compared, so the enabled switch and the daily leads flag have to survive
  // the trip through the form even though this test calls no setter for them.
  EXPECT_TRUE(same(ai.configured[0].first, stored));

  // A section made again (the language changed) shows it at once, before any refresh answers.
  {
    ScopedLanguage english{UILanguage::kEnglish};
    AiSettingsPresenter rebuilt;
    // Attaching the controller is enough to fill the form when the status is already known;
    // neither appear() nor load() is called on this presenter.
    rebuilt.setController(&controller);
    EXPECT_EQ(rebuilt.state()["endpoint"].toString(), "http://127.0.0.1:11434/v1/chat/completions");
    EXPECT_EQ(rebuilt.state()["dailyLimit"].toInt(), 7);
  }

  // Once edited, the form keeps what the user typed through later changes of the status.
  settings.setModelID("typed-model");
  AiConfiguration changed = stored;
  changed.set_model_id("other");
  *ai.status_.mutable_configuration() = changed;
  // The same call filled the form further up. The difference is the edit just made, which stops
  // later statuses from being copied in.
  ai.publish();
  EXPECT_EQ(settings.state()["modelID"].toString(), "typed-model");
  // The next load follows the stored configuration again.
  settings.load();
  // An explicit load discards the edit, unlike a published status.
  EXPECT_EQ(settings.state()["modelID"].toString(), "other");
}

TEST_F(AiViewsTest, AKeyTypedForTheOwnServiceGoesWithASaveOfTheMakersService) {
  AiSettingsPresenter settings;
  settings.setController(&controller);
  // Segment 1 is the user's own service and 0 the maker's. The choice changes only the draft's
  // provider, and makerBlock is derived from that draft rather than from the stored configuration.
  settings.chooseService(1);
  EXPECT_FALSE(settings.state()["makerBlock"].toBool());
  settings.setKey("sk-typed");
  settings.chooseService(0);
  EXPECT_TRUE(settings.state()["makerBlock"].toBool()) << "the block follows the draft at once";
  EXPECT_TRUE(ai.configured.empty()) << "choosing a segment saves nothing";
  settings.save();
  ASSERT_EQ(ai.configured.size(), 1u);
  EXPECT_EQ(ai.configured[0].first.provider(), velk::v1::AI_PROVIDER_VELK);
  // The key is not tied to the provider that was selected while it was typed: whatever the field
  // holds goes with the next save, and the field then empties as usual.
  EXPECT_EQ(ai.configured[0].second, "sk-typed");
  EXPECT_EQ(settings.state()["key"].toString(), "");
}

TEST_F(AiViewsTest, TheServiceSegmentFollowsTheDraftsProvider) {
  // A provider that is unspecified selects no segment, written as -1. It must not fall back to 0,
  // because that would show the maker's block for a service nobody chose.
  struct Case {
    velk::v1::AiProvider provider;
    int segment;
    bool makerBlock;
  } cases[] = {
      {velk::v1::AI_PROVIDER_UNSPECIFIED, -1, false},
      {velk::v1::AI_PROVIDER_VELK, 0, true},
      {velk::v1::AI_PROVIDER_BYOS, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider);
    ai.status_.mutable_configuration()->set_enabled(true);
    ai.status_.mutable_configuration()->set_provider(c.provider);
    // A new presenter per row starts without edits, so nothing from the row before can keep the
    // form from following the status.
    AiSettingsPresenter settings;
    settings.setController(&controller);
    settings.load();
    EXPECT_EQ(settings.state()["segment"].toInt(), c.segment);
    EXPECT_EQ(settings.state()["makerBlock"].toBool(), c.makerBlock);
  }
}

TEST_F(AiViewsTest, TheDailyLimitStaysWithinItsRange) {
  AiSettingsPresenter settings;
  settings.setController(&controller);
  // Values outside 1 to 200 move to the nearest end instead of being refused: 0 and -3 become 1,
  // and 201 becomes 200. Both ends themselves are accepted.
  for (auto [asked, kept] : {std::pair{0, 1}, {1, 1}, {57, 57}, {200, 200}, {201, 200}, {-3, 1}}) {
    settings.setDailyLimit(asked);
    EXPECT_EQ(settings.state()["dailyLimit"].toInt(), kept) << asked;
  }
  settings.setDailyLimit(200);
  EXPECT_EQ(settings.state()["dailyLimitText"].toString().toStdString(),
            "每天最多分析 200 项新的可疑行为");
  ScopedLanguage english{UILanguage::kEnglish};
  // The language has changed with no change in the status, so the controller announces it to the
  // attached presenters before the sentence is read again. The number 200 is kept; only the
  // wording around it differs.
  controller.announce();
  EXPECT_EQ(settings.state()["dailyLimitText"].toString().toStdString(),
            "Analyze up to 200 new cases per day");
}

// One press runs two operations in sequence, and the test answers each: configureDone ends the
// save and prepareDone ends the preparation. The second starts only after the first succeeded, so
// the test request is prepared from settings that were really stored.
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
  EXPECT_EQ(ai.prepared[0].first, velk::v1::AI_PURPOSE_CONNECTION_TEST);
  // The finding is absent, not an empty text. The explanation view, by contrast, passes its
  // finding's id in this place.
  EXPECT_EQ(ai.prepared[0].second, std::nullopt);
  // A refused preparation opens nothing.
  ai.prepareDone(std::nullopt);
  EXPECT_FALSE(settings.preview()->open());

  // The earlier refusals leave nothing behind that would block a further attempt; the same
  // presenter now goes through both steps and opens its preview.
  settings.testConnection();
  ai.configureDone(true);
  ai.prepareDone(request("11111111-1111-4111-8111-111111111111"));
  ASSERT_TRUE(settings.preview()->open());
  EXPECT_EQ(settings.preview()->endpoint(), "http://127.0.0.1:9/v1/chat/completions");
}

TEST_F(AiViewsTest, TheVerifiedLabelNeedsTheTestedEndpointToBeTheStoredOne) {
  AiSettingsPresenter settings;
  settings.setController(&controller);
  // The label compares the last tested endpoint with the stored one. A missing configuration reads
  // as an empty endpoint, so a tested "" matches it in the second row. Having tested nothing never
  // verifies, even when nothing is stored.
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
    // Clearing the whole configuration gives the next row a status without one, so that a row with
    // no stored endpoint does not inherit the endpoint of the row before.
    ai.status_.clear_configuration();
    if (c.stored) ai.status_.mutable_configuration()->set_endpoint(*c.stored);
    ai.tested_ = c.tested;
    ai.publish();
    EXPECT_EQ(settings.state()["verified"].toBool(), c.verified)
        << c.stored.value_or("(none)") << " / " << c.tested.value_or("(none)");
  }
}

TEST_F(AiViewsTest, SettingsShowTheCoordinatorsStateAndCountTheRecords) {
  AiSettingsPresenter settings;
  settings.setController(&controller);
  EXPECT_FALSE(settings.state()["hasRecords"].toBool());
  ai.status_.add_audit_records()->set_request_id("r1");
  ai.status_.add_audit_records()->set_request_id("r2");
  // The fields are changed directly and reach the presenter with the one publish() below. The busy
  // flags are raised together, so the later expectation on "disabled" does not tell which of them
  // is responsible.
  ai.configuring_ = true;
  ai.running_ = true;
  ai.retiring_ = true;
  ai.retirementMessage_ = "outcome";
  ai.error_ = "failed";
  ai.publish();
  const QVariantMap state = settings.state();
  EXPECT_TRUE(state["hasRecords"].toBool());
  // The number comes from the audit records in the status, two here; their contents play no part
  // in it.
  EXPECT_EQ(state["recordCount"].toString(), "最近 24 小时共 2 条发送记录");
  EXPECT_TRUE(state["disabled"].toBool());
  EXPECT_TRUE(state["running"].toBool());
  EXPECT_TRUE(state["retiring"].toBool());
  EXPECT_EQ(state["retirementMessage"].toString(), "outcome");
  EXPECT_EQ(state["error"].toString(), "failed");
  EXPECT_TRUE(state["makerUnavailable"].toBool());
}

TEST_F(AiViewsTest, TheRetirementRunsOnConfirmationAndReloadsTheForm) {
  AiSettingsPresenter settings;
  settings.setController(&controller);
  settings.openRetirement();
  EXPECT_TRUE(settings.state()["retirementOpen"].toBool());
  settings.closeRetirement();
  EXPECT_EQ(ai.retirements, 0) << "closing the sheet runs nothing";
  // This marks the form as edited. A merely published status would now leave it alone, but a
  // finished retirement reloads it, since the configuration the user was editing may have been
  // removed by it.
  settings.setEndpoint("typed");
  settings.confirmRetirement();
  // Must stop the test on failure: the answer given below belongs to this retirement, and without
  // one there would be nothing to answer.
  ASSERT_EQ(ai.retirements, 1);
  *ai.status_.mutable_configuration() = ownService(false);
  ai.retireDone();
  EXPECT_EQ(settings.state()["endpoint"].toString(), "http://127.0.0.1:11434/v1/chat/completions");
}

// Every text of the views has its English row; the brand and protocol words stay as they are,
// and the host of the maker's service is the same in both languages.
TEST_F(AiViewsTest, EveryTextHasItsEnglishRow) {
  // None of these presenters gets a controller, so their texts and the provider list have to be
  // available without one.
  AiSettingsPresenter settings;
  AiExplanationPresenter explanation;
  AiLeadsPresenter leads;
  AiPreviewPresenter preview;
  AiHistoryPresenter history;
  // Flattens the texts of the views into one map so that two languages can be compared key by key.
  // The prefix is the position in the list below, and list entries get their index appended:
  // "0.consent0" is the first consent paragraph of the settings and "5.contribute" belongs to the
  // cards. Reordering the list breaks the fixed keys and the single expectations further down.
  auto all = [&] {
    std::vector<QVariantMap> maps = {settings.texts(), explanation.texts(), leads.texts(),
                                     preview.texts(),  history.texts(),     controller.cardTexts()};
    std::map<std::string, QString> flat;
    for (size_t i = 0; i < maps.size(); ++i) {
      for (auto it = maps[i].begin(); it != maps[i].end(); ++it) {
        const std::string key = std::to_string(i) + "." + it.key().toStdString();
        // Only strings and string lists are collected; a text held in a variant of another type
        // would escape the comparison.
        if (it.value().typeId() == QMetaType::QStringList) {
          const QStringList list = it.value().toStringList();
          for (int j = 0; j < list.size(); ++j) flat[key + std::to_string(j)] = list[j];
        } else if (it.value().typeId() == QMetaType::QString) {
          flat[key] = it.value().toString();
        }
      }
    }
    for (const QVariant& p : settings.providers()) {
      flat["provider." + p.toMap()["id"].toString().toStdString()] = p.toMap()["text"].toString();
    }
    return flat;
  };
  const auto zh = all();
  std::map<std::string, QString> en;
  {
    ScopedLanguage english{UILanguage::kEnglish};
    en = all();
  }
  // Brand and protocol words and the service's address stay as they are; the endpoint's label
  // has a Chinese row of its own beside the protocol word.
  const std::set<std::string> fixed = {"0.key", "0.makerOrigin", "provider.openai",
                                       "provider.deepseek"};
  // Checked before the loop because en[key] would insert an empty text for a missing key, which
  // then counts as different from the Chinese one.
  ASSERT_EQ(zh.size(), en.size());
  // A text that reads the same in both languages is taken as untranslated. A new word that is
  // meant to stay the same therefore has to be added to the fixed keys, which are in turn checked
  // for equality.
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

// --- Preview ---

TEST_F(AiViewsTest, ThePreviewSendsTheExactRequestOrWithdrawsItOnce) {
  AiPreviewPresenter preview;
  preview.setController(&controller);
  const AiPreparedRequest shown = request("22222222-2222-4222-8222-222222222222");
  preview.show(shown);
  // The one invalid byte becomes one replacement character. This is display text only and can't be
  // turned back into the original body.
  EXPECT_EQ(preview.bodyText(), QString::fromUtf8("{\"a\":\"\uFFFD\"}"))
      << "bad bytes show as replacement characters";
  preview.send();
  ASSERT_EQ(ai.sent.size(), 1u);
  EXPECT_EQ(ai.sent[0].body(), shown.body()) << "the bytes sent are the prepared ones";
  EXPECT_FALSE(preview.open());
  EXPECT_TRUE(ai.cancelled.empty()) << "a sent request is not cancelled by the closing";
  // Sending has already closed the preview and let go of the request, so a further close finds
  // nothing to withdraw.
  preview.close();
  EXPECT_TRUE(ai.cancelled.empty());

  // Cancel, or the opener dropping the request, withdraws it exactly once.
  preview.show(request("33333333-3333-4333-8333-333333333333"));
  preview.close();
  preview.close();
  preview.show(request("44444444-4444-4444-8444-444444444444"));
  // Showing a request over an unsent one withdraws the older first. At this point 3333 went with
  // the first close, the second close did nothing, and 4444 went with this call; 5555 is still
  // open and so not in the list.
  preview.show(request("55555555-5555-4555-8555-555555555555"));
  EXPECT_EQ(ai.cancelled, (std::vector<std::string>{"33333333-3333-4333-8333-333333333333",
                                                    "44444444-4444-4444-8444-444444444444"}));
  EXPECT_EQ(ai.sent.size(), 1u);
  // An empty body still shows and sends.
  AiPreparedRequest empty = request("66666666-6666-4666-8666-666666666666");
  empty.clear_body();
  // This replaces the 5555 request that was still open and so withdraws it too. That entry is gone
  // again when the list is cleared below, before the views that leave are tried.
  preview.show(empty);
  EXPECT_EQ(preview.bodyText(), "");
  preview.send();
  EXPECT_EQ(ai.sent.size(), 2u);

  // A view that goes while its preview still shows a request withdraws it; a sent one stays.
  ai.cancelled.clear();
  {
    // Leaving the block destroys the presenter, and the destruction does the withdrawing. The
    // controller must therefore outlive a preview attached to it.
    AiPreviewPresenter leaving;
    leaving.setController(&controller);
    leaving.show(request("88888888-8888-4888-8888-888888888888"));
  }
  {
    AiPreviewPresenter sent;
    sent.setController(&controller);
    sent.show(request("99999999-9999-4999-8999-999999999999"));
    sent.send();
  }
  EXPECT_EQ(ai.cancelled, std::vector<std::string>{"88888888-8888-4888-8888-888888888888"});
}

// --- Explanation and leads ---

TEST_F(AiViewsTest, TheExplanationListsOnlyItsFindingsAssessments) {
  const std::string finding = "7a1b2c3d-0000-4000-8000-000000000001";
  *ai.status_.add_assessments() = assessment("a1", velk::v1::AI_PURPOSE_EXPLANATION, finding);
  *ai.status_.add_assessments() = assessment("a2", velk::v1::AI_PURPOSE_LEADS, std::nullopt);
  *ai.status_.add_assessments() =
      assessment("a3", velk::v1::AI_PURPOSE_CONNECTION_TEST, std::string(""));
  *ai.status_.add_assessments() = assessment("a4", velk::v1::AI_PURPOSE_EXPLANATION, "other");
  *ai.status_.add_assessments() = assessment("a5", velk::v1::AI_PURPOSE_EXPLANATION, finding);
  // Reduces the cards to their ids, so the expectations check both the selection and the order,
  // which follows the order in the status.
  auto ids = [](const QVariantList& cards) {
    std::vector<std::string> out;
    for (const QVariant& card : cards) out.push_back(card.toMap()["id"].toString().toStdString());
    return out;
  };
  AiExplanationPresenter explanation;
  explanation.setController(&controller);
  explanation.setFindingID(QString::fromStdString(finding));
  EXPECT_EQ(ids(explanation.cards()), (std::vector<std::string>{"a1", "a5"}));
  EXPECT_FALSE(explanation.enabled()) << "no configuration: the hint, and still the cards";
  // An unset finding id counts as the empty text.
  explanation.setFindingID("");
  // The match is on the finding id alone, not on the purpose: a2 has no id, a3 has an empty one,
  // and both are listed although neither is an explanation.
  EXPECT_EQ(ids(explanation.cards()), (std::vector<std::string>{"a2", "a3"}));

  ai.status_.mutable_configuration()->set_enabled(true);
  ai.running_ = true;
  ai.error_ = "今天的 AI 分析额度已用完。";
  ai.publish();
  EXPECT_TRUE(explanation.enabled());
  EXPECT_TRUE(explanation.running());
  EXPECT_EQ(explanation.error(), "今天的 AI 分析额度已用完。");

  // The leads: only purpose leads, whatever their finding id.
  AiLeadsPresenter leads;
  leads.setController(&controller);
  // Here the filter is the purpose instead, so a3 drops out although it was listed beside a2
  // above.
  EXPECT_EQ(ids(leads.cards()), (std::vector<std::string>{"a2"}));
}

TEST_F(AiViewsTest, ExplainingPreparesForTheFindingAndOpensThePreviewOnlyWithARequest) {
  AiExplanationPresenter explanation;
  explanation.setController(&controller);
  explanation.setFindingID("f-1");
  explanation.explain();
  ASSERT_EQ(ai.prepared.size(), 1u);
  EXPECT_EQ(ai.prepared[0].first, velk::v1::AI_PURPOSE_EXPLANATION);
  EXPECT_EQ(ai.prepared[0].second, "f-1");
  // The absent value means that the preparation was refused. The preview stays closed, and the
  // next press can prepare again.
  ai.prepareDone(std::nullopt);
  EXPECT_FALSE(explanation.preview()->open());
  explanation.explain();
  ai.prepareDone(request("77777777-7777-4777-8777-777777777777"));
  EXPECT_TRUE(explanation.preview()->open());
  explanation.preview()->close();
  EXPECT_FALSE(explanation.preview()->open());
  EXPECT_EQ(ai.cancelled.size(), 1u);
  explanation.appear();
  // The single refresh comes from appear(); neither attaching the controller nor explaining asks
  // for one.
  EXPECT_EQ(ai.refreshes, 1);
}

// Asking again about a finding whose explanation the core still holds: no request is prepared,
// and the view says the stored explanation below is the answer instead of staying silent.
TEST_F(AiViewsTest, ExplainingAnAlreadyExplainedFindingPointsAtTheStoredAnswer) {
  ai.status_.mutable_configuration()->set_enabled(true);
  *ai.status_.add_assessments() = assessment("a1", velk::v1::AI_PURPOSE_EXPLANATION, "f-1");
  AiExplanationPresenter explanation;
  explanation.setController(&controller);
  explanation.setFindingID("f-1");
  EXPECT_EQ(explanation.storedNote(), "");
  explanation.explain();
  // A third kind of answer beside a request and a refusal: it names the assessment that already
  // holds the explanation. The presenter has to remember this id, because the note depends on that
  // assessment still being listed.
  ai.prepareDone(AiPreparation::stored("a1"));
  EXPECT_FALSE(explanation.preview()->open());
  EXPECT_EQ(explanation.storedNote(), "这项发现已有 AI 解释，见下方；没有发送新的请求。");
  ASSERT_EQ(explanation.cards().size(), 1);
  EXPECT_EQ(explanation.cards()[0].toMap()["id"].toString(), "a1");
  {
    ScopedLanguage english{UILanguage::kEnglish};
    // The wording is made when it is read, so the note changes language without another press or
    // another answer.
    EXPECT_EQ(explanation.storedNote(),
              "This finding already has an AI explanation, shown below. No new request was sent.");
  }
  // The next press starts clean; a prepared request opens the preview as ever.
  explanation.explain();
  // Checked before the answer arrives: the press itself clears the old note, so a stale statement
  // that nothing was sent can't stand beside a new request.
  EXPECT_EQ(explanation.storedNote(), "");
  ai.prepareDone(request("77777777-7777-4777-8777-777777777777"));
  EXPECT_TRUE(explanation.preview()->open());
  explanation.preview()->close();
  // The note goes when the stored answer is no longer listed (pruned, history cleared).
  explanation.explain();
  ai.prepareDone(AiPreparation::stored("a1"));
  EXPECT_NE(explanation.storedNote(), "");
  ai.status_.clear_assessments();
  ai.publish();
  // The note points at a card below it. With a1 gone from the status there is no card to point at,
  // so the note goes as well, without any press.
  EXPECT_EQ(explanation.storedNote(), "");
}

TEST_F(AiViewsTest, TheLeadsSectionShowsWhenEnabledOrHoldingLeads) {
  // The section is shown when AI is enabled or at least one lead exists. The row with AI
  // configured but off and a lead present shows why both are needed: leads already received stay
  // visible after switching off.
  struct Case {
    bool hasConfiguration;
    bool enabled;
    bool lead;
    bool shown;
  } cases[] = {
      {false, false, false, false}, {true, false, false, false}, {true, true, false, true},
      {true, false, true, true},    {false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.hasConfiguration << c.enabled << c.lead);
    ai.status_.Clear();
    if (c.hasConfiguration) ai.status_.mutable_configuration()->set_enabled(c.enabled);
    if (c.lead) *ai.status_.add_assessments() = assessment("l", velk::v1::AI_PURPOSE_LEADS, "x");
    AiLeadsPresenter leads;
    leads.setController(&controller);
    EXPECT_EQ(leads.shown(), c.shown);
    // The fake counts refreshes over all rows, so each row looks at the difference rather than the
    // total.
    const int before = ai.refreshes;
    leads.appear();
    EXPECT_EQ(ai.refreshes - before, c.shown ? 1 : 0) << "a hidden section starts no refresh";
  }
}

// --- Assessment cards ---

TEST_F(AiViewsTest, ACardShowsTheModelTheListsAndTheFeedbackMark) {
  AiAssessment a = assessment("c1", velk::v1::AI_PURPOSE_EXPLANATION, "f");
  // The card is built from the message passed in; this assessment is never added to the fake's
  // status.
  QVariantMap card = controller.card(a);
  // No actual model is set yet, so the requested one is shown. Below, the fallback turns out to
  // depend on whether the field is set and not on whether it is empty.
  EXPECT_EQ(card["model"].toString(), "asked-model");
  EXPECT_TRUE(card["benign"].toList().isEmpty());
  EXPECT_TRUE(card["concerns"].toList().isEmpty());
  EXPECT_TRUE(card["steps"].toList().isEmpty());
  EXPECT_FALSE(card["feedbackRecorded"].toBool());

  a.set_actual_model("");
  a.add_benign_explanations("same");
  a.add_benign_explanations("same");
  velk::v1::AiConcern* refs = a.add_concerns();
  refs->set_text("talks to a new host");
  refs->add_evidence_refs("E1");
  refs->add_evidence_refs("E2");
  a.add_concerns()->set_text("no references");
  a.add_verification_steps("check the signer");
  a.set_feedback("");
  card = controller.card(a);
  EXPECT_EQ(card["model"].toString(), "") << "a set actual model wins, even when empty";
  EXPECT_EQ(card["benign"].toList().size(), 2) << "equal texts are two rows";
  const QVariantList concerns = card["concerns"].toList();
  ASSERT_EQ(concerns.size(), 2);
  // The references of a concern are joined into one text with a comma and a space; a concern
  // without any gives the empty text instead of a missing row.
  EXPECT_EQ(concerns[0].toMap()["refs"].toString(), "E1, E2");
  EXPECT_EQ(concerns[1].toMap()["refs"].toString(), "");
  EXPECT_EQ(card["steps"].toList().size(), 1);
  EXPECT_TRUE(card["feedbackRecorded"].toBool()) << "feedback set to any value";

  // The third call repeats the first. Each is passed on in order, so neither an equal value nor a
  // mark already given suppresses a call.
  controller.sendFeedback("c1", "useful");
  controller.sendFeedback("c1", "false_positive");
  controller.sendFeedback("c1", "useful");
  EXPECT_EQ(ai.feedback.size(), 3u) << "feedback can be given again";
  EXPECT_EQ(ai.feedback[1], (std::pair<std::string, std::string>{"c1", "false_positive"}));
}

// The sample's Save opens the save dialog; the dialog's answer decides: a cancel writes nothing
// and says nothing, a new file is written at once, a file already there only after the user
// agreed to replace it; a failed write keeps the sheet with its error, a saved one says where.
TEST_F(AiViewsTest, TheSampleSheetSavesTheExactBytesWhereTheDialogChose) {
  // The process id keeps test processes running side by side out of each other's folder. The
  // folder is removed before use as well as at the end, because a failed ASSERT leaves the test
  // early and skips the final cleanup.
  const fs::path folder = fs::temp_directory_path() / ("velk-ai-views-" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  EXPECT_TRUE(controller.proposedFile("velk-ai-sample.json")
                  .toLocalFile()
                  .endsWith("/velk-ai-sample.json"));
  AiAssessment a = assessment("s1", velk::v1::AI_PURPOSE_LEADS, std::nullopt);
  // The save calls take a file URL, the form in which a file dialog gives its answer, so plain
  // paths are converted here.
  const auto url = [](const fs::path& path) {
    return QUrl::fromLocalFile(QString::fromStdString(path.string()));
  };
  // Reads in binary mode so that the comparison with the exported bytes is not disturbed by
  // line-ending conversion.
  const auto read = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream saved;
    saved << in.rdbuf();
    return saved.str();
  };

  // A refused export opens nothing.
  ai.sample.reset();
  controller.contributeSample("s1");
  // The sheet's state is kept by the controller under the assessment's id and merged into the card
  // when it is built. That is why the card is asked for again after each step: a map taken earlier
  // does not change.
  EXPECT_FALSE(controller.card(a)["sampleOpen"].toBool());

  // The byte 0xc3 opens a two-byte UTF-8 sequence that 0x28 can't finish, so the text is invalid.
  // The sheet shows a replacement character for it, while the file must receive the ten bytes
  // unchanged.
  const std::string bytes = std::string("{\"x\":\"\xc3\x28\"}", 10);
  ai.sample = bytes;
  controller.contributeSample("s1");
  QVariantMap card = controller.card(a);
  ASSERT_TRUE(card["sampleOpen"].toBool());
  EXPECT_TRUE(card["sampleText"].toString().contains(QChar(0xFFFD)));
  EXPECT_FALSE(card["choosingFile"].toBool());

  // Save opens the dialog; a cancel leaves the sheet as it was and writes nothing.
  controller.saveSample("s1");
  EXPECT_TRUE(controller.card(a)["choosingFile"].toBool());
  controller.cancelSampleSave("s1");
  card = controller.card(a);
  EXPECT_TRUE(card["sampleOpen"].toBool());
  EXPECT_FALSE(card["choosingFile"].toBool());
  EXPECT_FALSE(card["exportError"].toBool());
  EXPECT_TRUE(fs::is_empty(folder));
  // An answer nobody asked for (no dialog up) writes nothing.
  controller.saveSampleTo("s1", url(folder / "unasked.json"));
  // saveSampleTo acts only while a dialog asked for by saveSample is pending. The cancel above
  // ended that state, so this path is ignored.
  EXPECT_TRUE(fs::is_empty(folder));

  // A failing write keeps the sheet with its error.
  controller.saveSample("s1");
  // The parent folder "missing" does not exist, and opening the file does not create it, which
  // makes the write fail without depending on permissions.
  controller.saveSampleTo("s1", url(folder / "missing" / "velk-ai-sample.json"));
  card = controller.card(a);
  EXPECT_TRUE(card["sampleOpen"].toBool());
  EXPECT_TRUE(card["exportError"].toBool());

  // A file already there: asked first; declining keeps it untouched.
  const fs::path there = folder / "velk-ai-sample.json";
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // controller looks for an existing file.
  std::ofstream(there) << "keep me";
  controller.saveSample("s1");
  EXPECT_FALSE(controller.card(a)["exportError"].toBool()) << "a new attempt starts clean";
  controller.saveSampleTo("s1", url(there));
  card = controller.card(a);
  // Choosing an existing file ends the dialog stage and starts a question stage; nothing is
  // written yet. The chosen path has to be remembered until replaceSample or cancelSampleSave
  // settles it.
  EXPECT_EQ(card["replaceText"].toString(),
            QString::fromUtf8("“velk-ai-sample.json”已存在。要替换它吗？"));
  EXPECT_FALSE(card["choosingFile"].toBool());
  // The same cancel serves the dialog and the replace question. Either way the sheet stays open,
  // so the user can try another place.
  controller.cancelSampleSave("s1");
  EXPECT_EQ(read(there), "keep me");
  EXPECT_EQ(controller.card(a)["replaceText"].toString(), "");
  EXPECT_TRUE(controller.card(a)["sampleOpen"].toBool());

  // Agreeing replaces it with the exact bytes; the sheet closes and the card says where.
  controller.saveSample("s1");
  controller.saveSampleTo("s1", url(there));
  // Takes no path: it writes to the file chosen in the step before. The old content has to go
  // completely, which the comparison of the whole file below checks.
  controller.replaceSample("s1");
  card = controller.card(a);
  EXPECT_FALSE(card["sampleOpen"].toBool());
  EXPECT_EQ(read(there), bytes);
  EXPECT_EQ(card["savedText"].toString(), QString::fromStdString("已保存到 " + there.string()));

  // A new file is written at once.
  controller.contributeSample("s1");
  EXPECT_EQ(controller.card(a)["savedText"].toString(), "") << "a new sheet starts clean";
  EXPECT_FALSE(controller.card(a)["exportError"].toBool());
  controller.saveSample("s1");
  controller.saveSampleTo("s1", url(folder / "other.json"));
  // No question comes up for a path that does not exist, so the write and the closing of the sheet
  // happen within the one call.
  EXPECT_EQ(read(folder / "other.json"), bytes);
  EXPECT_FALSE(controller.card(a)["sampleOpen"].toBool());

  // Cancel closes.
  controller.contributeSample("s1");
  controller.closeSample("s1");
  EXPECT_FALSE(controller.card(a)["sampleOpen"].toBool());
  fs::remove_all(folder);
}

// --- Send history ---

TEST(AiSendTime, IsWrittenInUtcWithoutFractions) {
  // Milliseconds are rounded down to whole seconds, so 999 of them change nothing. For -1 this
  // gives the last second of 1969; plain integer division would round towards zero and give
  // 1970-01-01 00:00:00. The last row is the leap day of a year divisible by 400.
  struct Case {
    int64_t ms;
    const char* text;
  } cases[] = {
      {0, "1970-01-01 00:00:00 +0000"},
      {1797364608000, "2026-12-15 19:56:48 +0000"},
      {1797364608999, "2026-12-15 19:56:48 +0000"},
      {-1, "1969-12-31 23:59:59 +0000"},
      {951782400000, "2000-02-29 00:00:00 +0000"},
  };
  for (const Case& c : cases) EXPECT_EQ(aiSendTimeText(c.ms), c.text) << c.ms;
}

TEST(AiHistoryExport, HoldsOnlyTheRecordsInTheJsonMapping) {
  velk::v1::AiStatus status;
  EXPECT_EQ(aiHistoryExport(status), "{}");
  status.mutable_configuration()->set_enabled(true);
  *status.add_assessments() = assessment("a", velk::v1::AI_PURPOSE_LEADS, std::nullopt);
  EXPECT_EQ(aiHistoryExport(status), "{}") << "nothing but the records is exported";

  velk::v1::AiAuditRecord* full = status.add_audit_records();
  full->set_request_id("r1");
  // The length is given because the second byte is zero and would otherwise end the string. The
  // bytes ff 00 appear as "/wA=" in Base64, which is how protobuf's JSON mapping writes a bytes
  // field.
  full->set_body(std::string("\xff\x00", 2));
  full->set_recipient("http://127.0.0.1:9/v1/chat/completions");
  full->set_sent_at_unix_ms(1797364608000);
  full->set_status("sent");
  // Setting the empty code makes the field present, so it is exported as "errorCode":"". The
  // second record leaves it unset, and there the key is missing altogether.
  full->set_error_code("");
  velk::v1::AiAuditRecord* bare = status.add_audit_records();
  bare->set_request_id("r2");
  // Compares the exact text, so field order and the absence of spaces count. The send time is in
  // quotes because the JSON mapping writes 64-bit integers as strings.
  EXPECT_EQ(aiHistoryExport(status),
            R"({"auditRecords":[{"requestId":"r1","body":"/wA=",)"
            R"("recipient":"http://127.0.0.1:9/v1/chat/completions",)"
            R"("sentAtUnixMs":"1797364608000","status":"sent","errorCode":""},)"
            R"({"requestId":"r2"}]})");
}

TEST_F(AiViewsTest, TheHistoryListsExportsAndClears) {
  velk::v1::AiAuditRecord* record = ai.status_.add_audit_records();
  record->set_request_id("r1");
  record->set_recipient("http://127.0.0.1:9/v1/chat/completions");
  record->set_sent_at_unix_ms(1797364608000);
  record->set_status("failed");
  record->set_error_code("ai.budget_exhausted");
  record->set_body("{}");
  AiHistoryPresenter history;
  history.setController(&controller);
  ASSERT_EQ(history.records().size(), 1);
  const QVariantMap row = history.records()[0].toMap();
  // The row joins the UTC send time and the status with a middle dot; the status word is shown as
  // recorded.
  EXPECT_EQ(row["line"].toString(), QString::fromUtf8("2026-12-15 19:56:48 +0000 \u00b7 failed"));
  EXPECT_EQ(row["recipient"].toString(), "http://127.0.0.1:9/v1/chat/completions");
  EXPECT_EQ(row["body"].toString(), "{}");
  // Iterating over the map yields its values, so the code is looked for in whatever the row
  // offers, including keys added later.
  for (const QVariant& value : row) {
    EXPECT_FALSE(value.toString().contains("ai.budget_exhausted")) << "the error code is not shown";
  }

  const fs::path folder =
      fs::temp_directory_path() / ("velk-ai-history-" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  const auto url = [](const fs::path& path) {
    return QUrl::fromLocalFile(QString::fromStdString(path.string()));
  };
  const auto read = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream saved;
    saved << in.rdbuf();
    return saved.str();
  };
  // Export opens the dialog; a failed write says so.
  EXPECT_FALSE(history.choosingFile());
  history.exportRecords();
  EXPECT_TRUE(history.choosingFile());
  history.saveTo(url(folder / "none" / "velk-ai-history.json"));
  // A failed write also ends the dialog stage, so another attempt has to begin with
  // exportRecords() again.
  EXPECT_FALSE(history.choosingFile());
  EXPECT_EQ(history.exportError(), "无法保存文件，请重试。");
  {
    // Read after a change of language, the message is in the new one.
    ScopedLanguage english(UILanguage::kEnglish);
    // What is kept is the fact of the failure, not a finished sentence; the sentence is made in
    // the language current at the moment of reading.
    EXPECT_EQ(history.exportError(), "Unable to save the file. Please try again.");
  }
  // The next export clears the message first; a cancelled dialog then writes and says nothing.
  history.exportRecords();
  EXPECT_EQ(history.exportError(), "");
  history.cancelSave();
  EXPECT_FALSE(history.choosingFile());
  EXPECT_EQ(history.exportError(), "");
  EXPECT_EQ(history.savedText(), "");
  EXPECT_TRUE(fs::is_empty(folder));
  // A file already there is replaced only once the user agrees.
  const fs::path chosen = folder / "velk-ai-history.json";
  std::ofstream(chosen) << "keep me";
  history.exportRecords();
  history.saveTo(url(chosen));
  EXPECT_EQ(history.replaceText(), QString::fromUtf8("“velk-ai-history.json”已存在。要替换它吗？"));
  // Declining the replacement drops both the question and the chosen path, so the next attempt
  // goes through the dialog from the start.
  history.cancelSave();
  EXPECT_EQ(read(chosen), "keep me");
  EXPECT_EQ(history.replaceText(), "");
  history.exportRecords();
  history.saveTo(url(chosen));
  history.replace();
  // The file is compared with the export of the fake's current status, so it holds the full
  // records, including the error code that the list leaves out.
  EXPECT_EQ(read(chosen), *aiHistoryExport(ai.status_));
  EXPECT_EQ(history.exportError(), "");
  EXPECT_EQ(history.savedText(), QString::fromStdString("已保存到 " + chosen.string()));
  {
    ScopedLanguage english(UILanguage::kEnglish);
    EXPECT_EQ(history.savedText(), QString::fromStdString("Saved to " + chosen.string()));
  }
  // A new file is written at once, and said in English too.
  {
    ScopedLanguage english(UILanguage::kEnglish);
    history.exportRecords();
    history.saveTo(url(folder / "second.json"));
    EXPECT_EQ(read(folder / "second.json"), *aiHistoryExport(ai.status_));
    EXPECT_EQ(history.savedText(),
              QString::fromStdString("Saved to " + (folder / "second.json").string()));
  }
  fs::remove_all(folder);

  // Clearing only asks the coordinator. The list shrinks once a status without records is
  // published, which the test does itself after checking the request.
  history.clearRecords();
  EXPECT_EQ(ai.clears, 1);
  ai.status_.clear_audit_records();
  ai.publish();
  EXPECT_TRUE(history.records().isEmpty());
}

}  // namespace
}  // namespace velk::app::screens
