#include "app/shell/velk_app.h"

#include <QtQml/qqmlextensionplugin.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QLocale>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSocketNotifier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "app/ai/ai_layer.h"
#include "app/client/velk_core_client.h"
#include "app/collection/default_dependencies.h"
#include "app/inventory/inventory_helper_client.h"
#include "app/model/localization.h"
#include "app/screens/ai_views_coordinator.h"
#include "app/screens/ai_views_presenters.h"
#include "app/screens/screens_controller.h"
#include "app/screens/settings_dashboard_host.h"
#include "app/services/freedesktop_notification_center.h"
#include "app/services/location_database_updater.h"
#include "app/shell/dashboard_composition.h"
#include "app/shell/qt_translations.h"
#include "app/ui/frame_presenter.h"
#include "app/ui/ui_presenter.h"
#include "app/viewmodel/app_language.h"
#include "app/viewmodel/core_service.h"
#include "app/viewmodel/dashboard_view_model.h"
#include "app/viewmodel/inventory_service.h"
#include "app/viewmodel/startup_task.h"
#include "app/viewmodel/state_dump.h"
#include "app/viewmodel/this_device.h"
#include "platform/bundle/bundle.h"
#include "platform/exec/qt_main_executor.h"
#include "platform/exec/serial_queue.h"
#include "platform/settings/folders.h"
#include "platform/settings/settings.h"

Q_IMPORT_QML_PLUGIN(Velk_UiPlugin)
Q_IMPORT_QML_PLUGIN(Velk_ScreensPlugin)

namespace velk::app::shell {
namespace {

namespace fs = std::filesystem;
using viewmodel::DashboardProperty;
using viewmodel::DashboardViewModel;

// The one window: 1200 by 820 at first, never smaller than 1180 by 680, the dashboard frame
// with its screens filling it once the store is open. Built anew when the interface language
// changes.
constexpr char kWindowQml[] = R"(import QtQuick
import QtQuick.Window
import Velk.Ui
import Velk.Screens

Window {
    id: window
    property DashboardFramePresenter presenter
    property ScreensController screens
    property AiViewsController aiViews
    width: 1200
    height: 820
    minimumWidth: 1180
    minimumHeight: 680
    visible: true
    Loader {
        anchors.fill: parent
        active: window.presenter !== null && window.screens !== null
        sourceComponent: Component {
            ScreensFrame {
                objectName: "dashboard"
                frame: window.presenter
                controller: window.screens
                aiController: window.aiViews
            }
        }
    }
}
)";

// The main loop's executor. The dashboard state and its services may hold it after the
// application is gone (a test keeping the state), so it lives as long as the program.
platform::Executor& mainLoop() {
  static platform::QtMainExecutor executor;
  return executor;
}

// Test actions that arrive before the screens exist wait for them, up to this many.
constexpr size_t kMaxWaitingTestActions = 256;

// SIGTERM and SIGINT end the event loop like closing the window, so the store is closed and
// the services stop in order. The handler only writes one byte to a pipe.
int quitPipe[2] = {-1, -1};

void requestQuit(int) {
  const char byte = 1;
  [[maybe_unused]] ssize_t ignored = ::write(quitPipe[1], &byte, 1);
}

// The AI layer as the dashboard and the decisions see it. The layer talks to the core client the
// dashboard owns, so it is shut down before the dashboard goes; after that it reports "not
// configured" and clearing touches nothing.
class AiLayerLink final : public viewmodel::AiCoordinating, public services::AiClearing {
 public:
  explicit AiLayerLink(std::unique_ptr<ai::AiLayer> layer) : layer_(std::move(layer)) {}

  void shutDown() { layer_.reset(); }
  // The coordinator the AI views observe; none once shut down.
  ai::AiCoordinator* coordinator() { return layer_ ? &layer_->coordinator() : nullptr; }

  bool configured() const override { return layer_ && layer_->coordinator().configured(); }
  std::string statusText() const override {
    return layer_ ? layer_->coordinator().statusText() : "not configured";
  }

