// The AI views in a window over the real core, the application's AI coordinator and a
// chat-completions service of the test's own on the loopback address that counts what it
// receives: the preview shows the bytes the core prepared, nothing leaves before consent and
// confirmation, Send posts exactly those bytes and the assessment appears, Cancel posts
// nothing and leaves nothing pending.

#include <QtQml/qqmlextensionplugin.h>
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

// GLib names a struct member "signals", which Qt defines as a word of its own.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include "app/ai/ai_layer.h"
#include "app/ai/ai_view_values.h"
#include "app/ai/ai_views_side.h"
#include "app/ai/testing/private_secret_service.h"
#include "app/client/velk_core_client.h"
#include "app/model/test_language.h"
#include "app/screens/ai/ai_views_presenters.h"
#include "app/screens/ai/ai_views_settings_presenter.h"
#include "app/ui/qml_harness.h"
#include "platform/command/utf8_repair.h"
#include "platform/exec/manual_executor.h"
#include "velk/v1/observation.pb.h"

Q_IMPORT_QML_PLUGIN(Velk_ScreensPlugin)

namespace velk::app::screens {
namespace {

namespace fs = std::filesystem;
namespace harness = ui::testing;
using std::chrono::milliseconds;

// A chat-completions service that answers every post with an assessment the core accepts and
// keeps the bodies it was sent.
class CountingChatService {
 public:
  CountingChatService() {
    server_.Post("/v1/chat/completions",
                 [this](const httplib::Request& req, httplib::Response& res) {
                   {
                     std::lock_guard lock(mutex_);
                     bodies_.push_back(req.body);
                     authorizations_.push_back(req.has_header("Authorization")
                                                   ? req.get_header_value("Authorization")
                                                   : std::string("<none>"));
                   }
                   const std::string content =
                       R"({\"verdict\":\"suspicious\",\"confidence\":0.5,)"
                       R"(\"benign_explanations\":[\"a build tool fetching a package\"],)"
                       R"(\"concerns\":[],\"verification_steps\":[]})";
                   res.set_content(R"({"id":"c","choices":[{"index":0,"finish_reason":"stop",)"
                                   R"("message":{"role":"assistant","content":")" +
                                       content + R"(","refusal":null}}]})",
                                   "application/json");
                 });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop before the listening loop runs is lost, and the join would then wait for ever.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~CountingChatService() {
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }
  std::vector<std::string> bodies() {
    std::lock_guard lock(mutex_);
    return bodies_;
  }
  // The Authorization header of each request, "<none>" where it had none.
  std::vector<std::string> authorizations() {
    std::lock_guard lock(mutex_);
    return authorizations_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> bodies_;
  std::vector<std::string> authorizations_;
};

// With gnome-keyring serving the Secret Service on a private bus, or with nothing serving it.
template <bool kWithKeyring>
class AiViewsLoopback : public ai::testing::PrivateSecretServiceTest<kWithKeyring> {
  using Base = ai::testing::PrivateSecretServiceTest<kWithKeyring>;

 protected:
  static void SetUpTestSuite() {
    harness::ensureGuiApplication();
    Base::SetUpTestSuite();
  }

  void SetUp() override {
    Base::SetUp();
    if (this->IsSkipped() || this->HasFatalFailure()) return;
    std::string folder = (fs::temp_directory_path() / "velk-ai-views-XXXXXX").string();
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    home_ = folder;
    // The real core library, on executors the test runs by hand.
    auto made = VelkCoreClient::create({.mainExecutor = &main_,
                                        .coreQueue = &coreQueue_,
                                        .coreLibrary = fs::path(VELK_CORE_LIBRARY),
                                        .dataHome = [this] { return std::optional(home_); }});
    ASSERT_TRUE(made.ok()) << coreErrorCode(made.error());
    client_ = std::move(made).value();
    settings_ = std::make_unique<platform::Settings>(home_ / "settings.json");
    layer_ = ai::AiLayer::create(client_.get(), main_, *settings_);
    views_ = std::make_unique<ai::AiViewsSide>(layer_->coordinator());
    controller_ = std::make_unique<AiViewsController>(*views_);
    pumpUntil([] { return false; }, milliseconds(50));
  }
  // A new start of the AI layer over the same core: a coordinator that has heard nothing yet.
  void restartLayer() {
    shown_ = {};
    engine_.reset();
    controller_.reset();
    views_.reset();
    layer_ = ai::AiLayer::create(client_.get(), main_, *settings_);
    views_ = std::make_unique<ai::AiViewsSide>(layer_->coordinator());
    controller_ = std::make_unique<AiViewsController>(*views_);
  }

