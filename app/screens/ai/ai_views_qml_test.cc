// The AI views offscreen: every view and sheet loads in both languages and both appearances
// without a QML warning, its goldens match, and the buttons reach the coordinator.

#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/ai/ai_default_service_client.h"
#include "app/ai/ai_history_export.h"
#include "app/ai/ai_views_side.h"
#include "app/model/test_language.h"
#include "app/screens/ai/ai_views_presenters.h"
#include "app/screens/ai/ai_views_settings_presenter.h"
#include "app/screens/testing/fake_ai_views_backend.h"
#include "app/screens/testing/quick_items.h"
#include "app/ui/qml_harness.h"
#include "app/ui/theme.h"
#include "platform/exec/manual_executor.h"

Q_IMPORT_QML_PLUGIN(Velk_ScreensPlugin)

namespace velk::app::screens {
namespace {

namespace harness = ui::testing;
using testing::FakeAi;
using testing::findObject;
using testing::turnUntil;

// 2026-12-15 19:56:48 UTC.
constexpr int64_t kSentAt = 1797364608000;

AiAssessment fullAssessment(const std::string& id, AiPurpose purpose, const std::string& finding) {
  AiAssessment a;
  a.id = id;
  a.purpose = purpose;
  a.findingID = finding;
  a.requestedModel = "qwen3:14b";
  a.benignExplanations = {"The program updates itself from its vendor's servers."};
  a.concerns = {{"It is unsigned and reached a host it never used before.", {"E1", "E2"}}};
  a.verificationSteps = {"Check where the program was installed from."};
  a.feedback = "useful";
  return a;
}

AiPreparedRequest preparedRequest() {
  AiPreparedRequest r;
  r.requestID = "9b2f4c1e-6a7d-4e8f-9a0b-1c2d3e4f5a6b";
  r.endpoint = "http://127.0.0.1:11434/v1/chat/completions";
  r.body = R"({"messages":[{"content":"case","role":"user"}],"model":"qwen3:14b"})";
  return r;
}

// AI on with the user's own service, an explanation, a lead and two send records.
void fillAi(FakeAi& ai) {
  AiConfiguration& c = ai.status_.configuration;
  c.enabled = true;
  c.provider = AiProvider::ownService;
  c.endpoint = "http://127.0.0.1:11434/v1/chat/completions";
  c.modelID = "qwen3:14b";
  c.dailyCaseLimit = 20;
  c.alwaysMask = {"acme-corp"};
  c.dailyLeadsEnabled = true;
  ai.tested_ = c.endpoint;
  ai.status_.assessments.push_back(fullAssessment("a1", AiPurpose::explanation, "finding-1"));
  ai.status_.assessments.push_back(fullAssessment("a2", AiPurpose::leads, ""));
  for (const char* status : {"succeeded", "cancelled"}) {
    AiAuditRecord record;
    record.requestID = std::string("r-") + status;
    record.recipient = "http://127.0.0.1:11434/v1/chat/completions";
    record.sentAtUnixMs = kSentAt;
    record.status = status;
    record.body = preparedRequest().body;
    ai.status_.auditRecords.push_back(record);
  }
}

struct ViewCase {
  const char* name;
  const char* qml;
  QSize size;
  // Opens a sheet of the view, or nothing.
  std::function<void(QQuickItem*, FakeAi&)> open;
};

QObject* presenterOf(QQuickItem* view) { return view->property("screenModel").value<QObject*>(); }

const ViewCase kViews[] = {
    {"ai-settings", "AiSettingsView { width: 640 }", {660, 960}, {}},
    {"ai-explanation",
     "AiExplanationView { width: 560; findingID: \"finding-1\" }",
     {580, 560},
     {}},
    {"ai-leads", "AiLeadsView { width: 560 }", {580, 540}, {}},
    {"ai-consent",
     "AiSettingsView { width: 640 }",
     {700, 860},
     [](QQuickItem* view, FakeAi&) {
       QMetaObject::invokeMethod(presenterOf(view), "setAiEnabled", Q_ARG(bool, true));
     }},
    {"ai-preview",
     "AiExplanationView { width: 560; findingID: \"finding-1\" }",
     {700, 600},
     [](QQuickItem* view, FakeAi& ai) {
       QMetaObject::invokeMethod(presenterOf(view), "explain");
       ai.prepareDone(preparedRequest());
     }},
    {"ai-history",
     "AiSettingsView { width: 640 }",
     {760, 640},
     [](QQuickItem* view, FakeAi&) {
       QMetaObject::invokeMethod(presenterOf(view), "openHistory");
     }},
    {"ai-retirement",
     "AiSettingsView { width: 640 }",
     {600, 640},
     [](QQuickItem* view, FakeAi&) {
       QMetaObject::invokeMethod(presenterOf(view), "openRetirement");
     }},
    {"ai-sample",
     "AiLeadsView { width: 560 }",
     {700, 600},
     [](QQuickItem*, FakeAi& ai) { ai.sample = R"({"case":"redacted","alias":"user-1"})"; }},
};

class AiViewsQml : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { harness::ensureGuiApplication(); }

  harness::Shown showView(QQmlEngine& engine, const ViewCase& view) {
    harness::Shown shown = harness::show(
        engine,
        QStringLiteral("import QtQuick\nimport Velk.Ui\nimport Velk.Screens\n%1\n").arg(view.qml),
        {{"controller", QVariant::fromValue(&controller_)}}, view.size);
    if (shown.window) shown.window->setColor(harness::theme(engine)->windowBackground());
    QCoreApplication::processEvents();
    if (shown.item && view.open) {
      view.open(shown.item, ai_);
      if (std::string(view.name) == "ai-sample") controller_.contributeSample("a2");
      QCoreApplication::processEvents();
    }
    return shown;
  }

  // Shows every view in each language and appearance, each in a fresh engine, and hands it
  // to `check` with its golden's name; loading must succeed and Qt must report nothing.
  void forEachLook(const std::function<void(const QString& name, QQuickWindow&)>& check) {
    struct Look {
      UILanguage language;
      bool dark;
      const char* suffix;
    };
    for (const Look look : {Look{UILanguage::kSimplifiedChinese, false, "zh-light"},
                            Look{UILanguage::kSimplifiedChinese, true, "zh-dark"},
                            Look{UILanguage::kEnglish, false, "en-light"},
                            Look{UILanguage::kEnglish, true, "en-dark"}}) {
      ScopedLanguage scoped(look.language);
      for (const ViewCase& view : kViews) {
        const QString name = QString::fromLatin1(view.name) + '-' + look.suffix;
        SCOPED_TRACE(name.toStdString());
        harness::WarningCatcher warnings;
        auto engine = harness::makeEngine();
        harness::theme(*engine)->setDark(look.dark);
        harness::Shown shown = showView(*engine, view);
        ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
        check(name, *shown.window);
        EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
        controller_.closeSample("a2");
      }
    }
  }