  uint64_t cancelAllRequests() override {
    return layer_ ? layer_->coordinator().cancelAllRequests() : 0;
  }
  uint64_t configurationGeneration() const override {
    return layer_ ? layer_->coordinator().configurationGeneration() : 0;
  }
  void setError(std::string key) override {
    if (layer_) layer_->coordinator().setError(std::move(key));
  }
  void resumeAfterClearing() override {
    if (!layer_) return;
    layer_->coordinator().setNetworkSuspended(false);
    layer_->coordinator().refresh();
  }

 private:
  std::unique_ptr<ai::AiLayer> layer_;
};

}  // namespace

struct VelkApp::Private {
  explicit Private(Options o)
      : options(std::move(o)),
        defaults(options.settingsFile.value_or(platform::settings_file("velk").value_or(
            fs::temp_directory_path() / "velk-settings.json"))) {}

  Options options;
  std::weak_ptr<Private> self;
  platform::Settings defaults;
  platform::Executor& main = mainLoop();
  // Downloads of the location databases run here, never on the window's thread.
  platform::SerialQueue locationQueue{"org.velk.location-update"};
  // The application summaries, a pass over every flow, run here.
  platform::SerialQueue summaryQueue{"org.velk.summaries"};
  std::optional<fs::path> dumpFile;
  // A dump is written a moment after a change, once for every change meanwhile: under a flood
  // of flows a document of every flow per change would take the window's thread from them.
  bool dumpScheduled = false;

  // The composition, made once the store is open.
  std::shared_ptr<viewmodel::InventoryRecorder> recorder;
  std::shared_ptr<viewmodel::LocationUpdating> locationUpdater;
  // The AI coordinator is made right after the core client and talks to it (to no core when
  // the store could not be opened); the dashboard hands it to the AI screens.
  std::shared_ptr<AiLayerLink> ai;
  std::shared_ptr<DashboardViewModel> model;
  std::shared_ptr<void> languageObservation;

  // Qt's own words in the language in force, replaced before the window is drawn again.
  QtTranslations qtTranslations;
  // The window and what it shows.
  QQmlEngine engine;
  std::unique_ptr<ui::DashboardFramePresenter> presenter;
  // What the settings screen reads and changes; it outlives the controller that holds it.
  std::unique_ptr<screens::SettingsDashboardHost> settingsHost;
  std::unique_ptr<screens::ScreensController> screens;
  // The AI views' way to the coordinator; they go before the AI layer does.
  std::unique_ptr<screens::AiCoordinatorViews> aiViews;
  std::unique_ptr<screens::AiViewsController> aiViewsController;
  std::unique_ptr<QObject> window;
  std::unique_ptr<viewmodel::StartupTask> task;

  // Outside signals and the test hook.
  std::unique_ptr<QSocketNotifier> quitNotifier;
  std::unique_ptr<QSocketNotifier> actionsNotifier;
  int actionsFd = -1;
  std::string actionsBuffer;
  std::vector<viewmodel::TestAction> waitingActions;

  void settleLanguage();
  void watchQuitSignals();
  void watchTestActions();
  void runTestActions();
  bool buildWindow();
  void fillWindow();
  void openStore();
  void compose(Result<std::unique_ptr<VelkCoreClient>> core);
  void observe();
  void scheduleDump();
  void tearDown();
};

VelkApp::Options VelkApp::optionsFromArguments(const std::vector<std::string>& arguments) {
  Options options;
  options.startMonitoringRequested = viewmodel::startMonitoringRequested(arguments);
  return options;
}

VelkApp::VelkApp(Options options) : d_(std::make_shared<Private>(std::move(options))) {
  d_->self = d_;
  d_->settleLanguage();
  if (const char* dump = std::getenv(viewmodel::kStateDumpVariable); dump && *dump) {
    d_->dumpFile = fs::path(dump);
  }
  d_->engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  // Qt.quit() from the window (the frame's Quit shortcut) ends the event loop like closing it.
  QObject::connect(&d_->engine, &QQmlEngine::quit, QCoreApplication::instance(),
                   &QCoreApplication::quit, Qt::QueuedConnection);
  // A change of the language setting rebuilds the window's content (which restarts the
  // start-up task) and refreshes the snapshot so texts made from it follow.
  std::weak_ptr<Private> weak = d_;
  d_->languageObservation = d_->defaults.observe([weak](const std::string& key) {
    if (key != kAppLanguageDefaultsKey) return;
    auto self = weak.lock();
    if (!self) return;
    self->main.post([weak] {
      auto d = weak.lock();
      if (!d) return;
      d->buildWindow();
      if (d->model) d->model->refreshSnapshot();
    });
  });
}