  void TearDown() override {
    shown_ = {};
    engine_.reset();
    controller_.reset();
    views_.reset();
    layer_.reset();
    client_.reset();
    coreQueue_.run_until_idle();
    main_.run_until_idle();
    if (!home_.empty()) fs::remove_all(home_);
  }

  ai::AiCoordinator& ai() { return layer_->coordinator(); }

  // Runs the core, the coordinator and the window's events until `done` holds.
  bool pumpUntil(const std::function<bool()>& done, milliseconds limit = milliseconds(15000)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      const size_t ran = coreQueue_.run_until_idle() + main_.run_until_idle();
      QCoreApplication::processEvents();
      if (ran == 0) std::this_thread::sleep_for(milliseconds(1));
    }
    coreQueue_.run_until_idle();
    main_.run_until_idle();
    QCoreApplication::processEvents();
    return true;
  }

  // Stores the user's own service at the loopback address, switched on or off.
  void store(bool enabled) {
    velk::v1::AiConfiguration c;
    c.set_enabled(enabled);
    c.set_provider(velk::v1::AI_PROVIDER_BYOS);
    c.set_endpoint(service_.base());
    c.set_model_id("loopback-model");
    c.set_daily_case_limit(20);
    std::optional<bool> ok;
    ai().configure(c, std::nullopt, [&](bool r) { ok = r; });
    ASSERT_TRUE(pumpUntil([&] { return ok.has_value(); }));
    ASSERT_EQ(ok, true) << ai().error().value_or("");
  }

  // An outbound connection of an unsigned program, which the core's rules turn into a
  // finding; gives the finding's id.
  std::string findingOfAnUnsignedProgram() {
    velk::v1::ObservationEnvelope e;
    const bool parsed = google::protobuf::TextFormat::ParseFromString(
        R"(schema_version: 1
           observation_id: "0c5e7a9b-1d2f-4a3b-8c4d-5e6f7a8b9c0d"
           platform: PLATFORM_MACOS
           collector_version: "1.4.0"
           capabilities { network_metadata: true application_attribution: true
                          application_signature: true executable_path: true }
           network {
             flow_id: "0c5e7a9b-1d2f-4a3b-8c4d-5e6f7a8b9c0e"
             destination { ip_address: "203.0.113.80" port: 8443 }
             transport_protocol: TRANSPORT_PROTOCOL_TCP
             direction: FLOW_DIRECTION_OUTBOUND
             event_kind: FLOW_EVENT_KIND_OPENED
             bytes_sent: 512
             counter_semantics: COUNTER_SEMANTICS_CUMULATIVE
             application_quality: EVIDENCE_QUALITY_EXACT
             hostname_quality: EVIDENCE_QUALITY_EXACT
             application { executable_path: "/home/user/.local/bin/updater"
                           process_instance_id: "instance-updater"
                           signing_status: SIGNING_STATUS_UNSIGNED }
           })",
        &e);
    EXPECT_TRUE(parsed);
    e.set_wall_time_unix_ms(clock_.wall_unix_ms());
    std::optional<Result<CoreSnapshotProjection>> seen;
    client_->ingestObservation(e.SerializeAsString(), [&](Result<CoreSnapshotProjection> r) {
      seen.emplace(std::move(r));
    });
    // The core evaluates its rules at most once a second of its own (real) time.
    for (int i = 0; i < 40; ++i) {
      pumpUntil([&] { return seen.has_value(); });
      if (seen && seen->ok() && !seen->value().findings.empty()) {
        return seen->value().findings.front().id;
      }
      std::this_thread::sleep_for(milliseconds(100));
      seen.reset();
      client_->loadSnapshot([&](Result<CoreSnapshotProjection> r) { seen.emplace(std::move(r)); });
    }
    ADD_FAILURE() << "the connection raised no finding";
    return {};
  }

  // Shows a view; with `settle`, lets the core and the coordinator answer what it asked.
  QQuickItem* show(const QString& qml, QSize size, bool settle = true) {
    engine_ = harness::makeEngine();
    shown_ = harness::show(
        *engine_,
        QStringLiteral("import QtQuick\nimport Velk.Ui\nimport Velk.Screens\n%1\n").arg(qml),
        {{"controller", QVariant::fromValue(controller_.get())}}, size);
    EXPECT_TRUE(shown_.error.isEmpty()) << shown_.error.toStdString();
    if (settle) pumpUntil([&] { return !ai().coreBusy(); });
    return shown_.item;
  }

  // A visible item of this name in the window, sheets included.
  QQuickItem* find(const QString& name) { return findVisible(shown_.window->contentItem(), name); }
  static QQuickItem* findVisible(QQuickItem* root, const QString& name) {
    if (!root || !root->isVisible()) return nullptr;
    if (root->objectName() == name) return root;
    for (QQuickItem* child : root->childItems()) {
      if (QQuickItem* found = findVisible(child, name)) return found;
    }
    return nullptr;
  }
  void press(const QString& name) {
    QQuickItem* button = find(name);
    ASSERT_NE(button, nullptr) << name.toStdString() << " is not shown";
    QMetaObject::invokeMethod(button, "clicked");
    QCoreApplication::processEvents();
  }

  // The window in English, the core's clock the real one.
  ScopedLanguage english_{UILanguage::kEnglish};
  CountingChatService service_;
  platform::FakeClock clock_{platform::SystemClock::instance().wall_unix_ms()};
  platform::ManualExecutor main_{clock_}, coreQueue_{clock_};
  fs::path home_;
  std::unique_ptr<VelkCoreClient> client_;
  std::unique_ptr<platform::Settings> settings_;
  std::unique_ptr<ai::AiLayer> layer_;
  std::unique_ptr<ai::AiViewsSide> views_;
  std::unique_ptr<AiViewsController> controller_;
  std::unique_ptr<QQmlEngine> engine_;
  harness::Shown shown_;
};