  FakeAi ai_;
  AiViewsController controller_{ai_};
};

// AI off, nothing stored: every view and sheet still loads and draws.
TEST_F(AiViewsQml, EveryViewLoadsEmptyWithoutWarnings) {
  forEachLook(
      [](const QString&, QQuickWindow& window) { EXPECT_FALSE(harness::grab(window).isNull()); });
}

// AI on with stored assessments, records and an error: every view matches its golden.
TEST_F(AiViewsQml, GoldenViews) {
  fillAi(ai_);
  ai_.error_ = "今天的 AI 分析额度已用完。";
  forEachLook([](const QString& name, QQuickWindow& window) {
    const QString mismatch = harness::compareWithGolden(
        harness::grab(window), name, QStringLiteral(VELK_SCREENS_SOURCE_DIR "/golden"));
    EXPECT_TRUE(mismatch.isEmpty()) << mismatch.toStdString();
  });
}

QQuickItem* findShown(QQuickItem* root, const QString& name) {
  if (!root || !root->isVisible()) return nullptr;
  if (root->objectName() == name) return root;
  for (QQuickItem* child : root->childItems()) {
    if (QQuickItem* found = findShown(child, name)) return found;
  }
  return nullptr;
}

// The sheets' keys and buttons: Return sends or enables but never retires, Escape and Cancel
// close without acting, and a sheet closed from outside withdraws its request once.
TEST_F(AiViewsQml, SheetKeysAndButtonsActAsTheirLabelsSay) {
  fillAi(ai_);
  auto engine = harness::makeEngine();
  harness::WarningCatcher warnings;
  const ViewCase settingsCase{"keys", "AiSettingsView { width: 640 }", {760, 900}, {}};
  harness::Shown shown = showView(*engine, settingsCase);
  ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
  QQuickWindow& window = *shown.window;
  window.requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  QObject* settings = presenterOf(shown.item);
  QQuickItem* content = window.contentItem();
  auto key = [&](Qt::Key k) {
    QTest::keyClick(&window, k);
    QCoreApplication::processEvents();
  };
  auto press = [&](const char* name) {
    QQuickItem* button = findShown(content, QString::fromLatin1(name));
    ASSERT_NE(button, nullptr) << name;
    QMetaObject::invokeMethod(button, "clicked");
    QCoreApplication::processEvents();
  };

  struct Case {
    const char* open;   // the presenter's operation that opens the sheet
    const char* shown;  // an item of the open sheet
    std::function<void()> act;
    int configures;  // configure calls the action made
    int retirements;
  } cases[] = {
      {"openRetirement", "retireConfirm", [&] { key(Qt::Key_Return); }, 0, 0},
      {"openRetirement", "retireConfirm", [&] { key(Qt::Key_Escape); }, 0, 0},
      {"openRetirement", "retireConfirm", [&] { press("retireCancel"); }, 0, 0},
      {"openRetirement", "retireConfirm", [&] { press("retireConfirm"); }, 0, 1},
      {"openHistory", "historyClose", [&] { press("historyClose"); }, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.open);
    const size_t configures = ai_.configured.size();
    const int retirements = ai_.retirements;
    QMetaObject::invokeMethod(settings, c.open);
    QCoreApplication::processEvents();
    ASSERT_NE(findShown(content, QString::fromLatin1(c.shown)), nullptr);
    c.act();
    EXPECT_EQ(ai_.configured.size() - configures, size_t(c.configures));
    EXPECT_EQ(ai_.retirements - retirements, c.retirements);
    // Return leaves the retirement sheet up; everything else closes its sheet.
    if (ai_.retirements == retirements && findShown(content, QString::fromLatin1(c.shown))) {
      key(Qt::Key_Escape);
    }
    EXPECT_EQ(findShown(content, QString::fromLatin1(c.shown)), nullptr);
  }

  // Consent: Escape and Cancel enable nothing; Return enables once.
  ai_.status_.configuration.enabled = false;
  ai_.publish();
  for (const bool viaKey : {true, false}) {
    QMetaObject::invokeMethod(settings, "setAiEnabled", Q_ARG(bool, true));
    QCoreApplication::processEvents();
    ASSERT_NE(findShown(content, "consentEnable"), nullptr);
    if (viaKey) {
      key(Qt::Key_Escape);
    } else {
      press("consentCancel");
    }
    EXPECT_EQ(findShown(content, "consentEnable"), nullptr);
  }
  EXPECT_TRUE(ai_.configured.empty());
  QMetaObject::invokeMethod(settings, "setAiEnabled", Q_ARG(bool, true));
  QCoreApplication::processEvents();
  key(Qt::Key_Return);
  ASSERT_EQ(ai_.configured.size(), 1u);
  EXPECT_TRUE(ai_.configured[0].first.enabled);
  EXPECT_EQ(findShown(content, "consentEnable"), nullptr);

  // The preview: Escape withdraws the request once; Return sends it and withdraws nothing.
  auto* preview = settings->property("preview").value<AiPreviewPresenter*>();
  ASSERT_NE(preview, nullptr);
  preview->show(preparedRequest());
  QCoreApplication::processEvents();
  ASSERT_NE(findShown(content, "previewSend"), nullptr);
  key(Qt::Key_Escape);
  EXPECT_EQ(ai_.cancelled, std::vector<std::string>{preparedRequest().requestID});
  EXPECT_FALSE(preview->open());
  preview->show(preparedRequest());
  QCoreApplication::processEvents();
  key(Qt::Key_Return);
  ASSERT_EQ(ai_.sent.size(), 1u);
  EXPECT_EQ(ai_.sent[0].body, preparedRequest().body);
  EXPECT_EQ(ai_.cancelled.size(), 1u);
  EXPECT_EQ(findShown(content, "previewSend"), nullptr);
  EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
}

// The send history's export through the window: Export opens the desktop's save dialog (Qt
// Quick's own offscreen) without a warning; closing it writes nothing; the file it confirms
// receives the records, and a file already there is replaced only after the question.
TEST_F(AiViewsQml, TheHistoryExportGoesThroughTheSaveDialog) {
  fillAi(ai_);
  auto engine = harness::makeEngine();
  harness::WarningCatcher warnings;
  const ViewCase settingsCase{"export", "AiSettingsView { width: 640 }", {900, 900}, {}};
  harness::Shown shown = showView(*engine, settingsCase);
  ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
  QQuickWindow& window = *shown.window;
  QObject* settings = presenterOf(shown.item);
  auto* history = settings->property("history").value<AiHistoryPresenter*>();
  ASSERT_NE(history, nullptr);
  QMetaObject::invokeMethod(settings, "openHistory");
  QCoreApplication::processEvents();
  QQuickItem* exportButton = findShown(window.contentItem(), "historyExport");
  ASSERT_NE(exportButton, nullptr);

  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("velk-ai-export-" + std::to_string(getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::filesystem::path target = folder / "velk-ai-history.json";

  QMetaObject::invokeMethod(exportButton, "clicked");
  QCoreApplication::processEvents();
  QObject* dialog = findObject(window.contentItem(), "saveFileDialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->property("visible").toBool()) << "the save dialog did not open";
  EXPECT_TRUE(history->choosingFile());
  // Closing the dialog writes nothing and says nothing.
  QMetaObject::invokeMethod(dialog, "reject");
  QCoreApplication::processEvents();
  EXPECT_FALSE(history->choosingFile());
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  EXPECT_EQ(history->savedText(), "");

  // The file the dialog confirms receives the records.
  const auto chooseTarget = [&] {
    QMetaObject::invokeMethod(exportButton, "clicked");
    QCoreApplication::processEvents();
    ASSERT_TRUE(dialog->property("visible").toBool());
    // The user goes to the folder in the open dialog and confirms the proposed name there.
    dialog->setProperty("currentFolder",
                        QUrl::fromLocalFile(QString::fromStdString(folder.string())));
    QCoreApplication::processEvents();
    QObject* name = findObject(window.contentItem(), "fileNameTextField");
    ASSERT_NE(name, nullptr);
    name->setProperty("text", QStringLiteral("velk-ai-history.json"));
    QMetaObject::invokeMethod(name, "editingFinished");
    QCoreApplication::processEvents();
    QMetaObject::invokeMethod(dialog, "accept");
    QCoreApplication::processEvents();
  };
  chooseTarget();
  ASSERT_TRUE(std::filesystem::exists(target));
  EXPECT_NE(findShown(window.contentItem(), "historySaved"), nullptr);

  // Again onto the same file: the question comes first, and Cancel keeps the file.
  std::ofstream(target) << "keep me";
  chooseTarget();
  ASSERT_NE(findShown(window.contentItem(), "replaceConfirm"), nullptr);
  QQuickItem* cancel = findShown(window.contentItem(), "replaceCancel");
  ASSERT_NE(cancel, nullptr);
  QMetaObject::invokeMethod(cancel, "clicked");
  QCoreApplication::processEvents();
  EXPECT_EQ(findShown(window.contentItem(), "replaceConfirm"), nullptr);
  {
    std::ifstream in(target);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "keep me");
  }
  chooseTarget();
  QQuickItem* replace = findShown(window.contentItem(), "replaceConfirm");
  ASSERT_NE(replace, nullptr);
  QMetaObject::invokeMethod(replace, "clicked");
  QCoreApplication::processEvents();
  {
    std::ifstream in(target);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, *ai::aiHistoryExport(ai_.status_.auditRecords));
  }
  std::filesystem::remove_all(folder);
  EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
}

// The sample sheet's Save opens the same dialog without a warning; closing it leaves the sheet
// open and writes nothing.
TEST_F(AiViewsQml, TheSampleSaveOpensTheSaveDialog) {
  fillAi(ai_);
  ai_.sample = R"({"case":"redacted"})";
  auto engine = harness::makeEngine();
  harness::WarningCatcher warnings;
  const ViewCase leadsCase{"sample", "AiLeadsView { width: 560 }", {900, 800}, {}};
  harness::Shown shown = showView(*engine, leadsCase);
  ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
  QQuickWindow& window = *shown.window;
  controller_.contributeSample("a2");
  QCoreApplication::processEvents();
  QQuickItem* save = findShown(window.contentItem(), "saveSample");
  ASSERT_NE(save, nullptr);
  QMetaObject::invokeMethod(save, "clicked");
  // The card keeps its delegate; its dialog opens once the events of the change ran.
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
  QObject* dialog = findObject(window.contentItem(), "saveFileDialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->property("visible").toBool()) << "the save dialog did not open";
  QMetaObject::invokeMethod(dialog, "reject");
  QCoreApplication::processEvents();
  EXPECT_TRUE(controller_.sampleSheet("a2").sample.has_value()) << "the sheet closed";
  EXPECT_FALSE(controller_.sampleSheet("a2").choosingFile);
  EXPECT_FALSE(controller_.sampleSheet("a2").exportError);
  controller_.closeSample("a2");
  QCoreApplication::processEvents();
  EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
}

// A card stays drawn while its assessment stays listed (a change of anything else keeps its
// delegate) and goes without a warning once the assessment is gone.
TEST_F(AiViewsQml, CardsStayWhileListedAndGoQuietly) {
  fillAi(ai_);
  auto engine = harness::makeEngine();
  harness::WarningCatcher warnings;
  const ViewCase leadsCase{"rows", "AiLeadsView { width: 560 }", {580, 540}, {}};
  harness::Shown shown = showView(*engine, leadsCase);
  ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
  QQuickItem* content = shown.window->contentItem();
  const auto settle = [] {
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QCoreApplication::processEvents();
    }
  };
  QQuickItem* card = findShown(content, "assessmentModel");
  ASSERT_NE(card, nullptr);
  ai_.running_ = true;
  ai_.error_ = "今天的 AI 分析额度已用完。";
  ai_.publish();
  settle();
  EXPECT_EQ(findShown(content, "assessmentModel"), card) << "the card was drawn anew";
  ai_.status_.assessments.clear();
  ai_.publish();
  settle();
  EXPECT_EQ(findShown(content, "assessmentModel"), nullptr);
  EXPECT_NE(findShown(content, "leadsEmpty"), nullptr);
  EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
}

// Every visible text of an item tree (labels, buttons, fields, placeholders, the picker's
// shown entry), with the item's object name or class for the message.
void visibleTexts(QQuickItem* item, std::vector<std::pair<QString, QString>>& out) {
  if (!item || !item->isVisible() || item->opacity() <= 0) return;
  const QVariant text = item->property("text");
  if (text.isValid() && text.canConvert<QString>() && !text.toString().isEmpty()) {
    const QString who =
        item->objectName().isEmpty() ? item->metaObject()->className() : item->objectName();
    out.push_back({who, text.toString()});
  }
  for (QQuickItem* child : item->childItems()) visibleTexts(child, out);
}

bool hasChinese(const QString& text) {
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if ((u >= 0x3000 && u <= 0x9FFF) || (u >= 0xFF00 && u <= 0xFFEF)) return true;
  }
  return false;
}

// A core that keeps the AI configuration it is sent and answers every AI call with its status.
class ConfigurationKeepingCore final : public AiCoreClient {
 public:
  void aiCommand(const velk::v1::AiCommand& request, platform::Executor& resumeOn,
                 AiCompletion completion) override {
    ++answers;
    if (request.has_configure()) *status.mutable_configuration() = request.configure();
    answer(resumeOn, std::move(completion));
  }
  void aiPrepare(const velk::v1::AiPrepareRequest&, platform::Executor& resumeOn,
                 AiCompletion completion) override {
    ++answers;
    answer(resumeOn, std::move(completion));
  }
  void aiIngestResponse(const velk::v1::AiIngestResponse&, platform::Executor& resumeOn,
                        AiCompletion completion) override {
    ++answers;
    answer(resumeOn, std::move(completion));
  }