VelkApp::~VelkApp() { d_->tearDown(); }

// The language is settled before the first text or the state object exists.
void VelkApp::Private::settleLanguage() {
  std::vector<std::string> preferred;
  for (const QString& tag : QLocale::system().uiLanguages()) preferred.push_back(tag.toStdString());
  viewmodel::settleInterfaceLanguage(defaults, preferred);
}

bool VelkApp::start() {
  d_->watchQuitSignals();
  d_->watchTestActions();
  if (!d_->buildWindow()) return false;
  d_->openStore();
  return true;
}

int VelkApp::run() {
  if (!start()) return 1;
  const int status = QGuiApplication::exec();
  d_->tearDown();
  return status;
}

QObject* VelkApp::window() const { return d_->window.get(); }

std::shared_ptr<DashboardViewModel> VelkApp::dashboard() const { return d_->model; }

// The store is opened on the core client's worker; the window stays responsive meanwhile and
// is filled when the answer comes back on the main loop.
void VelkApp::Private::openStore() {
  VelkCoreClient::Options coreOptions;
  coreOptions.mainExecutor = &main;
  coreOptions.functions = options.coreFunctions;
  coreOptions.dataHome = options.dataHome;
  VelkCoreClient::open(std::move(coreOptions),
                       [weak = self](Result<std::unique_ptr<VelkCoreClient>> core) {
                         if (auto d = weak.lock()) d->compose(std::move(core));
                       });
}

// The services in the order they depend on each other, then the dashboard state that owns
// them, then the window's content.
void VelkApp::Private::compose(Result<std::unique_ptr<VelkCoreClient>> core) {
  DashboardViewModel::Dependencies deps;
  deps.main = &main;
  deps.defaults = &defaults;
  deps.device = viewmodel::thisDevice();
  deps.provider =
      collection::RealNetworkFlowProvider::create(collection::defaultProviderDependencies(main));
  VelkCoreClient* coreClient = nullptr;
  if (core.ok()) {
    coreClient = core.value().get();
    deps.core = std::make_shared<viewmodel::CoreClientService>(std::move(core).value());
  } else {
    deps.coreInitializationError = localizedDescription(core.error());
  }
  // The AI coordinator comes next, on the core client just made (none when the store could
  // not be opened), and is kept in `ai` for the application's whole run.
  ai = std::make_shared<AiLayerLink>(ai::AiLayer::create(coreClient, main, defaults));
  deps.ai = ai;
  deps.aiClearing = ai.get();
  if (ai::AiCoordinator* coordinator = ai->coordinator()) {
    aiViews = std::make_unique<screens::AiCoordinatorViews>(*coordinator);
    aiViewsController = std::make_unique<screens::AiViewsController>(*aiViews);
  }
  // The helper's socket comes from its bundle under share/velk, as the filter's does.
  const std::optional<fs::path> ownExe = platform::own_executable();
  const std::optional<fs::path> shared =
      ownExe ? platform::share_dir_for_executable(*ownExe) : std::nullopt;
  std::shared_ptr<viewmodel::InventoryScheduling> inventory =
      std::make_shared<viewmodel::HostInventoryService>(
          velk::inventory::helper_socket_from_bundle(shared));
  // With a state dump, the inventory's listening-socket section is recorded for it too.
  if (dumpFile) {
    // Called on the inventory's queue; the dump is written on the main loop.
    auto changed = [weak = self, main = &main] {
      main->post([weak] {
        if (auto d = weak.lock()) d->scheduleDump();
      });
    };
    recorder =
        std::make_shared<viewmodel::InventoryRecorder>(std::move(inventory), std::move(changed));
    deps.inventory = recorder;
  } else {
    deps.inventory = std::move(inventory);
  }
  // "Installed" on Linux: running from the install prefix, or from the build's stage as the
  // run command starts it; never from a build or download folder.
  deps.installedInApplications = [] {
    std::optional<fs::path> exe = platform::own_executable();
    return exe && platform::runs_as_installed(*exe);
  };
  // Alerts go to the desktop's notification service on the session bus.
  deps.notifications = std::make_shared<services::FreedesktopNotificationCenter>();
  // The location databases live in the data folder; the copies shipped with the program in
  // share/velk beside it.
  const std::optional<fs::path> dataHome =
      options.dataHome ? options.dataHome() : platform::data_home();
  if (dataHome) {
    locationUpdater = std::make_shared<viewmodel::LocationUpdaterService>(
        services::LocationDatabaseUpdater::make(*dataHome, shared));
    deps.locationUpdater = locationUpdater;
    deps.locationWork = &locationQueue;
  }
  // The application summaries and the flows' location pass walk every flow: never on the
  // window's thread.
  deps.summaryWork = &summaryQueue;
  deps.flowWork = &summaryQueue;
  model = composeDashboard(std::move(deps));
  observe();
  if (dumpFile) viewmodel::writeStateDump(*model, *dumpFile, recorder.get());
  fillWindow();
}