using AiViewsLoopbackTest = AiViewsLoopback<true>;
using AiViewsWithoutSecretServiceTest = AiViewsLoopback<false>;

TEST_F(AiViewsLoopbackTest, AnExplanationIsSentOnlyAsPreviewedAndACancelLeavesNothingPending) {
  const std::string finding = findingOfAnUnsignedProgram();
  ASSERT_FALSE(finding.empty());
  store(true);
  harness::WarningCatcher warnings;
  QQuickItem* view = show(QStringLiteral("AiExplanationView { width: 560; findingID: \"%1\" }")
                              .arg(QString::fromStdString(finding)),
                          {700, 640});
  ASSERT_NE(view, nullptr);
  auto* explanation =
      qobject_cast<AiExplanationPresenter*>(view->property("screenModel").value<QObject*>());
  ASSERT_NE(explanation, nullptr);

  // Cancel sends nothing and leaves no request pending in the core.
  press("explainButton");
  ASSERT_TRUE(pumpUntil([&] { return find("previewCancel") != nullptr; }))
      << ai().error().value_or("no preview");
  const AiPreparedRequest cancelled = *explanation->preview()->prepared();
  press("previewCancel");
  ASSERT_TRUE(pumpUntil([&] { return !ai().coreBusy() && ai().runningIDs().empty(); }));
  EXPECT_EQ(find("previewCancel"), nullptr);
  // The core no longer holds the request: sending it anyway reaches no service.
  std::shared_ptr<ai::AiSendTask> late = ai().send(ai::aiPreparedRequestMessage(cancelled));
  if (late) {
    ASSERT_TRUE(pumpUntil([&] { return late->value().has_value(); }));
    EXPECT_EQ(late->value(), false);
  }
  EXPECT_TRUE(service_.bodies().empty()) << "a cancelled request was posted";
  EXPECT_EQ(explanation->cards().count(), 0);

  // The preview shows the endpoint and the exact body the core prepared; nothing is sent yet.
  press("explainButton");
  ASSERT_TRUE(pumpUntil([&] { return find("previewSend") != nullptr; }))
      << ai().error().value_or("no preview");
  ASSERT_TRUE(explanation->preview()->prepared().has_value());
  const AiPreparedRequest prepared = *explanation->preview()->prepared();
  EXPECT_EQ(prepared.endpoint, service_.base() + "/chat/completions");
  EXPECT_EQ(find("previewEndpoint")->property("text").toString().toStdString(), prepared.endpoint);
  EXPECT_EQ(find("bodyText")->property("text").toString().toStdString(),
            platform::decode_utf8_repairing(prepared.body));
  EXPECT_TRUE(service_.bodies().empty()) << "a request left before it was confirmed";

  // Send posts exactly those bytes, and the assessment shows in the view.
  press("previewSend");
  ASSERT_TRUE(pumpUntil([&] { return explanation->cards().count() == 1; }))
      << ai().error().value_or("no assessment");
  EXPECT_EQ(service_.bodies(), std::vector<std::string>{prepared.body});
  EXPECT_EQ(explanation->cards().rows()[0].assessmentID.toStdString(), prepared.requestID);
  EXPECT_EQ(find("previewSend"), nullptr) << "the preview stayed open after Send";
  EXPECT_NE(find("assessmentModel"), nullptr);
  EXPECT_NE(prepared.requestID, cancelled.requestID);

  EXPECT_EQ(explanation->cards().count(), 1);
  EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
}