  velk::v1::AiStatus status;
  int answers = 0;

 private:
  void answer(platform::Executor& resumeOn, AiCompletion completion) {
    velk::v1::AiReply reply;
    *reply.mutable_status() = status;
    resumeOn.post([completion = std::move(completion), reply] { completion(reply); });
  }
};

// The AI settings over the application's coordinator, shown in Chinese with the lines of a
// save whose key the secret store refused; the language changes: every visible text is
// English at once, those lines included, and the core is asked nothing.
TEST(AiViewsLanguage, ALanguageChangeRedrawsEveryVisibleTextAtOnce) {
  harness::ensureGuiApplication();
  ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
  platform::FakeClock clock{kSentAt};
  platform::ManualExecutor main{clock};
  ConfigurationKeepingCore core;
  velk::v1::AiConfiguration* own = core.status.mutable_configuration();
  own->set_enabled(true);
  own->set_provider(velk::v1::AI_PROVIDER_BYOS);
  own->set_endpoint("http://127.0.0.1:11434/v1/chat/completions");
  own->set_model_id("qwen3:14b");
  own->set_daily_case_limit(20);
  ai::AiCoordinator coordinator{
      &core, main,
      [](const std::string&, const std::string&) -> std::optional<ai::AiKeyStoreFailure> {
        ai::AiKeyStoreFailure failure;
        failure.kind = ai::AiKeyStoreFailure::Kind::noService;
        return failure;
      },
      [](const std::string&) -> ai::AiKeyLoadResult { return std::optional<std::string>(); }};
  coordinator.refresh();
  main.run_until_idle();
  ai::AiViewsSide views{coordinator};
  AiViewsController controller{views};

  harness::WarningCatcher warnings;
  auto engine = harness::makeEngine();
  harness::Shown shown =
      harness::show(*engine,
                    QStringLiteral("import QtQuick\nimport Velk.Ui\nimport Velk.Screens\n"
                                   "AiSettingsView { width: 640 }\n"),
                    {{"controller", QVariant::fromValue(&controller)}}, QSize(660, 1100));
  ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
  // The refresh the section asks for as it comes on screen is answered before the change, and
  // so is a save of a key the secret store refuses.
  QCoreApplication::processEvents();
  main.run_until_idle();
  QCoreApplication::processEvents();
  auto* settings = qobject_cast<AiSettingsPresenter*>(presenterOf(shown.item));
  ASSERT_NE(settings, nullptr);
  settings->setKey("sk-test");
  settings->save();
  main.run_until_idle();
  QCoreApplication::processEvents();
  ASSERT_EQ(coordinator.error(),
            "API Key 未能保存：桌面上没有运行密钥存储服务（Secret Service）。");
  std::vector<std::pair<QString, QString>> before;
  visibleTexts(shown.item, before);
  const auto shows = [](const std::vector<std::pair<QString, QString>>& texts,
                        const std::string& wanted) {
    return std::any_of(texts.begin(), texts.end(), [&](const auto& shownText) {
      return shownText.second == QString::fromStdString(wanted);
    });
  };
  EXPECT_TRUE(shows(before, "API Key 未能保存：桌面上没有运行密钥存储服务（Secret Service）。"));
  EXPECT_TRUE(shows(before, "接口地址（Endpoint）"));

  const int answers = core.answers;
  setCurrentLanguage(UILanguage::kEnglish);
  controller.announce();
  QCoreApplication::processEvents();
  std::vector<std::pair<QString, QString>> after;
  visibleTexts(shown.item, after);
  EXPECT_EQ(after.size(), before.size());
  for (const auto& [who, text] : after) {
    EXPECT_FALSE(hasChinese(text)) << who.toStdString() << ": " << text.toStdString();
  }
  EXPECT_TRUE(shows(after,
                    "The API key could not be stored: no secret store (Secret Service) is running "
                    "on this desktop."));
  EXPECT_TRUE(shows(after, "The other settings were saved; only the API key was not."));
  EXPECT_TRUE(shows(after, "Endpoint"));
  // The picker keeps the preset of the stored endpoint, now in English.
  EXPECT_TRUE(shows(before, "本机模型（Ollama）"));
  EXPECT_TRUE(shows(after, "Local model (Ollama)"));
  EXPECT_EQ(core.answers, answers) << "the redraw asked the core";
  EXPECT_EQ(main.pending(), 0u) << "the redraw started core work";
  EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
}

// The provider menu is as wide as its widest entry: each entry, shown as the choice, fits the
// box's text area whole, in both languages.
TEST_F(AiViewsQml, EveryProviderEntryFitsItsMenu) {
  fillAi(ai_);
  for (const UILanguage language : {UILanguage::kSimplifiedChinese, UILanguage::kEnglish}) {
    ScopedLanguage scoped(language);
    harness::WarningCatcher warnings;
    auto engine = harness::makeEngine();
    const ViewCase settingsCase{"providers", "AiSettingsView { width: 640 }", {660, 960}, {}};
    harness::Shown shown = showView(*engine, settingsCase);
    ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
    QQuickItem* picker = findShown(shown.item, "providerPicker");
    ASSERT_NE(picker, nullptr);
    auto* box = picker->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(box, nullptr);
    const int count = picker->property("count").toInt();
    ASSERT_EQ(count, 5);
    for (int i = 0; i < count; ++i) {
      picker->setProperty("currentIndex", i);
      QCoreApplication::processEvents();
      const QString entry = picker->property("displayText").toString();
      SCOPED_TRACE(entry.toStdString());
      const qreal room = box->width() - box->property("leftPadding").toReal() -
                         box->property("rightPadding").toReal();
      EXPECT_LE(box->property("contentWidth").toReal(), room);
      // The box itself lies inside the section.
      EXPECT_LE(picker->mapToItem(shown.item, QPointF(picker->width(), 0)).x(),
                shown.item->width());
    }
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
  }
}

QQuickItem* verticalScrollBarOf(QQuickItem* view) {
  for (QQuickItem* child : view->childItems()) {
    if (child->inherits("QQuickScrollBar") &&
        child->property("orientation").toInt() == Qt::Vertical) {
      return child;
    }
  }
  return nullptr;
}

QQuickItem* scrollViewAround(QQuickItem* item) {
  for (QQuickItem* up = item; up; up = up->parentItem()) {
    if (up->inherits("QQuickScrollView")) return up;
  }
  return nullptr;
}

// Sheet text keeps clear of its scroll bar: the consent paragraphs and a previewed body end
// left of the bar that Basic's scroll view lays over its right edge.
TEST_F(AiViewsQml, SheetTextStaysLeftOfItsScrollBar) {
  fillAi(ai_);
  struct Case {
    const char* view;
    const char* text;  // the item whose right edge is checked
  } cases[] = {{"ai-consent", "consentParagraphs"}, {"ai-preview", "bodyText"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.view);
    const ViewCase* view = nullptr;
    for (const ViewCase& candidate : kViews) {
      if (std::string(candidate.name) == c.view) view = &candidate;
    }
    ASSERT_NE(view, nullptr);
    harness::WarningCatcher warnings;
    auto engine = harness::makeEngine();
    harness::Shown shown = showView(*engine, *view);
    ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
    QQuickItem* text = findShown(shown.window->contentItem(), QString::fromLatin1(c.text));
    ASSERT_NE(text, nullptr);
    QQuickItem* scroll = scrollViewAround(text);
    ASSERT_NE(scroll, nullptr);
    QQuickItem* bar = verticalScrollBarOf(scroll);
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(bar->isVisible());
    ASSERT_GT(bar->width(), 0);
    const qreal textRight = text->mapToScene(QPointF(text->width(), 0)).x();
    const qreal barLeft = bar->mapToScene(QPointF(0, 0)).x();
    EXPECT_LE(textRight, barLeft);
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
  }
}

// Where a test may leave pictures for a person to look at (nothing is compared with them).
void keepShot(QQuickWindow& window, const QString& name) {
  const QByteArray dir = qgetenv("VELK_SHOTS_DIR");
  if (dir.isEmpty()) return;
  harness::grab(window).save(QString::fromUtf8(dir) + '/' + name + ".png");
}

QString languageSuffix() {
  return currentLanguage() == UILanguage::kEnglish ? QStringLiteral("en") : QStringLiteral("zh");
}

// The texts of the visible buttons under `root`: Qt Quick's and the design system's.
QStringList buttonTexts(QQuickItem* root) {
  QStringList texts;
  if (!root || !root->isVisible()) return texts;
  if (root->inherits("QQuickAbstractButton") ||
      QLatin1String(root->metaObject()->className()).startsWith(QLatin1String("VelkButton"))) {
    texts << root->property("text").toString();
  }
  for (QQuickItem* child : root->childItems()) texts << buttonTexts(child);
  return texts;
}

QQuickItem* itemOfClass(QQuickItem* root, const char* className) {
  if (!root || !root->isVisible()) return nullptr;
  if (root->inherits(className)) return root;
  for (QQuickItem* child : root->childItems()) {
    if (QQuickItem* found = itemOfClass(child, className)) return found;
  }
  return nullptr;
}

// The save dialog of an export, in both languages: its accept button says Save (never Open);
// it takes most of the window, its file list room for many rows; a name holding a folder that
// is not there fails with the reason after the fixed text; the dialog then opens again where
// the user last saved, with the proposed name, not where the failed name pointed.
TEST_F(AiViewsQml, TheSaveDialogSaysSaveAndAFailedSaveSaysWhy) {
  fillAi(ai_);
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("velk-ai-dialog-" + std::to_string(getpid()));
  struct Look {
    UILanguage language;
    const char* save;
    const char* missing;  // the reason, with the folder's path in place of %1
  } looks[] = {
      {UILanguage::kSimplifiedChinese, "保存", "无法保存文件，请重试。\n文件夹“%1”不存在。"},
      {UILanguage::kEnglish, "Save",
       "Unable to save the file. Please try again.\nThe folder “%1” does not exist."}};
  for (const Look& look : looks) {
    ScopedLanguage scoped(look.language);
    SCOPED_TRACE(look.save);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    auto engine = harness::makeEngine();
    harness::WarningCatcher warnings;
    const ViewCase settingsCase{"dialog", "AiSettingsView { width: 640 }", {1200, 820}, {}};
    harness::Shown shown = showView(*engine, settingsCase);
    ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
    QQuickWindow& window = *shown.window;
    QObject* settings = presenterOf(shown.item);
    auto* history = settings->property("history").value<AiHistoryPresenter*>();
    QMetaObject::invokeMethod(settings, "openHistory");
    QCoreApplication::processEvents();
    QQuickItem* exportButton = findShown(window.contentItem(), "historyExport");
    ASSERT_NE(exportButton, nullptr);
    QObject* dialog = findObject(window.contentItem(), "saveFileDialog");
    ASSERT_NE(dialog, nullptr);
    const auto choose = [&](const QString& name) {
      QMetaObject::invokeMethod(exportButton, "clicked");
      QCoreApplication::processEvents();
      ASSERT_TRUE(dialog->property("visible").toBool());
      dialog->setProperty("currentFolder",
                          QUrl::fromLocalFile(QString::fromStdString(folder.string())));
      QCoreApplication::processEvents();
      QObject* field = findObject(window.contentItem(), "fileNameTextField");
      ASSERT_NE(field, nullptr);
      field->setProperty("text", name);
      QMetaObject::invokeMethod(field, "editingFinished");
      QCoreApplication::processEvents();
      QMetaObject::invokeMethod(dialog, "accept");
      QCoreApplication::processEvents();
    };

    // A first save into the folder, which the dialog remembers.
    choose(QStringLiteral("velk-ai-history.json"));
    ASSERT_TRUE(std::filesystem::exists(folder / "velk-ai-history.json"));

    // A name holding a folder that is not there: the reason follows the fixed text.
    choose(QStringLiteral("missing/records.json"));
    EXPECT_EQ(
        history->exportError(),
        QString::fromUtf8(look.missing).arg(QString::fromStdString((folder / "missing").string())));
    ASSERT_NE(findShown(window.contentItem(), "historyExportError"), nullptr);
    keepShot(window, "save-failed-" + languageSuffix());

    // Open again: where the last save went, with the proposed name; the button says Save.
    QMetaObject::invokeMethod(exportButton, "clicked");
    QCoreApplication::processEvents();
    ASSERT_TRUE(dialog->property("visible").toBool());
    EXPECT_EQ(dialog->property("currentFolder").toUrl().toLocalFile().toStdString(),
              folder.string());
    EXPECT_EQ(dialog->property("selectedFile").toUrl().toLocalFile().toStdString(),
              (folder / "velk-ai-history.json").string());
    const QStringList buttons = buttonTexts(window.contentItem());
    EXPECT_TRUE(buttons.contains(QString::fromUtf8(look.save))) << buttons.join('|').toStdString();
    EXPECT_FALSE(buttons.contains(QStringLiteral("Open"))) << buttons.join('|').toStdString();
    // Drawn at a size to choose a file in: most of the window, the list with room for rows.
    QQuickItem* list = findShown(window.contentItem(), "fileDialogListView");
    ASSERT_NE(list, nullptr);
    EXPECT_GE(list->height(), 300);
    QQuickItem* frame = list->parentItem();
    while (frame && frame->parentItem() && !frame->parentItem()->inherits("QQuickOverlay")) {
      frame = frame->parentItem();
    }
    ASSERT_NE(frame, nullptr);
    EXPECT_GE(frame->width(), window.width() * 0.6);
    EXPECT_GE(frame->height(), window.height() * 0.6);
    keepShot(window, "save-dialog-" + languageSuffix());
    QMetaObject::invokeMethod(dialog, "reject");
    QCoreApplication::processEvents();
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
  }
  std::filesystem::remove_all(folder);
}

double luminance(QColor color) {
  const auto channel = [](double c) {
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) +
         0.0722 * channel(color.blueF());
}

double contrast(QColor a, QColor b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour an item is drawn in: its own colour laid over those of the items under it, down
// to the first opaque one.
QColor drawnBehind(QQuickItem* item) {
  std::vector<QColor> layers;
  for (; item; item = item->parentItem()) {
    const QVariant color = item->property("color");
    if (!color.isValid() || !item->isVisible()) continue;
    layers.push_back(color.value<QColor>());
    if (layers.back().alpha() == 255) break;
  }
  if (layers.empty()) return {};
  QColor drawn = layers.back();
  for (auto layer = layers.rbegin() + 1; layer != layers.rend(); ++layer) {
    const double a = layer->alphaF();
    drawn = QColor::fromRgbF(float(layer->redF() * a + drawn.redF() * (1 - a)),
                             float(layer->greenF() * a + drawn.greenF() * (1 - a)),
                             float(layer->blueF() * a + drawn.blueF() * (1 - a)));
  }
  return drawn;
}

// Root passes every permission check. For the length of one save the thread's file-system
// user becomes nobody, and the kernel holds the write to the folder's permissions as it
// would for the desktop's user; the rest of the process, Qt's threads included, stays root.
class FilesAsNobody {
 public:
  FilesAsNobody() {
    if (::geteuid() == 0) previous_ = ::setfsuid(65534);
  }
  ~FilesAsNobody() {
    if (previous_) ::setfsuid(*previous_);
  }

 private:
  std::optional<int> previous_;
};

// Browsing in the save dialog and then saving, in both languages and both appearances: into
// a folder entered with a double click the proposed name is kept and Enter writes the file
// there; up with ↑ and into a folder the user may not write in, Save says why in the folder
// shown, as it does for a folder gone while it was shown. The row picked and the path bar read
// in the appearance in force.
TEST_F(AiViewsQml, SavingAfterBrowsingSavesIntoTheFolderShownUnderTheProposedName) {
  fillAi(ai_);
  const std::filesystem::path base =
      std::filesystem::temp_directory_path() / ("velk-ai-browse-" + std::to_string(getpid()));
  struct Look {
    UILanguage language;
    bool dark;
    const char* suffix;
    // The reasons, with the folder's path in place of %1.
    const char* denied;
    const char* missing;
  } looks[] = {
      {UILanguage::kSimplifiedChinese, false, "zh",
       "无法保存文件，请重试。\n没有在文件夹“%1”中写入的权限。",
       "无法保存文件，请重试。\n文件夹“%1”不存在。"},
      {UILanguage::kEnglish, true, "en",
       "Unable to save the file. Please try again.\nThere is no permission to write in the "
       "folder “%1”.",
       "Unable to save the file. Please try again.\nThe folder “%1” does not exist."},
  };
  for (const Look& look : looks) {
    ScopedLanguage scoped(look.language);
    SCOPED_TRACE(look.suffix);
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(base / "reports");
    std::filesystem::create_directories(base / "locked");
    std::filesystem::permissions(base / "locked", std::filesystem::perms(0555));
    std::ofstream(base / "older.json") << "{}";
    std::filesystem::create_directories(base / "reports" / "december");
    std::ofstream(base / "reports" / "velk-ai-history-1.json") << "{}";
    auto engine = harness::makeEngine();
    harness::theme(*engine)->setDark(look.dark);
    harness::WarningCatcher warnings;
    const ViewCase settingsCase{"browse", "AiSettingsView { width: 640 }", {1200, 820}, {}};
    harness::Shown shown = showView(*engine, settingsCase);
    ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
    QQuickWindow& window = *shown.window;
    window.requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QObject* settings = presenterOf(shown.item);
    auto* history = settings->property("history").value<AiHistoryPresenter*>();
    QMetaObject::invokeMethod(settings, "openHistory");
    QCoreApplication::processEvents();
    QQuickItem* exportButton = findShown(window.contentItem(), "historyExport");
    ASSERT_NE(exportButton, nullptr);
    QObject* dialog = findObject(window.contentItem(), "saveFileDialog");
    ASSERT_NE(dialog, nullptr);
    QQuickItem* content = window.contentItem();
    const auto folderShown = [&] {
      return std::filesystem::path(
          dialog->property("currentFolder").toUrl().toLocalFile().toStdString());
    };
    // The row of `name` in the list, once the folder's listing is in.
    const auto row = [&](const char* name) -> QQuickItem* {
      QQuickItem* found = nullptr;
      turnUntil([&] {
        QQuickItem* list = findShown(content, "fileDialogListView");
        for (int i = 0; list && i < 20 && !found; ++i) {
          QQuickItem* r = findShown(list, QStringLiteral("fileRow%1").arg(i));
          if (r && r->property("fileName").toString() == QLatin1String(name)) found = r;
        }
        return found != nullptr;
      });
      return found;
    };
    const auto centre = [](QQuickItem* item) {
      return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    };
    const auto openAt = [&](const std::filesystem::path& folder) {
      QMetaObject::invokeMethod(exportButton, "clicked");
      QCoreApplication::processEvents();
      ASSERT_TRUE(dialog->property("visible").toBool());
      dialog->setProperty("currentFolder",
                          QUrl::fromLocalFile(QString::fromStdString(folder.string())));
      QCoreApplication::processEvents();
    };
    QObject* name = findObject(content, "fileNameTextField");
    ASSERT_NE(name, nullptr);

    // Into "reports" with a double click: the name stays, Enter saves there.
    ASSERT_NO_FATAL_FAILURE(openAt(base));
    QQuickItem* reports = row("reports");
    ASSERT_NE(reports, nullptr);
    QTest::mouseDClick(&window, Qt::LeftButton, {}, centre(reports));
    ASSERT_TRUE(turnUntil([&] { return folderShown() == base / "reports"; }));
    EXPECT_EQ(name->property("text").toString(), QStringLiteral("velk-ai-history.json"));
    // A folder picked with one click leaves the name as it is.
    QQuickItem* december = row("december");
    ASSERT_NE(december, nullptr);
    QTest::mouseClick(&window, Qt::LeftButton, {}, centre(december));
    QCoreApplication::processEvents();
    EXPECT_EQ(name->property("text").toString(), QStringLiteral("velk-ai-history.json"));
    keepShot(window, QStringLiteral("save-dialog-after-browse-") + look.suffix);
    QTest::keyClick(&window, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_FALSE(dialog->property("visible").toBool());
    EXPECT_TRUE(std::filesystem::exists(base / "reports" / "velk-ai-history.json"));
    EXPECT_EQ(history->exportError(), QString());

    // In "reports", up with ↑: the name stays and the folder above is shown; a file picked in
    // the list gives its name and its row reads in the appearance in force.
    ASSERT_NO_FATAL_FAILURE(openAt(base / "reports"));
    QQuickItem* up = findShown(content, "folderUpButton");
    ASSERT_NE(up, nullptr);
    QTest::mouseClick(&window, Qt::LeftButton, {}, centre(up));
    ASSERT_TRUE(turnUntil([&] { return folderShown() == base; }));
    EXPECT_EQ(name->property("text").toString(), QStringLiteral("velk-ai-history.json"));
    QQuickItem* older = row("older.json");
    ASSERT_NE(older, nullptr);
    QTest::mouseClick(&window, Qt::LeftButton, {}, centre(older));
    QCoreApplication::processEvents();
    EXPECT_EQ(name->property("text").toString(), QStringLiteral("older.json"));
    QQuickItem* olderName = findShown(older, "fileRowName");
    ASSERT_NE(olderName, nullptr);
    EXPECT_GE(contrast(olderName->property("color").value<QColor>(), drawnBehind(older)), 4.5);
    QQuickItem* pathBar = findShown(content, "folderPathBar");
    QQuickItem* pathText = findShown(content, "folderPathText");
    ASSERT_NE(pathBar, nullptr);
    ASSERT_NE(pathText, nullptr);
    EXPECT_EQ(pathText->property("text").toString().toStdString(), base.string());
    const QColor bar = pathBar->property("color").value<QColor>();
    EXPECT_EQ(bar, harness::theme(*engine)->controlBackground());
    EXPECT_EQ(luminance(bar) < 0.2, look.dark) << bar.name().toStdString();
    EXPECT_GE(contrast(pathText->property("color").value<QColor>(), bar), 4.5);

    // Into "locked" and Save with the proposed name typed back: the reason names the folder.
    name->setProperty("text", QStringLiteral("velk-ai-history.json"));
    QQuickItem* locked = row("locked");
    ASSERT_NE(locked, nullptr);
    QTest::mouseDClick(&window, Qt::LeftButton, {}, centre(locked));
    ASSERT_TRUE(turnUntil([&] { return folderShown() == base / "locked"; }));
    QQuickItem* save = findShown(content, "saveDialogSave");
    ASSERT_NE(save, nullptr);
    {
      FilesAsNobody nobody;
      QTest::mouseClick(&window, Qt::LeftButton, {}, centre(save));
      QCoreApplication::processEvents();
    }
    EXPECT_FALSE(std::filesystem::exists(base / "locked" / "velk-ai-history.json"));
    EXPECT_EQ(
        history->exportError(),
        QString::fromUtf8(look.denied).arg(QString::fromStdString((base / "locked").string())));
    EXPECT_NE(findShown(content, "historyExportError"), nullptr);

    // The folder shown goes away while the dialog is open: Save says it is missing.
    std::filesystem::create_directories(base / "gone");
    ASSERT_NO_FATAL_FAILURE(openAt(base / "gone"));
    std::filesystem::remove_all(base / "gone");
    QTest::keyClick(&window, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(
        history->exportError(),
        QString::fromUtf8(look.missing).arg(QString::fromStdString((base / "gone").string())));
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
  }
  std::filesystem::permissions(base / "locked", std::filesystem::perms(0755));
  std::filesystem::remove_all(base);
}

void pressItem(QQuickItem* content, const char* name) {
  QQuickItem* button = findShown(content, QString::fromLatin1(name));
  ASSERT_NE(button, nullptr) << name;
  QMetaObject::invokeMethod(button, "clicked");
  QCoreApplication::processEvents();
}

// The gap between the bottom of `above` and the top of `below`, in the scene.
qreal gapBelow(QQuickItem* above, QQuickItem* below) {
  return below->mapToScene(QPointF(0, 0)).y() - above->mapToScene(QPointF(0, above->height())).y();
}

// A message shows right under the button pressed, and not at the section's foot nor in a
// finding's AI section; a save that took effect is confirmed there too. Its room is kept, so
// the control below the message (where the pointer may be headed) does not move when it shows.
TEST_F(AiViewsQml, MessagesShowUnderTheButtonPressedAndOnlyThere) {
  fillAi(ai_);
  ai_.tested_.reset();
  auto engine = harness::makeEngine();
  harness::WarningCatcher warnings;
  const ViewCase settingsCase{"messages", "AiSettingsView { width: 640 }", {660, 1400}, {}};
  harness::Shown shown = showView(*engine, settingsCase);
  ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
  QQuickItem* content = shown.window->contentItem();
  const ViewCase explanationCase{
      "explanation", "AiExplanationView { width: 560; findingID: \"finding-1\" }", {580, 560}, {}};
  harness::Shown finding = showView(*engine, explanationCase);
  ASSERT_TRUE(finding.error.isEmpty()) << finding.error.toStdString();

  struct Case {
    const char* button;
    const char* message;  // the item that says the outcome
    bool ok;
    const char* text;
    const char* below;  // the control right under the message
  } cases[] = {
      {"saveService", "serviceNote", true, "服务设置已保存。", "dailyLimit"},
      {"saveAnalysis", "analysisNote", true, "分析设置已保存。", "viewRecords"},
      {"saveService", "serviceError", false, "请检查服务地址、模型 ID 和分析设置。", "dailyLimit"},
      {"testConnection", "serviceError", false, "请检查服务地址、模型 ID 和分析设置。",
       "dailyLimit"},
      {"saveAnalysis", "analysisError", false, "请检查服务地址、模型 ID 和分析设置。",
       "viewRecords"},
  };
  const char* messages[] = {"serviceNote",   "serviceError",  "analysisNote",
                            "analysisError", "settingsError", "switchError"};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.button) + " " + c.message);
    ai_.error_.reset();
    ai_.publish();
    pressItem(content, c.button);
    harness::grab(*shown.window);
    QQuickItem* below = findShown(content, QString::fromLatin1(c.below));
    ASSERT_NE(below, nullptr);
    const qreal belowY = below->mapToScene(QPointF(0, 0)).y();
    if (!c.ok) {
      ai_.error_ = c.text;
      ai_.errorSource_ = ai::AiErrorSource::configuration;
    }
    ai_.configureDone(c.ok);
    ai_.publish();
    QCoreApplication::processEvents();
    // Drawn, so the columns have laid out what just showed.
    harness::grab(*shown.window);
    QQuickItem* message = findShown(content, QString::fromLatin1(c.message));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->property("text").toString(), QString::fromUtf8(c.text));
    // Right under the button: nothing but the other message of the row between them.
    const qreal gap = gapBelow(findShown(content, QString::fromLatin1(c.button)), message);
    EXPECT_GE(gap, 0);
    EXPECT_LE(gap, 50);
    EXPECT_EQ(below->mapToScene(QPointF(0, 0)).y(), belowY) << c.below << " moved";
    for (const char* other : messages) {
      if (std::string(other) != c.message) {
        EXPECT_EQ(findShown(content, QString::fromLatin1(other)), nullptr) << other;
      }
    }
    EXPECT_EQ(findShown(finding.window->contentItem(), "explainError"), nullptr);
  }
  EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
}