void VelkApp::Private::observe() {
  std::weak_ptr<DashboardViewModel> weak = model;
  model->setObserver([self = self, weak](DashboardProperty property) {
    auto model = weak.lock();
    auto d = self.lock();
    if (!model || !d) return;
    // The screens read every published property; their controller coalesces the changes.
    if (d->screens) d->screens->stateChanged();
    switch (property) {
      case DashboardProperty::kSelectedSection:
      case DashboardProperty::kMonitoringStatus:
      case DashboardProperty::kAlertBanner:
      case DashboardProperty::kPresentedFindingID:
      case DashboardProperty::kFindings:
        if (d->presenter) d->presenter->refresh();
        break;
      default:
        break;
    }
    if (d->dumpFile &&
        (property == DashboardProperty::kFlows || property == DashboardProperty::kFindings ||
         property == DashboardProperty::kMonitoringStatus ||
         property == DashboardProperty::kIsMonitoring ||
         property == DashboardProperty::kBlockedPrograms ||
         property == DashboardProperty::kEnforcementActive)) {
      d->scheduleDump();
    }
  });
}

void VelkApp::Private::scheduleDump() {
  constexpr std::chrono::milliseconds kDumpDelay{200};
  if (!dumpFile || dumpScheduled) return;
  dumpScheduled = true;
  main.post_after(kDumpDelay, [weak = self] {
    auto d = weak.lock();
    if (!d) return;
    d->dumpScheduled = false;
    if (d->model) viewmodel::writeStateDump(*d->model, *d->dumpFile, d->recorder.get());
  });
}

// The window itself, shown at once; its content when there is a dashboard state.
bool VelkApp::Private::buildWindow() {
  task.reset();
  window.reset();
  QLocale::setDefault(
      QLocale(QString::fromStdString(viewmodel::windowLocaleName(currentLanguage()))));
  // Qt's dialogs (the export's save dialog) speak the chosen language too; the window made
  // below reads Qt's words through the catalogs in force.
  qtTranslations.apply(currentLanguage());
  engine.retranslate();
  // The design system is handed the language in force (its singleton exists from the second
  // window on).
  if (auto* ui = engine.singletonInstance<ui::UiPresenter*>(qmlTypeId("Velk.Ui", 1, 0, "Ui"))) {
    ui->setLanguage(QString::fromStdString(viewmodel::windowLocaleName(currentLanguage())));
  }
  QQmlComponent component(&engine);
  component.setData(QByteArray(kWindowQml), QUrl(QStringLiteral("qrc:/velk/Window.qml")));
  window.reset(component.create());
  if (!window) {
    std::fprintf(stderr, "velk: the window could not be built: %s\n",
                 component.errorString().toStdString().c_str());
    return false;
  }
  if (auto* quick = qobject_cast<QQuickWindow*>(window.get())) {
    quick->setTitle(QString::fromStdString(localize("Velk")));
  }
  if (model) fillWindow();
  return true;
}