TEST_F(AiViewsLoopbackTest, NothingIsSentBeforeConsentAndTheConnectionTestSendsThePreview) {
  store(false);
  harness::WarningCatcher warnings;
  QQuickItem* view = show(QStringLiteral("AiSettingsView { width: 640 }"), {700, 1000});
  ASSERT_NE(view, nullptr);
  EXPECT_NE(find("offPart"), nullptr);

  // The switch asks for consent and changes nothing; Cancel leaves AI off.
  QQuickItem* toggle = find("aiSwitch");
  ASSERT_NE(toggle, nullptr);
  QTest::mouseClick(shown_.window.get(), Qt::LeftButton, {},
                    toggle->mapToScene(QPointF(18, toggle->height() / 2)).toPoint());
  ASSERT_TRUE(pumpUntil([&] { return find("consentEnable") != nullptr; }));
  EXPECT_FALSE(toggle->property("checked").toBool()) << "the switch turned on before consent";
  press("consentCancel");
  pumpUntil([&] { return !ai().coreBusy(); });
  EXPECT_EQ(find("consentEnable"), nullptr);
  EXPECT_FALSE(ai().configured());
  EXPECT_TRUE(service_.bodies().empty());

  // Enable switches AI on in the core; still nothing is sent.
  QTest::mouseClick(shown_.window.get(), Qt::LeftButton, {},
                    toggle->mapToScene(QPointF(18, toggle->height() / 2)).toPoint());
  ASSERT_TRUE(pumpUntil([&] { return find("consentEnable") != nullptr; }));
  press("consentEnable");
  ASSERT_TRUE(pumpUntil([&] { return ai().configured() && find("testConnection") != nullptr; }))
      << ai().error().value_or("AI did not come on");
  EXPECT_TRUE(toggle->property("checked").toBool());
  EXPECT_TRUE(service_.bodies().empty()) << "consent alone sent a request";

  // The connection test saves, prepares and previews; Send posts the shown bytes.
  press("testConnection");
  ASSERT_TRUE(pumpUntil([&] { return find("previewSend") != nullptr; }))
      << ai().error().value_or("no preview");
  const std::string shownBody = find("bodyText")->property("text").toString().toStdString();
  EXPECT_TRUE(service_.bodies().empty());
  press("previewSend");
  ASSERT_TRUE(pumpUntil([&] { return find("verifiedLabel") != nullptr; }))
      << ai().error().value_or("not verified");
  ASSERT_EQ(service_.bodies().size(), 1u);
  EXPECT_EQ(platform::decode_utf8_repairing(service_.bodies()[0]), shownBody);
  EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
}

