// velk: the application. Settles the interface language before anything is drawn, composes
// the dashboard state with its services (core, filter client, inventory, notifications,
// location databases), opens the one window with the dashboard frame, and runs the start-up
// task (first snapshot, automatic start of collection, refresh every 60 s).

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
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/client/velk_core_client.h"
#include "app/collection/default_dependencies.h"
#include "app/inventory/inventory_helper_client.h"
#include "app/model/localization.h"
#include "app/screens/screens_controller.h"
#include "app/services/freedesktop_notification_center.h"
#include "app/services/location_database_updater.h"
#include "app/ui/frame_presenter.h"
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

namespace {

namespace fs = std::filesystem;
using velk::app::viewmodel::DashboardProperty;
using velk::app::viewmodel::DashboardViewModel;

// The one window: 1200 by 820 at first, never smaller than 1180 by 680, the dashboard frame
// with its screens filling it. Built anew when the interface language changes.
constexpr char kWindowQml[] = R"(import QtQuick
import QtQuick.Window
import Velk.Ui
import Velk.Screens

Window {
    id: window
    property DashboardFramePresenter presenter
    property ScreensController screens
    width: 1200
    height: 820
    minimumWidth: 1180
    minimumHeight: 680
    visible: true
    ScreensFrame {
        objectName: "dashboard"
        anchors.fill: parent
        frame: window.presenter
        controller: window.screens
    }
}
)";

// SIGTERM and SIGINT end the event loop like closing the window, so the store is closed and
// the services stop in order. The handler only writes one byte to a pipe.
int quitPipe[2] = {-1, -1};

void requestQuit(int) {
  const char byte = 1;
  [[maybe_unused]] ssize_t ignored = ::write(quitPipe[1], &byte, 1);
}

struct Shell {
  QQmlEngine engine;
  std::shared_ptr<DashboardViewModel> model;
  std::unique_ptr<velk::app::ui::DashboardFramePresenter> presenter;
  std::unique_ptr<velk::app::screens::ScreensController> screens;
  std::unique_ptr<QObject> window;
  std::unique_ptr<velk::app::viewmodel::StartupTask> task;
  velk::platform::Executor* main = nullptr;
  bool startRequested = false;