// The switch's and the retirement's messages keep their room too: what lies below the switch
// and the cards after the AI card stay where they were when the message shows.
TEST_F(AiViewsQml, SwitchAndRetirementMessagesMoveNothingBelowThem) {
  fillAi(ai_);
  auto engine = harness::makeEngine();
  harness::WarningCatcher warnings;
  const ViewCase settingsCase{"slots", "AiSettingsView { width: 640 }", {660, 1400}, {}};
  harness::Shown shown = showView(*engine, settingsCase);
  ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
  QQuickItem* content = shown.window->contentItem();
  QObject* settings = presenterOf(shown.item);
  struct Case {
    const char* name;
    std::function<void()> act;     // presses what the message answers
    std::function<void()> answer;  // the coordinator's answer, with its error
    const char* message;
    const char* below;  // the item below the message; empty: the foot of the card
  } cases[] = {
      {"turning AI off fails",
       [&] { QMetaObject::invokeMethod(settings, "setAiEnabled", Q_ARG(bool, false)); },
       [&] { ai_.configureDone(false); }, "switchError", "configurationPart"},
      {"retiring fails", [&] { QMetaObject::invokeMethod(settings, "confirmRetirement"); },
       [&] {
         ASSERT_TRUE(ai_.retireDone);
         ai_.retireDone();
       },
       "settingsError", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ai_.error_.reset();
    ai_.publish();
    c.act();
    QCoreApplication::processEvents();
    harness::grab(*shown.window);
    QQuickItem* below = *c.below ? findShown(content, QString::fromLatin1(c.below)) : nullptr;
    const qreal belowY = below ? below->mapToScene(QPointF(0, 0)).y() : 0;
    const qreal foot = shown.item->height();
    ai_.error_ = "今天的 AI 分析额度已用完。";
    ai_.errorSource_ = ai::AiErrorSource::configuration;
    c.answer();
    ai_.publish();
    QCoreApplication::processEvents();
    harness::grab(*shown.window);
    QQuickItem* message = findShown(content, QString::fromLatin1(c.message));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->property("text").toString(), QStringLiteral("今天的 AI 分析额度已用完。"));
    if (below) EXPECT_EQ(below->mapToScene(QPointF(0, 0)).y(), belowY);
    EXPECT_EQ(shown.item->height(), foot);
  }
  EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
}