// The settings show the stored configuration whenever they show: here the section's own
// refresh is overtaken (as by a reset at start) and the stored configuration arrives later by
// another road; the form then shows it, and saving it sends it back unchanged.
TEST_F(AiViewsLoopbackTest, TheSettingsShowTheStoredConfigurationOnceTheCoreHasIt) {
  store(true);
  const velk::v1::AiConfiguration stored = ai().status().configuration();
  restartLayer();
  harness::WarningCatcher warnings;
  QQuickItem* view = show(QStringLiteral("AiSettingsView { width: 640 }"), {700, 1000}, false);
  ASSERT_NE(view, nullptr);
  // The section's own refresh is under way; a reset overtakes it, so it ends unanswered and
  // the stored configuration reaches the coordinator only by the start-up refresh after it.
  ai().cancelAllRequests();
  ASSERT_TRUE(pumpUntil([&] { return !ai().coreBusy(); }));

  std::optional<bool> refreshed;
  ai().refresh([&] { refreshed = true; });
  ASSERT_TRUE(pumpUntil([&] { return refreshed.has_value() && !ai().coreBusy(); }));
  ASSERT_NE(find("configurationPart"), nullptr);
  ASSERT_NE(find("ownBlock"), nullptr) << "the stored service is the user's own";
  EXPECT_EQ(find("endpointField")->property("text").toString().toStdString(), stored.endpoint());
  EXPECT_EQ(find("modelField")->property("text").toString().toStdString(), stored.model_id());
  EXPECT_EQ(find("dailyLimit")->property("value").toInt(), int(stored.daily_case_limit()));

  press("saveService");
  ASSERT_TRUE(pumpUntil([&] { return !ai().configuring() && !ai().coreBusy(); }));
  EXPECT_EQ(ai().error(), std::nullopt);
  EXPECT_EQ(ai().status().configuration().SerializeAsString(), stored.SerializeAsString())
      << "the save wrote over the stored configuration";
  EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
}

// Asking again about a finding whose explanation is stored: no preview and no request; the
// view says the stored explanation below is the answer.
TEST_F(AiViewsLoopbackTest, AskingAgainAboutAnExplainedFindingPointsAtTheStoredExplanation) {
  const std::string finding = findingOfAnUnsignedProgram();
  ASSERT_FALSE(finding.empty());
  store(true);
  harness::WarningCatcher warnings;
  QQuickItem* view = show(QStringLiteral("AiExplanationView { width: 560; findingID: \"%1\" }")
                              .arg(QString::fromStdString(finding)),
                          {700, 640});
  ASSERT_NE(view, nullptr);
  auto* explanation =
      qobject_cast<AiExplanationPresenter*>(view->property("screenModel").value<QObject*>());
  ASSERT_NE(explanation, nullptr);
  press("explainButton");
  ASSERT_TRUE(pumpUntil([&] { return find("previewSend") != nullptr; }))
      << ai().error().value_or("no preview");
  press("previewSend");
  ASSERT_TRUE(pumpUntil([&] { return explanation->cards().count() == 1; }))
      << ai().error().value_or("no assessment");
  EXPECT_EQ(find("explainStored"), nullptr);

  press("explainButton");
  ASSERT_TRUE(pumpUntil([&] { return find("explainStored") != nullptr; }))
      << "asking again showed nothing: " << ai().error().value_or("no error either");
  EXPECT_EQ(find("explainStored")->property("text").toString(),
            "This finding already has an AI explanation, shown below. No new request was sent.");
  EXPECT_EQ(find("previewSend"), nullptr);
  EXPECT_EQ(service_.bodies().size(), 1u);
  EXPECT_EQ(explanation->cards().count(), 1);
  EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
}