// The dashboard frame with its screens, and the window's start-up task.
void VelkApp::Private::fillWindow() {
  task.reset();
  presenter = std::make_unique<ui::DashboardFramePresenter>(*model);
  screens.reset();
  screens = std::make_unique<screens::ScreensController>(*model);
  screens->runPassesOnWorker();
  if (!settingsHost)
    settingsHost = std::make_unique<screens::SettingsDashboardHost>(*model, defaults);
  screens->setSettingsHost(settingsHost.get());
  if (window) {
    window->setProperty("presenter", QVariant::fromValue(presenter.get()));
    window->setProperty("screens", QVariant::fromValue(screens.get()));
    window->setProperty("aiViews", QVariant::fromValue(aiViewsController.get()));
  }
  task = std::make_unique<viewmodel::StartupTask>(model, main, options.startMonitoringRequested);
  task->start();
  runTestActions();
}

void VelkApp::Private::watchQuitSignals() {
  // One pipe for the process; each application watches it while it lives.
  if (quitNotifier) return;
  if (quitPipe[0] < 0 && ::pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  quitNotifier = std::make_unique<QSocketNotifier>(quitPipe[0], QSocketNotifier::Read);
  QObject::connect(quitNotifier.get(), &QSocketNotifier::activated, [] {
    char byte = 0;
    while (::read(quitPipe[0], &byte, 1) > 0) {
    }
    QGuiApplication::quit();
  });
  struct sigaction action {};
  action.sa_handler = requestQuit;
  ::sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

// The test hook's FIFO is opened for writing too, so it never reads as closed between two
// writers.
void VelkApp::Private::watchTestActions() {
  const char* actions = std::getenv(viewmodel::kTestActionsVariable);
  if (actionsNotifier || !actions || !*actions) return;
  actionsFd = ::open(actions, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  struct stat st {};
  if (actionsFd >= 0 && (::fstat(actionsFd, &st) != 0 || !S_ISFIFO(st.st_mode))) {
    ::close(actionsFd);
    actionsFd = -1;
  }
  if (actionsFd < 0) return;
  actionsNotifier = std::make_unique<QSocketNotifier>(actionsFd, QSocketNotifier::Read);
  // The notifier is the application's own and goes before it: `this` outlives the handler.
  Private* d = this;
  QObject::connect(actionsNotifier.get(), &QSocketNotifier::activated, [d] {
    char chunk[1024];
    ssize_t n = 0;
    while ((n = ::read(d->actionsFd, chunk, sizeof chunk)) > 0) {
      d->actionsBuffer.append(chunk, static_cast<size_t>(n));
    }
    for (auto& action : viewmodel::takeTestActions(d->actionsBuffer)) {
      if (d->waitingActions.size() < kMaxWaitingTestActions) {
        d->waitingActions.push_back(std::move(action));
      }
    }
    d->runTestActions();
  });
}

// The actions act as the window's buttons would, so they wait for the screens.
void VelkApp::Private::runTestActions() {
  if (!screens) return;
  std::vector<viewmodel::TestAction> actions = std::move(waitingActions);
  waitingActions.clear();
  for (const viewmodel::TestAction& action : actions) {
    const QString argument = QString::fromStdString(action.argument);
    if (action.kind == viewmodel::TestAction::Kind::kBlock) {
      screens->blockApplication(argument);
    } else {
      screens->unblockPath(argument);
    }
  }
}

// In order: no more outside input, no download holding the location queue (and so the exit)
// for up to a minute, then the window and the dashboard state.
void VelkApp::Private::tearDown() {
  quitNotifier.reset();
  actionsNotifier.reset();
  if (actionsFd >= 0) ::close(actionsFd);
  actionsFd = -1;
  if (locationUpdater) locationUpdater->stop();
  languageObservation.reset();
  window.reset();
  aiViewsController.reset();
  aiViews.reset();
  if (ai) ai->shutDown();
  task.reset();
  screens.reset();
  settingsHost.reset();
  presenter.reset();
  model.reset();
}

}  // namespace velk::app::shell