// A failed connection test is said under the test button and in no finding's AI section,
// not even one opened afterwards; an explanation's failure is said in its own finding's
// section only, and no longer under the test button.
TEST_F(AiViewsQml, AMessageShowsOnlyWhereItsActionWasTaken) {
  fillAi(ai_);
  auto engine = harness::makeEngine();
  harness::WarningCatcher warnings;
  harness::Shown shown =
      showView(*engine, {"settings", "AiSettingsView { width: 640 }", {660, 1400}, {}});
  ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
  QQuickItem* settings = shown.window->contentItem();
  pressItem(settings, "testConnection");
  ai_.configureDone(true);
  ai_.prepareDone(preparedRequest());
  QMetaObject::invokeMethod(presenterOf(shown.item)->property("preview").value<QObject*>(), "send");
  ai_.error_ = "AI 请求失败：无法连接到 AI 服务，请确认它正在运行。本机检测继续正常工作。";
  ai_.errorSource_ = ai::AiErrorSource::request;
  ai_.publish();
  QCoreApplication::processEvents();
  QQuickItem* serviceError = findShown(settings, "serviceError");
  ASSERT_NE(serviceError, nullptr);
  EXPECT_EQ(serviceError->property("text").toString(), QString::fromUtf8(*ai_.error_));

  std::vector<harness::Shown> findings;
  for (const char* id : {"finding-1", "finding-2"}) {
    findings.push_back(
        showView(*engine, {"explanation",
                           QString("AiExplanationView { width: 560; findingID: \"%1\" }")
                               .arg(id)
                               .toUtf8()
                               .constData(),
                           {580, 560},
                           {}}));
    ASSERT_TRUE(findings.back().error.isEmpty()) << findings.back().error.toStdString();
    EXPECT_EQ(findShown(findings.back().window->contentItem(), "explainError"), nullptr)
        << id << " shows the connection test's failure";
  }

  QMetaObject::invokeMethod(presenterOf(findings[0].item), "explain");
  ai_.error_ = "今天的 AI 分析额度已用完。";
  ai_.prepareDone(std::nullopt);
  ai_.publish();
  QCoreApplication::processEvents();
  QQuickItem* explainError = findShown(findings[0].window->contentItem(), "explainError");
  ASSERT_NE(explainError, nullptr);
  EXPECT_EQ(explainError->property("text").toString(),
            QString::fromUtf8("今天的 AI 分析额度已用完。"));
  EXPECT_EQ(findShown(findings[1].window->contentItem(), "explainError"), nullptr);
  EXPECT_EQ(findShown(settings, "serviceError"), nullptr);
  EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
}