// No Secret Service on the session bus: saving a key says it could not be stored and why, and
// the field keeps what was typed; without a stored key the connection test still reaches the
// loopback service, with no Authorization header.
TEST_F(AiViewsWithoutSecretServiceTest, AKeyThatCannotBeStoredIsSaidAndRequestsGoWithoutOne) {
  store(true);
  harness::WarningCatcher warnings;
  QQuickItem* view = show(QStringLiteral("AiSettingsView { width: 640 }"), {700, 1000});
  ASSERT_NE(view, nullptr);
  auto* settings =
      qobject_cast<AiSettingsPresenter*>(view->property("screenModel").value<QObject*>());
  ASSERT_NE(settings, nullptr);
  ASSERT_NE(find("keyField"), nullptr);
  settings->setKey("sk-typed-here");
  press("saveService");
  ASSERT_TRUE(pumpUntil([&] { return !ai().configuring() && !ai().coreBusy(); }));
  ASSERT_NE(find("serviceError"), nullptr);
  EXPECT_EQ(find("serviceError")->property("text").toString(),
            "The API key could not be stored: no secret store (Secret Service) is running on this "
            "desktop.");
  EXPECT_EQ(find("keyField")->property("text").toString(), "sk-typed-here");
  EXPECT_TRUE(service_.bodies().empty());

  // The user leaves the key out and tests the connection: it reaches the service, keyless.
  settings->setKey("");
  press("testConnection");
  ASSERT_TRUE(pumpUntil([&] { return find("previewSend") != nullptr; }))
      << ai().error().value_or("no preview");
  press("previewSend");
  ASSERT_TRUE(pumpUntil([&] { return find("verifiedLabel") != nullptr; }))
      << ai().error().value_or("not verified");
  EXPECT_EQ(service_.authorizations(), std::vector<std::string>{"<none>"});
  EXPECT_EQ(find("serviceError"), nullptr);
  EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
}

// A locked keyring: saving a key with a new model says the secret store is locked and that
// everything else was saved, which it was (the core holds the new model); the field keeps the
// key typed. The connection test then says it was not run, and nothing reaches the service.
TEST_F(AiViewsLoopbackTest, AKeyForALockedKeyringIsSaidAndKept) {
  store(true);
  const velk::v1::AiConfiguration stored = ai().status().configuration();
  ASSERT_EQ(ai::testing::PrivateSecretService::lockDefaultCollection(), "");

  harness::WarningCatcher warnings;
  QQuickItem* view = show(QStringLiteral("AiSettingsView { width: 640 }"), {700, 1000});
  ASSERT_NE(view, nullptr);
  auto* settings =
      qobject_cast<AiSettingsPresenter*>(view->property("screenModel").value<QObject*>());
  ASSERT_NE(settings, nullptr);
  settings->setKey("sk-for-a-locked-store");
  settings->setModelID("qwen3:8b");
  press("saveService");
  ASSERT_TRUE(pumpUntil([&] { return !ai().configuring() && !ai().coreBusy(); }));
  ASSERT_NE(find("serviceError"), nullptr);
  EXPECT_EQ(find("serviceError")->property("text").toString(),
            "The API key could not be stored: the desktop's secret store is locked. Unlock it and "
            "try again.");
  ASSERT_NE(find("serviceNote"), nullptr);
  EXPECT_EQ(find("serviceNote")->property("text").toString(),
            "The other settings were saved; only the API key was not.");
  EXPECT_EQ(find("keyField")->property("text").toString(), "sk-for-a-locked-store");
  velk::v1::AiConfiguration expected = stored;
  expected.set_model_id("qwen3:8b");
  EXPECT_EQ(ai().status().configuration().SerializeAsString(), expected.SerializeAsString());

  press("testConnection");
  ASSERT_TRUE(pumpUntil([&] { return !ai().configuring() && !ai().coreBusy(); }));
  ASSERT_NE(find("serviceNote"), nullptr);
  EXPECT_EQ(find("serviceNote")->property("text").toString(),
            "The other settings were saved; only the API key was not, so the connection was not "
            "tested.");
  EXPECT_EQ(find("previewSend"), nullptr);
  EXPECT_TRUE(service_.bodies().empty());
  EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
}

}  // namespace
}  // namespace velk::app::screens
