#include "app/shell/velk_app.h"

#include <QtQml/qqmlextensionplugin.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QLocale>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSocketNotifier>
#include <cstdio>
#include <optional>
#include <utility>

#include "app/ai/ai_layer.h"
#include "app/ai/ai_views_side.h"
#include "app/client/velk_core_client.h"
#include "app/collection/default_dependencies.h"
#include "app/inventory/inventory_helper_client.h"
#include "app/model/localization.h"
#include "app/screens/ai/ai_views_presenters.h"
#include "app/screens/dashboard_host.h"
#include "app/screens/screens_controller.h"
#include "app/services/freedesktop_notification_center.h"
#include "app/services/location_database_updater.h"
#include "app/shell/qt_translations.h"
#include "app/ui/frame_presenter.h"
#include "app/ui/ui_presenter.h"
#include "app/viewmodel/app_language.h"
#include "app/viewmodel/dashboard_composition.h"
#include "app/viewmodel/dashboard_view_model.h"
#include "app/viewmodel/inventory_service.h"
#include "app/viewmodel/startup_task.h"
#include "app/viewmodel/this_device.h"
#include "platform/bundle/bundle.h"
#include "platform/exec/qt_main_executor.h"
#include "platform/exec/repeating_timer.h"
#include "platform/exec/serial_queue.h"
#include "platform/process/heap.h"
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
// with its screens filling it once the store is open. A change of the interface language
// makes its content again inside the same window (see `relocalize`).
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

// The item named `name` in the window's drawn tree. Content being replaced has left that tree
// already, though it stays among the window's objects until the event loop deletes it.
QQuickItem* drawnItem(QQuickItem* item, const QString& name) {
  if (!item) return nullptr;
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* found = drawnItem(child, name)) return found;
  }
  return nullptr;
}

QQuickItem* drawnItem(QObject* window, const QString& name) {
  auto* quick = qobject_cast<QQuickWindow*>(window);
  return quick ? drawnItem(quick->contentItem(), name) : nullptr;
}

// The settings page's scroll position, when the settings are shown.
std::optional<qreal> settingsScroll(QObject* window) {
  QQuickItem* page = drawnItem(window, QStringLiteral("settingsScreen"));
  if (!page) return std::nullopt;
  return page->property("contentY").toReal();
}

void keepSettingsScroll(QObject* window, qreal contentY) {
  if (QQuickItem* page = drawnItem(window, QStringLiteral("settingsScreen"))) {
    page->setProperty("keptContentY", contentY);
  }
}

// The AI settings' form, while the settings show it.
QObject* aiSettingsForm(QObject* window) {
  QQuickItem* slot = drawnItem(window, QStringLiteral("aiSettingsSlot"));
  QObject* view = slot ? slot->property("item").value<QObject*>() : nullptr;
  return view ? view->property("screenModel").value<QObject*>() : nullptr;
}

QString typedApiKey(QObject* window) {
  QObject* form = aiSettingsForm(window);
  return form ? form->property("key").toString() : QString();
}

void keepTypedApiKey(QObject* window, const QString& key) {
  if (QObject* form = aiSettingsForm(window)) {
    QMetaObject::invokeMethod(form, "setKey", Q_ARG(QString, key));
  }
}

// The main loop's executor. The dashboard state and its services may hold it after the
// application is gone (a test keeping the state), so it lives as long as the program.
platform::Executor& mainLoop() {
  static platform::QtMainExecutor executor;
  return executor;
}

// SIGTERM and SIGINT end the event loop like closing the window, so the store is closed and
// the services stop in order. The handler only writes one byte to a pipe.
int quitPipe[2] = {-1, -1};

void requestQuit(int) {
  const char byte = 1;
  [[maybe_unused]] ssize_t ignored = ::write(quitPipe[1], &byte, 1);
}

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

  // The composition, made once the store is open.
  std::shared_ptr<viewmodel::LocationUpdating> locationUpdater;
  // The AI coordinator is made right after the core client and talks to it (to no core when
  // the store could not be opened); the dashboard hands it to the AI screens.
  std::unique_ptr<ai::AiLayer> ai;
  std::shared_ptr<DashboardViewModel> model;
  std::shared_ptr<void> languageObservation;

  // Qt's own words in the language in force, replaced before the window is drawn again.
  QtTranslations qtTranslations;
  // The window and what it shows.
  QQmlEngine engine;
  // The screens' and the frame's way to the dashboard state; it outlives what holds it.
  std::unique_ptr<screens::DashboardHost> host;
  std::unique_ptr<ui::DashboardFramePresenter> presenter;
  std::unique_ptr<screens::ScreensController> screens;
  // The AI views' way to the coordinator; they go before the AI layer does.
  std::unique_ptr<ai::AiViewsSide> aiViews;
  std::unique_ptr<screens::AiViewsController> aiViewsController;
  std::unique_ptr<QObject> window;
  std::unique_ptr<viewmodel::StartupTask> task;

  // Outside signals.
  std::unique_ptr<QSocketNotifier> quitNotifier;
  // The heap's free pages, handed back to the system every few seconds off the window's
  // thread: a pass locks each arena in turn for tens of milliseconds.
  platform::SerialQueue heapQueue{"org.velk.heap"};
  platform::RepeatingTimer heapRelease;

  void settleLanguage();
  void watchQuitSignals();
  void applyLanguage();
  bool buildWindow();
  void relocalize();
  void fillWindow();
  void openStore();
  void compose(Result<std::unique_ptr<VelkCoreClient>> core);
  void observe();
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
      d->relocalize();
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
  // glibc hands back by itself only the free memory at the top of an arena.
  d_->heapRelease.start(d_->heapQueue, platform::kHeapReleaseInterval, /*fire_now=*/false,
                        [] { platform::release_free_heap_pages(); });
  if (d_->options.hooks) d_->options.hooks->started(d_->main);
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
    deps.core = std::shared_ptr<VelkCoreClient>(std::move(core).value());
  } else {
    deps.coreInitializationError = localizedDescription(core.error());
  }
  // The AI coordinator comes next, on the core client just made (none when the store could
  // not be opened), and is kept in `ai` for the application's whole run.
  ai = ai::AiLayer::create(coreClient, main, defaults);
  deps.aiClearing = ai.get();
  aiViews = std::make_unique<ai::AiViewsSide>(ai->coordinator());
  aiViewsController = std::make_unique<screens::AiViewsController>(*aiViews);
  // The helper's socket comes from its bundle under share/velk, as the filter's does.
  const std::optional<fs::path> ownExe = platform::own_executable();
  const std::optional<fs::path> shared =
      ownExe ? platform::share_dir_for_executable(*ownExe) : std::nullopt;
  std::shared_ptr<viewmodel::InventoryScheduling> inventory =
      std::make_shared<viewmodel::HostInventoryService>(
          velk::inventory::helper_socket_from_bundle(shared));
  if (options.hooks) inventory = options.hooks->inventory(std::move(inventory));
  deps.inventory = std::move(inventory);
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
  model = viewmodel::composeDashboard(std::move(deps));
  observe();
  if (options.hooks) options.hooks->composed(model);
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
    if (d->options.hooks) d->options.hooks->changed(property);
  });
}