// Once the stored endpoint changes, what the key store said of the previous endpoint's key no
// longer holds: the placeholder is the plain one until the store answers for the new endpoint,
// and an answer still owed for an endpoint no longer stored changes nothing.
TEST_F(AiViewsQml, TheKeyPlaceholderForgetsThePreviousEndpointsKeyUntilTheStoreAnswers) {
  fillAi(ai_);
  ai_.storedKey_ = ai::AiStoredKey::none;
  ScopedLanguage english(UILanguage::kEnglish);
  auto engine = harness::makeEngine();
  harness::WarningCatcher warnings;
  harness::Shown shown =
      showView(*engine, {"settings", "AiSettingsView { width: 640 }", {660, 1400}, {}});
  ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
  QQuickItem* keyField = findShown(shown.window->contentItem(), "keyField");
  ASSERT_NE(keyField, nullptr);
  const auto placeholder = [&] { return keyField->property("placeholder").toString(); };
  const QString plain = QStringLiteral("Leave blank to keep the stored key");
  EXPECT_EQ(placeholder(),
            "No key stored; leave blank for a service that needs none, such as a local model");

  ai_.holdKeyAnswers = true;
  const std::string first = ai_.status_.configuration.endpoint;
  const std::string second = "https://second.example/v1/chat/completions";
  ai_.status_.configuration.endpoint = second;
  ai_.publish();
  QCoreApplication::processEvents();
  ASSERT_EQ(ai_.keyAsked.back(), second);
  ASSERT_EQ(ai_.heldKeyAnswers.size(), 1u);
  EXPECT_EQ(placeholder(), plain);

  // Back to the first endpoint and on to the second again before any answer: the answer for
  // the first, which is no longer stored, counts for nothing.
  ai_.status_.configuration.endpoint = first;
  ai_.publish();
  QCoreApplication::processEvents();
  ai_.status_.configuration.endpoint = second;
  ai_.publish();
  QCoreApplication::processEvents();
  ASSERT_EQ(ai_.heldKeyAnswers.size(), 3u);
  ai_.heldKeyAnswers[1](ai::AiStoredKey::none);
  QCoreApplication::processEvents();
  EXPECT_EQ(placeholder(), plain);
  ai_.heldKeyAnswers[2](ai::AiStoredKey::noService);
  QCoreApplication::processEvents();
  EXPECT_EQ(placeholder(),
            "No secret store running: no key can be stored, requests go without one");
  EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
}