  // The window's content with its start-up task; the state object survives every rebuild.
  bool buildWindow() {
    task.reset();
    window.reset();
    presenter = std::make_unique<velk::app::ui::DashboardFramePresenter>(*model);
    screens.reset();
    screens = std::make_unique<velk::app::screens::ScreensController>(*model);
    screens->runPassesOnWorker();
    QLocale::setDefault(QLocale(QString::fromStdString(
        velk::app::viewmodel::windowLocaleName(velk::app::currentLanguage()))));
    QQmlComponent component(&engine);
    component.setData(QByteArray(kWindowQml), QUrl(QStringLiteral("qrc:/velk/Window.qml")));
    window.reset(component.createWithInitialProperties(
        {{QStringLiteral("presenter"), QVariant::fromValue(presenter.get())},
         {QStringLiteral("screens"), QVariant::fromValue(screens.get())}}));
    if (!window) {
      std::fprintf(stderr, "velk: the window could not be built: %s\n",
                   component.errorString().toStdString().c_str());
      return false;
    }
    if (auto* quick = qobject_cast<QQuickWindow*>(window.get())) {
      quick->setTitle(QString::fromStdString(velk::app::localize("Velk")));
    }
    task = std::make_unique<velk::app::viewmodel::StartupTask>(model, *main, startRequested);
    task->start();
    return true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  QGuiApplication application(argc, argv);
  QGuiApplication::setApplicationName(QStringLiteral("velk"));

  std::optional<fs::path> settingsFile = velk::platform::settings_file("velk");
  velk::platform::Settings defaults(
      settingsFile.value_or(fs::temp_directory_path() / "velk-settings.json"));

  // The language is settled before the first text or the state object exists.
  std::vector<std::string> preferred;
  for (const QString& tag : QLocale::system().uiLanguages()) preferred.push_back(tag.toStdString());
  velk::app::setCurrentLanguage(
      velk::app::viewmodel::resolveInterfaceLanguage(defaults, preferred));

  static velk::platform::QtMainExecutor main_executor;

  DashboardViewModel::Dependencies deps;
  deps.main = &main_executor;
  deps.defaults = &defaults;
  deps.device = velk::app::viewmodel::thisDevice();
  deps.provider = velk::app::collection::RealNetworkFlowProvider::create(
      velk::app::collection::defaultProviderDependencies(main_executor));
  velk::app::VelkCoreClient::Options coreOptions;
  coreOptions.mainExecutor = &main_executor;
  auto core = velk::app::VelkCoreClient::create(std::move(coreOptions));
  if (core.ok()) {
    deps.core = std::make_shared<velk::app::viewmodel::CoreClientService>(std::move(core).value());
  } else {
    deps.coreInitializationError = velk::app::localizedDescription(core.error());
  }
  // The helper's socket comes from its bundle under share/velk, as the filter's does.
  const std::optional<fs::path> ownExe = velk::platform::own_executable();
  std::shared_ptr<velk::app::viewmodel::InventoryScheduling> inventory =
      std::make_shared<velk::app::viewmodel::HostInventoryService>(
          velk::inventory::helper_socket_from_bundle(
              ownExe ? velk::platform::share_dir_for_executable(*ownExe) : std::nullopt));
  const char* dumpVariable = std::getenv(velk::app::viewmodel::kStateDumpVariable);
  const std::optional<fs::path> dumpFile =
      dumpVariable && *dumpVariable ? std::optional<fs::path>(dumpVariable) : std::nullopt;
  // With a state dump, the inventory's listening-socket section is recorded for it too; the
  // shell is set up before the first inventory round can start.
  Shell shell;
  std::shared_ptr<velk::app::viewmodel::InventoryRecorder> recorder;
  if (dumpFile) {
    recorder = std::make_shared<velk::app::viewmodel::InventoryRecorder>(
        std::move(inventory), [&shell, dumpFile, &recorder] {
          main_executor.post([&shell, dumpFile, &recorder] {
            if (shell.model) {
              velk::app::viewmodel::writeStateDump(*shell.model, *dumpFile, recorder.get());
            }
          });
        });
    deps.inventory = recorder;
  } else {
    deps.inventory = std::move(inventory);
  }
  // "Installed" on Linux: running from the install prefix, or from the build's stage as the
  // run command starts it; never from a build or download folder.
  deps.installedInApplications = [] {
    std::optional<fs::path> exe = velk::platform::own_executable();
    return exe && velk::platform::runs_as_installed(*exe);
  };
  // Alerts go to the desktop's notification service on the session bus.
  deps.notifications = std::make_shared<velk::app::services::FreedesktopNotificationCenter>();
  // The location databases live in the data folder; the copies shipped with the program in
  // share/velk beside it. Downloads run on a queue of their own, never on the window's thread.
  static velk::platform::SerialQueue location_queue("org.velk.location-update");
  std::shared_ptr<velk::app::viewmodel::LocationUpdating> locationUpdater;
  if (std::optional<fs::path> dataHome = velk::platform::data_home()) {
    std::optional<fs::path> exe = velk::platform::own_executable();
    std::optional<fs::path> shared =
        exe ? velk::platform::share_dir_for_executable(*exe) : std::nullopt;
    locationUpdater = std::make_shared<velk::app::viewmodel::LocationUpdaterService>(
        velk::app::services::LocationDatabaseUpdater::make(*dataHome, shared));
    deps.locationUpdater = locationUpdater;
    deps.locationWork = &location_queue;
  }
  // The application summaries walk every flow: never on the window's thread.
  static velk::platform::SerialQueue summary_queue("org.velk.summaries");
  deps.summaryWork = &summary_queue;

  shell.main = &main_executor;
  shell.startRequested = velk::app::viewmodel::startMonitoringRequested(arguments);
  shell.engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  // Qt.quit() from the window (the frame's Quit shortcut) ends the event loop like closing it.
  QObject::connect(&shell.engine, &QQmlEngine::quit, &application, &QCoreApplication::quit,
                   Qt::QueuedConnection);
  shell.model = DashboardViewModel::create(std::move(deps));

  std::weak_ptr<DashboardViewModel> weak = shell.model;
  shell.model->setObserver([&shell, weak, dumpFile, &recorder](DashboardProperty property) {
    auto model = weak.lock();
    if (!model) return;
    // The screens read every published property; their controller coalesces the changes.
    if (shell.screens) shell.screens->stateChanged();
    switch (property) {
      case DashboardProperty::kSelectedSection:
      case DashboardProperty::kMonitoringStatus:
      case DashboardProperty::kAlertBanner:
      case DashboardProperty::kPresentedFindingID:
      case DashboardProperty::kFindings:
        if (shell.presenter) shell.presenter->refresh();
        break;
      default:
        break;
    }
    if (dumpFile && (property == DashboardProperty::kFlows ||
                     property == DashboardProperty::kMonitoringStatus ||
                     property == DashboardProperty::kIsMonitoring ||
                     property == DashboardProperty::kBlockedPrograms ||
                     property == DashboardProperty::kEnforcementActive)) {
      velk::app::viewmodel::writeStateDump(*model, *dumpFile, recorder.get());
    }
  });
  if (dumpFile) velk::app::viewmodel::writeStateDump(*shell.model, *dumpFile, recorder.get());

  // A change of the language setting rebuilds the window's content (which restarts the
  // start-up task) and refreshes the snapshot so texts made from it follow.
  auto languageObservation = defaults.observe([&shell](const std::string& key) {
    if (key != velk::app::kAppLanguageDefaultsKey) return;
    main_executor.post([&shell] {
      shell.buildWindow();
      shell.model->refreshSnapshot();
    });
  });

  std::unique_ptr<QSocketNotifier> quitNotifier;
  if (::pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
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
  std::unique_ptr<QSocketNotifier> actionsNotifier;
  int actionsFd = -1;
  std::string actionsBuffer;
  if (const char* actions = std::getenv(velk::app::viewmodel::kTestActionsVariable);
      actions && *actions) {
    actionsFd = ::open(actions, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (actionsFd >= 0 && (::fstat(actionsFd, &st) != 0 || !S_ISFIFO(st.st_mode))) {
      ::close(actionsFd);
      actionsFd = -1;
    }
    if (actionsFd >= 0) {
      actionsNotifier = std::make_unique<QSocketNotifier>(actionsFd, QSocketNotifier::Read);
      QObject::connect(actionsNotifier.get(), &QSocketNotifier::activated, [&] {
        char chunk[1024];
        ssize_t n = 0;
        while ((n = ::read(actionsFd, chunk, sizeof chunk)) > 0) {
          actionsBuffer.append(chunk, static_cast<size_t>(n));
        }
        for (const auto& action : velk::app::viewmodel::takeTestActions(actionsBuffer)) {
          if (!shell.screens) continue;
          const QString argument = QString::fromStdString(action.argument);
          if (action.kind == velk::app::viewmodel::TestAction::Kind::kBlock) {
            shell.screens->blockApplication(argument);
          } else {
            shell.screens->unblockPath(argument);
          }
        }
      });
    }
  }

  if (!shell.buildWindow()) return 1;
  const int status = QGuiApplication::exec();
  actionsNotifier.reset();
  if (actionsFd >= 0) ::close(actionsFd);
  // A download under way would hold the location queue, and so the exit, for up to a minute.
  if (locationUpdater) locationUpdater->stop();
  languageObservation.reset();
  shell.task.reset();
  shell.window.reset();
  shell.screens.reset();
  shell.presenter.reset();
  shell.model.reset();
  return status;
}