// The language in force for what the window shows from here on: the locale, Qt's own words,
// the design system's language.
void VelkApp::Private::applyLanguage() {
  QLocale::setDefault(
      QLocale(QString::fromStdString(viewmodel::windowLocaleName(currentLanguage()))));
  // Qt's own words (its stock controls' and dialogs') follow the chosen language too; what the
  // window shows from here on reads them through the catalogs in force.
  qtTranslations.apply(currentLanguage());
  engine.retranslate();
  // The design system is handed the language in force (its singleton exists once a window has
  // used it: from the first change of language on).
  if (auto* ui = engine.singletonInstance<ui::UiPresenter*>(qmlTypeId("Velk.Ui", 1, 0, "Ui"))) {
    ui->setLanguage(QString::fromStdString(viewmodel::windowLocaleName(currentLanguage())));
  }
}

// The window itself, shown at once; its content when there is a dashboard state.
bool VelkApp::Private::buildWindow() {
  task.reset();
  window.reset();
  applyLanguage();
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

// A new interface language: the window's content is made again in it, inside the same window,
// which keeps showing its last frame until the new content's first one (a new window went
// black until it was first drawn). The content is made in one go on this thread, so no frame
// is drawn half-made. What the user had on the settings page stays: where it was scrolled
// and an API key typed but not saved yet (carried in memory from the old form to the new,
// never written anywhere).
void VelkApp::Private::relocalize() {
  if (!window) {
    buildWindow();
    return;
  }
  const std::optional<qreal> scrolled = settingsScroll(window.get());
  const QString typedKey = typedApiKey(window.get());
  applyLanguage();
  if (auto* quick = qobject_cast<QQuickWindow*>(window.get())) {
    quick->setTitle(QString::fromStdString(localize("Velk")));
  }
  if (!model) return;
  // The old content goes first; its presenter and controller are deleted after it, by the
  // event loop, so nothing of it outlives what it reads.
  window->setProperty("screens", QVariant::fromValue<screens::ScreensController*>(nullptr));
  window->setProperty("presenter", QVariant::fromValue<ui::DashboardFramePresenter*>(nullptr));
  task.reset();
  if (presenter) presenter.release()->deleteLater();
  if (screens) screens.release()->deleteLater();
  fillWindow();
  if (scrolled) keepSettingsScroll(window.get(), *scrolled);
  if (!typedKey.isEmpty()) keepTypedApiKey(window.get(), typedKey);
}

// The dashboard frame with its screens, and the window's start-up task.
void VelkApp::Private::fillWindow() {
  task.reset();
  if (!host) host = std::make_unique<screens::DashboardHost>(*model, defaults);
  presenter = std::make_unique<ui::DashboardFramePresenter>(*host);
  screens.reset();
  screens = std::make_unique<screens::ScreensController>(*host);
  screens->runPassesOnWorker();
  screens->setSettingsHost(host.get());
  if (window) {
    window->setProperty("presenter", QVariant::fromValue(presenter.get()));
    window->setProperty("screens", QVariant::fromValue(screens.get()));
    window->setProperty("aiViews", QVariant::fromValue(aiViewsController.get()));
  }
  task = std::make_unique<viewmodel::StartupTask>(model, main, options.startMonitoringRequested);
  task->start();
  if (options.hooks) options.hooks->screensReady(*screens);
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

// In order: no more outside input, no download holding the location queue (and so the exit)
// for up to a minute, then the window and the dashboard state.
void VelkApp::Private::tearDown() {
  quitNotifier.reset();
  heapRelease.cancel();
  if (options.hooks) options.hooks->tearDown();
  if (locationUpdater) locationUpdater->stop();
  languageObservation.reset();
  window.reset();
  aiViewsController.reset();
  aiViews.reset();
  if (ai) ai->shutDown();
  task.reset();
  screens.reset();
  presenter.reset();
  host.reset();
  model.reset();
}

}  // namespace velk::app::shell