// The key field's placeholder says what leaving it blank does: keep the stored key, or, with
// none stored, send none (and why none can be, without a session bus or a secret store). The
// send records are counted as English reads one, and their statuses are in the language in
// force.
TEST_F(AiViewsQml, TheKeyPlaceholderTheRecordCountAndTheStatusesSayWhatHolds) {
  fillAi(ai_);
  ai_.status_.auditRecords.resize(1);
  ai_.status_.auditRecords[0].status = "failed";
  ScopedLanguage english(UILanguage::kEnglish);
  const struct {
    ai::AiStoredKey stored;
    const char* placeholder;
  } cases[] = {
      {ai::AiStoredKey::stored, "Leave blank to keep the stored key"},
      {ai::AiStoredKey::none,
       "No key stored; leave blank for a service that needs none, such as a local model"},
      {ai::AiStoredKey::noBus,
       "No D-Bus session bus: no key can be stored, requests go without one"},
      {ai::AiStoredKey::noService,
       "No secret store running: no key can be stored, requests go without one"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.placeholder);
    ai_.storedKey_ = c.stored;
    ai_.keyAsked.clear();
    auto engine = harness::makeEngine();
    harness::WarningCatcher warnings;
    harness::Shown shown =
        showView(*engine, {"settings", "AiSettingsView { width: 640 }", {660, 1400}, {}});
    ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
    EXPECT_EQ(ai_.keyAsked, std::vector<std::string>{ai_.status_.configuration.endpoint});
    QQuickItem* keyField = findShown(shown.window->contentItem(), "keyField");
    ASSERT_NE(keyField, nullptr);
    EXPECT_EQ(keyField->property("placeholder").toString(), QString::fromUtf8(c.placeholder));
    EXPECT_EQ(presenterOf(shown.item)->property("recordCount").toString(),
              "1 send record in the last 24 hours");
    QMetaObject::invokeMethod(presenterOf(shown.item), "openHistory");
    QCoreApplication::processEvents();
    auto* history = presenterOf(shown.item)->property("history").value<AiHistoryPresenter*>();
    ASSERT_NE(history, nullptr);
    ASSERT_EQ(history->records().count(), 1);
    EXPECT_TRUE(history->records().rows()[0].line.endsWith(QStringLiteral(" \u00b7 failed")));
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
  }
  // In Chinese the status is Chinese, and the count reads as before.
  ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
  AiHistoryPresenter history;
  history.setController(&controller_);
  ASSERT_EQ(history.records().count(), 1);
  EXPECT_TRUE(history.records().rows()[0].line.endsWith(QString::fromUtf8(" · 已失败")));
  AiSettingsPresenter settings;
  settings.setController(&controller_);
  EXPECT_EQ(settings.recordCount(), QString::fromUtf8("最近 24 小时共 1 条发送记录"));
}

// The provider menu opens over its box: the current choice is shown once, highlighted in the
// list, not in the box and again in the list below it.
TEST_F(AiViewsQml, TheProviderMenuShowsTheCurrentChoiceOnce) {
  fillAi(ai_);
  auto engine = harness::makeEngine();
  harness::WarningCatcher warnings;
  harness::Shown shown =
      showView(*engine, {"settings", "AiSettingsView { width: 640 }", {660, 1400}, {}});
  ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
  QQuickItem* picker = findShown(shown.window->contentItem(), "providerPicker");
  ASSERT_NE(picker, nullptr);
  QObject* popup = picker->property("popup").value<QObject*>();
  ASSERT_NE(popup, nullptr);
  QMetaObject::invokeMethod(popup, "open");
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  harness::grab(*shown.window);
  ASSERT_TRUE(popup->property("opened").toBool() || popup->property("visible").toBool());
  EXPECT_LE(popup->property("y").toReal(), 0.0) << "the menu opens below its box";
  EXPECT_GE(popup->property("height").toReal(), picker->height());
  EXPECT_GE(popup->property("width").toReal(), picker->width());
  EXPECT_EQ(picker->property("highlightedIndex").toInt(), 3) << "the current choice, Ollama";
  EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
}

// The secret store refuses a key: under the service buttons the section says that the other
// settings were saved and only the key was not, and why; the key stays in its field. A
// connection test then says it was not run, in view of the button pressed.
TEST_F(AiViewsQml, AKeyTheStoreRefusesIsSaidUnderTheButtonsWithWhatWasSaved) {
  fillAi(ai_);
  for (const UILanguage language : {UILanguage::kSimplifiedChinese, UILanguage::kEnglish}) {
    ScopedLanguage scoped(language);
    auto engine = harness::makeEngine();
    harness::WarningCatcher warnings;
    const ViewCase settingsCase{"key", "AiSettingsView { width: 640 }", {660, 1400}, {}};
    harness::Shown shown = showView(*engine, settingsCase);
    ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
    QQuickItem* content = shown.window->contentItem();
    auto* settings = qobject_cast<AiSettingsPresenter*>(presenterOf(shown.item));
    ASSERT_NE(settings, nullptr);
    const auto refuse = [&] {
      ai_.error_ = "API Key 未能保存：桌面的密钥存储已锁定，请解锁后重试。";
      ai_.errorSource_ = ai::AiErrorSource::keyStore;
      ai_.configureDone(false);
      ai_.publish();
      QCoreApplication::processEvents();
    };
    settings->setKey("sk-typed");
    pressItem(content, "saveService");
    refuse();
    QQuickItem* note = findShown(content, "serviceNote");
    QQuickItem* error = findShown(content, "serviceError");
    ASSERT_NE(note, nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(note->property("text").toString().toStdString(),
              localize("其余设置已保存，只有 API Key 未保存。"));
    EXPECT_EQ(error->property("text").toString().toStdString(),
              localize("API Key 未能保存：桌面的密钥存储已锁定，请解锁后重试。"));
    EXPECT_EQ(findShown(content, "keyField")->property("text").toString(), "sk-typed");
    EXPECT_EQ(findShown(content, "settingsError"), nullptr);
    keepShot(*shown.window, "ai-settings-key-refused-" + languageSuffix());

    const size_t prepared = ai_.prepared.size();
    pressItem(content, "testConnection");
    refuse();
    EXPECT_EQ(ai_.prepared.size(), prepared);
    note = findShown(content, "serviceNote");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->property("text").toString().toStdString(),
              localize("其余设置已保存，只有 API Key 未保存；没有测试连接。"));
    harness::grab(*shown.window);
    const qreal gap = gapBelow(findShown(content, "testConnection"), note);
    EXPECT_GE(gap, 0);
    EXPECT_LE(gap, 50);
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
  }
}

// Choosing "use your own service" over the maker's leaves the endpoint field empty, showing
// an example as its placeholder, not the maker's address.
TEST_F(AiViewsQml, TheOwnServiceStartsWithAnEmptyEndpointAndAnExample) {
  AiConfiguration& c = ai_.status_.configuration;
  c.enabled = true;
  c.provider = AiProvider::maker;
  c.endpoint = ai::kAiMakerServiceOrigin;
  auto engine = harness::makeEngine();
  harness::WarningCatcher warnings;
  const ViewCase settingsCase{"own", "AiSettingsView { width: 640 }", {660, 1200}, {}};
  harness::Shown shown = showView(*engine, settingsCase);
  ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
  QQuickItem* content = shown.window->contentItem();
  QQuickItem* segments = findShown(content, "serviceSegments");
  ASSERT_NE(segments, nullptr);
  // A click on the second segment, as the user makes it.
  const QPointF own =
      segments->mapToScene(QPointF(segments->width() * 0.75, segments->height() / 2));
  QTest::mouseClick(shown.window.get(), Qt::LeftButton, {}, own.toPoint());
  QCoreApplication::processEvents();
  QQuickItem* endpoint = findShown(content, "endpointField");
  ASSERT_NE(endpoint, nullptr) << "the own-service block did not show";
  QQuickItem* input = itemOfClass(endpoint, "QQuickTextField");
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input->property("text").toString(), "");
  EXPECT_EQ(input->property("placeholderText").toString(),
            QString::fromUtf8("例如 https://api.example.com/v1"));
  EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
}

// The provider menu's entries, the highlighted one included, read in both appearances: the
// text against what is drawn behind it has at least the contrast of body text (4.5:1).
TEST_F(AiViewsQml, TheProviderMenuEntriesReadInBothAppearances) {
  fillAi(ai_);
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    auto engine = harness::makeEngine();
    harness::theme(*engine)->setDark(dark);
    harness::WarningCatcher warnings;
    const ViewCase settingsCase{"menu", "AiSettingsView { width: 640 }", {660, 960}, {}};
    harness::Shown shown = showView(*engine, settingsCase);
    ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
    QQuickItem* picker = findShown(shown.item, "providerPicker");
    ASSERT_NE(picker, nullptr);
    auto* popup = picker->property("popup").value<QObject*>();
    ASSERT_NE(popup, nullptr);
    QMetaObject::invokeMethod(popup, "open");
    QCoreApplication::processEvents();
    const int selected = picker->property("currentIndex").toInt();
    ASSERT_GE(selected, 0);
    // An opened menu highlights the current entry.
    ASSERT_EQ(picker->property("highlightedIndex").toInt(), selected);
    const QImage image = harness::grab(*shown.window);
    for (int i = 0; i < picker->property("count").toInt(); ++i) {
      SCOPED_TRACE(i);
      QQuickItem* entry =
          findShown(shown.window->contentItem(), QStringLiteral("providerEntry%1").arg(i));
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(entry->property("highlighted").toBool(), i == selected);
      auto* label = entry->property("contentItem").value<QQuickItem*>();
      ASSERT_NE(label, nullptr);
      const QColor text = label->property("color").value<QColor>();
      // Behind the text: a point of the entry right of its text.
      const QPointF behind = entry->mapToScene(QPointF(entry->width() - 3, entry->height() / 2));
      const qreal ratio = image.devicePixelRatio();
      const QColor drawn = image.pixelColor(int(behind.x() * ratio), int(behind.y() * ratio));
      EXPECT_GE(contrast(text, drawn), 4.5)
          << text.name().toStdString() << " on " << drawn.name().toStdString();
    }
    QMetaObject::invokeMethod(popup, "close");
    QCoreApplication::processEvents();
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
  }
}

}  // namespace
}  // namespace velk::app::screens
