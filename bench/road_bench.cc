// The whole road of a flow under load, in one process as in the window: the network filter's
// event messages (synthetic, handed to the intake's entry on a thread of their own, as the
// filter connection's thread hands them), the intake, the dashboard state and its core client
// on the real core library and store, the snapshot reads, and the window's presenters with
// the screens frame drawn offscreen (the connections and applications screens in turn).
//
// The loads (each loopback connection has two ends, each end opened and closed: four events):
//   burst     5,000 connections held open for 30 s beside 5,000 short ones, and 2,000 short
//             connections a second for a minute (--seconds=S shortens it), default 50 MB
//             storage limit; then the same at the 10 MB minimum limit.
//   long      with --long=S: 1,000 short connections a second for S seconds (an hour: 3600).
// A probe connection is opened part way and held: how soon the window shows it open.
//
// Every second it samples, and prints every few seconds and at the end beside the targets:
//   - resident memory, peak and at the end (target: at most 400 MB with the default limit
//     full; over a long run flat within 10 % from its first minute on);
//   - lag: how far the newest event the store holds (and the newest the window shows) is
//     behind the newest the filter sent, and the events waiting in the intake and on the
//     core's queue (target: at most 5 s behind at 2,000 a second);
//   - the database plus its write-ahead log against the storage limit (target: limit + 10 %);
//   - CPU time a second of the process, the event generator's own thread left out (target at
//     1,000 a second: a quarter of a core);
//   - how soon the probe shows open (target 5 s), how long after the load the store caught
//     up, and how long the state and core client take to end afterwards (as at quit; 3 s);
//   - after the load, the clicks a user makes on the screens it left behind, each from the
//     click to the drawn window (target 0.1 s): the switch to the applications screen, a
//     click on the program with the most connections and on one with few, the switch to the
//     connections screen and a click on one of its rows, and the switch back.
//
// Its resident memory is this process's, not the window's: the frame is drawn by Qt Quick's
// software renderer offscreen and the window's other services do not run. The window under
// the run command draws with OpenGL, on Mesa's llvmpipe under Xvfb (libLLVM, the DRI driver
// and a rasterizer thread a core); bench/window_rss.sh measures the window itself. The heap
// is set as the window sets it (platform/process/heap.h).
//
//   road_bench [--seconds=S] [--rate=N] [--long=S] [--long-rate=N] [--benchmark_filter=...]
// Without a filter each load runs in a process of its own (the program runs itself once per
// load), so that no load's memory counts in another's figures.

#include <QtQml/qqmlextensionplugin.h>
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/client/velk_core_client.h"
#include "app/collection/real_network_flow_provider.h"
#include "app/collection/testing/fakes.h"
#include "app/model/localization.h"
#include "app/screens/applications/application_detail_presenter.h"
#include "app/screens/applications/applications_screen_model.h"
#include "app/screens/connections/connections_screen_model.h"
#include "app/screens/dashboard_host.h"
#include "app/screens/screens_controller.h"
#include "app/ui/frame_presenter.h"
#include "app/viewmodel/dashboard_composition.h"
#include "app/viewmodel/dashboard_view_model.h"
#include "app/viewmodel/testing/fakes.h"
#include "bench/road_bench_machine.h"
#include "platform/exec/qt_main_executor.h"
#include "platform/exec/serial_queue.h"
#include "platform/log/logger.h"
#include "platform/process/heap.h"
#include "platform/process/process_facts.h"
#include "platform/process/process_token.h"
#include "velk/macos/v1/network_extension.pb.h"

Q_IMPORT_QML_PLUGIN(Velk_UiPlugin)
Q_IMPORT_QML_PLUGIN(Velk_ScreensPlugin)

namespace {

using namespace velk::app;
using namespace velk::bench::road;
namespace platform = velk::platform;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using viewmodel::DashboardViewModel;

constexpr double kResidentTargetMB = 400;
constexpr double kFlatTarget = 0.10;
constexpr double kCpuTargetCores = 0.25;
constexpr double kLimitSlack = 0.10;
constexpr double kLagTargetS = 5;
constexpr double kOpenShownTargetS = 5;
constexpr double kQuitTargetS = 3;
constexpr double kClickTargetS = 0.1;
// After the load, how long the store may take to catch up before the run gives up waiting.
constexpr int kCatchUpBoundS = 120;

// Command-line choices of this benchmark (taken out before Google Benchmark reads the rest).
struct Choices {
  int seconds = 60;      // the burst load's sustained part
  int rate = 2'000;      // its short connections a second
  int longSeconds = 0;   // 0: no long run
  int longRate = 1'000;  // the long run's rate
};
Choices choices;

struct Sample {
  double t = 0;  // seconds since the load started
  double rss = 0, peak = 0;
  double anonymous = 0, file = 0;  // of rss
  std::optional<double> storeLagS, windowLagS;
  int64_t intakeWaiting = 0, coreWaiting = 0;
  uint64_t dbBytes = 0, walBytes = 0;
  double cpuCores = 0;  // over the second before
  size_t windowFlows = 0;
  double sqliteMB = 0;  // SQLite's own heap in the process (page cache of the core's store)
};

bool turnUntil(const std::function<bool()>& done, int limitMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// One click on the window after the load: from the click until the window is drawn with what
// it asked for (`shown`), the event loop turning without pause meanwhile, as the window's own
// does while it has work.
double timeClick(QQuickWindow& window, const std::function<void()>& click,
                 const std::function<bool()>& shown) {
  const auto start = Clock::now();
  click();
  QElapsedTimer timer;
  timer.start();
  do {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  } while (!shown() && timer.elapsed() < 10'000);
  window.grabWindow();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // The screen a switch replaced goes as the window's event loop would delete it, then the
  // passes the click left on the workers come back before the next one.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  turnUntil(
      [start = Clock::now()] { return Clock::now() - start > std::chrono::milliseconds(300); },
      1'000);
  return seconds;
}

template <class T>
T* findPresenter(QObject& root) {
  const QList<T*> found = root.findChildren<T*>();
  return found.isEmpty() ? nullptr : found.front();
}

const char* verdict(bool ok) { return ok ? "ok" : "OVER"; }

// The window's log lines go to the journal, which keeps nothing in the process; a sink that
// kept every record would itself grow for as long as the load runs. This one only counts.
// Errors are the exception: the first few are printed as they come, so that a run whose road
// stops says why.
class CountingLogSink final : public platform::LogSink {
 public:
  void write(const platform::LogRecord& record) override {
    records_.fetch_add(1);
    if (record.level < platform::LogLevel::kError) return;
    std::lock_guard lock(mutex_);
    if (++errors_[record.category + record.format] > kErrorsShown) return;
    std::fprintf(stderr, "[%s] %s\n", record.category.c_str(), record.message.full.c_str());
  }
  int64_t records() const { return records_.load(); }

 private:
  // Of each kind of error line.
  static constexpr int kErrorsShown = 5;
  std::atomic<int64_t> records_{0};
  std::mutex mutex_;
  std::map<std::string, int> errors_;
};

void runRoad(benchmark::State& state, Load load) {
  if (!QCoreApplication::instance()) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");
    static int argc = 1;
    static char name[] = "road_bench";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
  }
  setCurrentLanguage(UILanguage::kEnglish);
  auto logSink = std::make_shared<CountingLogSink>();
  platform::set_log_sink(logSink);

  for (auto _ : state) {
    QTemporaryDir data;
    const fs::path home = data.path().toStdString();
    const fs::path database = home / "velk" / "velk-core.sqlite3";
    const fs::path wal = home / "velk" / "velk-core.sqlite3-wal";
    platform::QtMainExecutor main;

    // The core and its queue; ended last, after the state that uses it.
    auto coreQueue = std::make_unique<CountingQueue>("org.velk.core");
    VelkCoreClient::Options options;
    options.mainExecutor = &main;
    options.coreQueue = coreQueue.get();
    options.coreLibrary = VELK_CORE_LIBRARY;
    options.dataHome = [home] { return std::optional<fs::path>(home); };
    Result<std::unique_ptr<VelkCoreClient>> client = VelkCoreClient::create(std::move(options));
    if (!client.ok()) {
      state.SkipWithError(
          ("the core could not be opened: " + coreErrorDetail(client.error())).c_str());
      return;
    }

    // The intake, registered with a stand-in of the filter's connection.
    const fs::path bundle = home / "filter-bundle";
    collection::testing::write_filter_bundle(
        bundle, collection::testing::filter_bundle_body("/run/velk/road-bench.sock"));
    auto manager = std::make_shared<collection::testing::FakeExtensionManager>();
    auto connector = std::make_shared<collection::testing::FakeConnector>();
    collection::ProviderDependencies intakeDeps;
    intakeDeps.main = &main;
    intakeDeps.extensionBundle = [bundle] { return platform::Bundle::open(bundle); };
    intakeDeps.extensionManager = manager;
    intakeDeps.preferences = std::make_shared<collection::testing::FakePreferences>();
    intakeDeps.connector = connector;
    intakeDeps.peerRequirement = [](std::string_view) { return std::optional<std::string>("req"); };
    intakeDeps.identitySystem = std::make_shared<LoadIdentities>();
    std::shared_ptr<collection::RealNetworkFlowProvider> intake =
        collection::RealNetworkFlowProvider::create(std::move(intakeDeps));

    auto summaries = std::make_unique<platform::SerialQueue>("org.velk.summaries");
    viewmodel::testing::TempSettings settings;
    DashboardViewModel::Dependencies deps = viewmodel::testing::dependenciesAround(
        std::shared_ptr<VelkCoreClient>(std::move(client).value()), main, settings);
    deps.provider = intake;
    deps.summaryWork = summaries.get();
    deps.flowWork = summaries.get();
    std::shared_ptr<DashboardViewModel> model = viewmodel::composeDashboard(std::move(deps));
    if (load.limitMB > 0) model->setStorageLimit(load.limitMB);

    // The window: the frame with every screen, the connections screen first.
    auto host = std::make_unique<screens::DashboardHost>(*model, settings.settings());
    auto controller = std::make_unique<screens::ScreensController>(*host);
    controller->runPassesOnWorker();
    auto presenter = std::make_unique<ui::DashboardFramePresenter>(*host);
    model->setObserver([&](viewmodel::DashboardProperty) {
      controller->stateChanged();
      presenter->refresh();
    });
    auto engine = std::make_unique<QQmlEngine>();
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(engine.get());
    component.setData("import QtQuick\nimport Velk.Ui\nimport Velk.Screens\nScreensFrame { }\n",
                      QUrl(QStringLiteral("file:///bench/Window.qml")));
    std::unique_ptr<QObject> object(component.createWithInitialProperties(
        {{"frame", QVariant::fromValue(presenter.get())},
         {"controller", QVariant::fromValue(controller.get())},
         {"width", 1200},
         {"height", 820}}));
    auto* frame = qobject_cast<QQuickItem*>(object.get());
    if (!frame) {
      state.SkipWithError(component.errorString().toStdString().c_str());
      return;
    }
    auto window = std::make_unique<QQuickWindow>();
    window->resize(1200, 820);
    frame->setParentItem(window->contentItem());
    window->show();
    model->setSelectedSection(ui::DashboardSection::kConnections);

    // Collection on: the filter service activates, connects and accepts the registration.
    model->startMonitoring();
    turnUntil([&] { return !manager->submitted.empty(); }, 10'000);
    manager->finish(0, collection::kActivationCompleted);
    turnUntil([&] { return !connector->links.empty(); }, 10'000);
    turnUntil([&] { return !connector->links.back()->register_replies.empty(); }, 10'000);
    connector->links.back()->register_replies.back()(true);
    if (!turnUntil([&] { return model->isMonitoring(); }, 10'000)) {
      state.SkipWithError("collection did not start");
      return;
    }

    StoreReader store(database);
    Filter filter(*intake, load);
    std::vector<Sample> samples;
    std::optional<double> probeShownS;
    std::optional<double> caughtUpS;
    double loadEndS = 0;
    const double processCpuStart = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    std::printf(
        "\n== %s: %d held for %d s, %d short at once, %d short a second for %d s, "
        "limit %s\n",
        load.name, load.held, load.heldSeconds, load.burst, load.rate, load.seconds,
        load.limitMB > 0 ? (std::to_string(load.limitMB) + " MB").c_str() : "default (50 MB)");
    std::printf("%6s %8s %8s %9s %9s %8s %8s %9s %6s %7s %9s\n", "t s", "rss MB", "peak MB",
                "store s", "window s", "intake", "core q", "db+wal MB", "cores", "flows",
                "sqlite MB");
    const auto started = Clock::now();
    filter.start();
    double lastCpu = processCpuStart, lastFilterCpu = 0;
    auto lastSampleAt = started;
    auto nextSample = started + std::chrono::seconds(1);
    // As the window does on its main loop.
    auto nextHeapRelease = started + platform::kHeapReleaseInterval;
    int section = 0;
    while (true) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      const auto now = Clock::now();
      const double t = std::chrono::duration<double>(now - started).count();
      // The probe, once it has opened: shown open in the window's flows.
      if (!probeShownS && filter.probeOpenedAtMs() > 0) {
        static const std::optional<Uuid> probe = parseUuid(Filter::probeId());
        for (const NetworkFlow& flow : model->flows()) {
          if (probe && flow.id == *probe && flow.state != ConnectionState::kClosed) {
            probeShownS = (wallMs() - filter.probeOpenedAtMs()) / 1000.0;
            break;
          }
        }
      }
      if (now >= nextHeapRelease) {
        platform::release_free_heap_pages();
        nextHeapRelease += platform::kHeapReleaseInterval;
      }
      if (now < nextSample) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      nextSample += std::chrono::seconds(1);
      Sample s;
      s.t = t;
      const Resident resident = residentMB();
      s.rss = resident.rss;
      s.peak = resident.peak;
      s.anonymous = resident.anonymous;
      s.file = resident.file;
      const double newest = filter.newestMs();
      if (std::optional<double> stored = store.newestMs(); stored && newest > 0) {
        s.storeLagS = std::max(0.0, (newest - *stored) / 1000.0);
      }
      double windowNewest = 0;
      for (const NetworkFlow& flow : model->flows()) {
        windowNewest = std::max(windowNewest, flow.timestamp.secondsSince1970 * 1000.0);
      }
      if (windowNewest > 0 && newest > 0)
        s.windowLagS = std::max(0.0, (newest - windowNewest) / 1000.0);
      s.windowFlows = model->flows().size();
      s.sqliteMB = static_cast<double>(sqlite3_memory_used()) / 1048576.0;
      s.intakeWaiting = static_cast<int64_t>(intake->pendingFlowEvents().size());
      s.coreWaiting = coreQueue->waiting();
      s.dbBytes = fileBytes(database);
      s.walBytes = fileBytes(wal);
      const double cpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
      const double filterCpu = filter.cpuSeconds();
      const double span = std::chrono::duration<double>(now - lastSampleAt).count();
      s.cpuCores = span > 0 ? ((cpu - lastCpu) - (filterCpu - lastFilterCpu)) / span : 0;
      lastCpu = cpu;
      lastFilterCpu = filterCpu;
      lastSampleAt = now;
      samples.push_back(s);
      const bool loadRunning = !filter.done();
      if (static_cast<int>(t) % 5 == 0 || !loadRunning) {
        auto text = [](const std::optional<double>& v) {
          char out[16];
          if (v) {
            std::snprintf(out, sizeof out, "%.1f", *v);
          } else {
            std::snprintf(out, sizeof out, "-");
          }
          return std::string(out);
        };
        std::printf("%6.0f %8.0f %8.0f %9s %9s %8lld %8lld %9.1f %6.2f %7zu %9.1f\n", s.t, s.rss,
                    s.peak, text(s.storeLagS).c_str(), text(s.windowLagS).c_str(),
                    static_cast<long long>(s.intakeWaiting), static_cast<long long>(s.coreWaiting),
                    static_cast<double>(s.dbBytes + s.walBytes) / 1e6, s.cpuCores, s.windowFlows,
                    s.sqliteMB);
        std::fflush(stdout);
      }
      // The applications and connections screens in turn, every ten seconds.
      if (static_cast<int>(t) % 10 == 0) {
        model->setSelectedSection(++section % 2 ? ui::DashboardSection::kApplications
                                                : ui::DashboardSection::kConnections);
      }
      // The screen a switch replaced is deleted later; processEvents outside an event loop
      // never runs a deletion asked for outside an event, so without this every screen ever
      // shown stayed alive (about 5 MB each, still updated on every snapshot), which the
      // window's own event loop does not do.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      if (loadRunning) continue;
      if (loadEndS == 0) loadEndS = t;
      const bool drained =
          s.intakeWaiting == 0 && s.coreWaiting == 0 && s.storeLagS && *s.storeLagS <= 1.0;
      if (drained && !caughtUpS) caughtUpS = t - loadEndS;
      if (caughtUpS || t - loadEndS > kCatchUpBoundS) break;
    }
    filter.join();
    const double processCpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processCpuStart;
    const double wall = std::chrono::duration<double>(Clock::now() - started).count();

    // After the load: the clicks, on the flows the load left behind.
    std::vector<std::pair<std::string, double>> clicks;
    {
      auto section = [&](ui::DashboardSection to) {
        return [&model, to] { model->setSelectedSection(to); };
      };
      auto showing = [&](ui::DashboardSection to) {
        return [&model, to] { return model->selectedSection() == to; };
      };
      clicks.emplace_back("switch to the applications screen",
                          timeClick(*window, section(ui::DashboardSection::kApplications),
                                    showing(ui::DashboardSection::kApplications)));
      auto* apps = findPresenter<screens::ApplicationsScreenModel>(*object);
      auto* detail = findPresenter<screens::ApplicationDetailPresenter>(*object);
      const std::vector<services::ApplicationSummary>& summaries = model->applicationSummaries();
      if (apps && detail && summaries.size() >= 2) {
        // The program with the most connections, then the one with the fewest.
        const auto [fewest, most] = std::minmax_element(
            summaries.begin(), summaries.end(),
            [](const auto& a, const auto& b) { return a.connectionCount < b.connectionCount; });
        for (const auto& [what, summary] :
             {std::pair{"click on the program with the most connections", *most},
              std::pair{"click on a program with few connections", *fewest}}) {
          const QString id = QString::fromStdString(summary.id());
          clicks.emplace_back(
              what + std::string(" (") + std::to_string(summary.connectionCount) + ")",
              timeClick(
                  *window, [apps, id] { apps->select(id); },
                  [detail, id] { return detail->applicationID() == id && detail->present(); }));
        }
      }
      clicks.emplace_back("switch to the connections screen",
                          timeClick(*window, section(ui::DashboardSection::kConnections),
                                    showing(ui::DashboardSection::kConnections)));
      auto* connections = findPresenter<screens::ConnectionsScreenModel>(*object);
      if (connections && !model->flows().empty()) {
        const QString id =
            QString::fromStdString(uuidString(model->flows()[model->flows().size() / 2].id));
        clicks.emplace_back("click on a connection row",
                            timeClick(
                                *window, [connections, id] { connections->select(id); },
                                [connections, id] { return connections->selectedID() == id; }));
      }
      clicks.emplace_back("switch back to the applications screen",
                          timeClick(*window, section(ui::DashboardSection::kApplications),
                                    showing(ui::DashboardSection::kApplications)));
    }

    const int64_t dropped = model->droppedFlowEvents();
    // As at quit: the window, the state with its core client, then the core's queue.
    const auto quitStart = Clock::now();
    window.reset();
    object.reset();
    presenter.reset();
    controller.reset();
    host.reset();
    model.reset();
    intake.reset();
    summaries.reset();
    coreQueue.reset();
    const double quitS = std::chrono::duration<double>(Clock::now() - quitStart).count();
    const uint64_t dbEnd = fileBytes(database), walEnd = fileBytes(wal);

    // The figures, beside the targets.
    double peakRss = 0, maxStoreLag = 0, maxWindowLag = 0, maxDbWal = 0, loadCpu = 0;
    int loadSamples = 0;
    int64_t maxWaiting = 0;
    for (const Sample& s : samples) {
      peakRss = std::max(peakRss, s.peak);
      maxDbWal = std::max(maxDbWal, static_cast<double>(s.dbBytes + s.walBytes));
      maxWaiting = std::max(maxWaiting, s.intakeWaiting + s.coreWaiting);
      if (s.t <= loadEndS || loadEndS == 0) {
        if (s.storeLagS) maxStoreLag = std::max(maxStoreLag, *s.storeLagS);
        if (s.windowLagS) maxWindowLag = std::max(maxWindowLag, *s.windowLagS);
        loadCpu += s.cpuCores;
        ++loadSamples;
      }
    }
    loadCpu = loadSamples > 0 ? loadCpu / loadSamples : 0;
    const double limitBytes = static_cast<double>(load.limitMB > 0 ? load.limitMB : 50) * 1048576.0;
    const double endRss = samples.empty() ? 0 : samples.back().rss;
    std::printf(
        "-- %s: %lld events from the filter in %.0f s (%.0f a second), %lld dropped by the "
        "intake\n",
        load.name, static_cast<long long>(filter.events()), loadEndS,
        loadEndS > 0 ? static_cast<double>(filter.events()) / loadEndS : 0.0,
        static_cast<long long>(dropped));
    std::printf("resident memory: peak %.0f MB, at the end %.0f MB  (target <= %.0f MB) %s\n",
                peakRss, endRss, kResidentTargetMB, verdict(peakRss <= kResidentTargetMB));
    if (!samples.empty()) {
      std::printf(
          "  of it at the end %.0f MB anonymous, %.0f MB file-backed. These are this benchmark's\n"
          "  figures, not the window's: here Qt Quick draws with its software renderer offscreen,\n"
          "  the events are made up and the window's other services are not running. The window\n"
          "  under the run command (and Xvfb) draws with OpenGL on Mesa's llvmpipe, which maps\n"
          "  libLLVM and the DRI driver (about 65 MB more file-backed) and runs a rasterizer "
          "thread\n"
          "  a core; bench/window_rss.sh measures the window itself.\n",
          samples.back().anonymous, samples.back().file);
    }
    std::printf(
        "lag under load: store %.1f s, window %.1f s behind the filter, at most %lld events "
        "waiting  (target <= %.0f s) %s\n",
        maxStoreLag, maxWindowLag, static_cast<long long>(maxWaiting), kLagTargetS,
        verdict(std::max(maxStoreLag, maxWindowLag) <= kLagTargetS));
    if (caughtUpS) {
      std::printf("after the load the store caught up in %.1f s\n", *caughtUpS);
    } else {
      std::printf("after the load the store had not caught up within %d s  OVER\n", kCatchUpBoundS);
    }
    std::printf(
        "database + log: peak %.1f MB, at the end %.1f + %.1f MB, limit %.0f MB  "
        "(target <= %.1f MB) %s\n",
        maxDbWal / 1e6, static_cast<double>(dbEnd) / 1e6, static_cast<double>(walEnd) / 1e6,
        limitBytes / 1e6, limitBytes * (1 + kLimitSlack) / 1e6,
        verdict(maxDbWal <= limitBytes * (1 + kLimitSlack)));
    std::printf("CPU of the window process under load: %.2f cores (%.0f s over %.0f s in all)%s\n",
                loadCpu, processCpu - filter.cpuSeconds(), wall,
                load.rateIsOneThousand
                    ? (std::string("  (target <= ") + std::to_string(kCpuTargetCores).substr(0, 4) +
                       " cores at 1,000 a second) " + verdict(loadCpu <= kCpuTargetCores))
                          .c_str()
                    : "");
    std::printf("log lines written under the load and after it: %lld\n",
                static_cast<long long>(logSink->records()));
    if (probeShownS) {
      std::printf("a connection opened at %d s shown open after %.1f s  (target <= %.0f s) %s\n",
                  load.probeAtS, *probeShownS, kOpenShownTargetS,
                  verdict(*probeShownS <= kOpenShownTargetS));
    } else {
      std::printf("a connection opened at %d s was never shown open  OVER\n", load.probeAtS);
    }
    std::printf(
        "ending the state, the core client and its queue took %.1f s  (target <= %.0f s) "
        "%s\n",
        quitS, kQuitTargetS, verdict(quitS <= kQuitTargetS));
    for (const auto& [what, seconds] : clicks) {
      std::printf("after the load, %s: %.3f s  (target <= %.1f s) %s\n", what.c_str(), seconds,
                  kClickTargetS, verdict(seconds <= kClickTargetS));
    }
    if (load.rateIsOneThousand && samples.size() > 120) {
      // Flat: from the end of the first minute on, within 10 % of the second minute's highest
      // figure. The heap gives its free pages back every few seconds, so a single sample may
      // land on a low; the highest of a minute is the level the heap keeps returning to.
      double base = 0;
      for (size_t i = 60; i < 120; ++i) base = std::max(base, samples[i].rss);
      double highest = base;
      for (size_t i = 120; i < samples.size(); ++i) highest = std::max(highest, samples[i].rss);
      const double growth = base > 0 ? highest / base - 1 : 0;
      std::printf(
          "resident memory, the second minute's highest and the highest after it: %.0f MB to "
          "at most %.0f MB, %+.0f %%  "
          "(target within %.0f %%) %s\n",
          base, highest, growth * 100, kFlatTarget * 100, verdict(growth <= kFlatTarget));
    }
    state.counters["peak_resident_mb"] = peakRss;
    state.counters["end_resident_mb"] = endRss;
    state.counters["store_lag_s"] = maxStoreLag;
    state.counters["window_lag_s"] = maxWindowLag;
    state.counters["db_wal_peak_mb"] = maxDbWal / 1e6;
    state.counters["cpu_cores"] = loadCpu;
    state.counters["quit_s"] = quitS;
    state.counters["probe_shown_s"] = probeShownS.value_or(-1);
    double slowestClick = 0;
    for (const auto& click : clicks) slowestClick = std::max(slowestClick, click.second);
    state.counters["slowest_click_s"] = slowestClick;
  }
  platform::set_log_sink(nullptr);
}

// Takes this benchmark's own options out of argv.
void takeChoices(int& argc, char** argv) {
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto number = [&](std::string_view name, int& out, int low, int high) {
      if (arg.rfind(name, 0) != 0) return false;
      const int value = std::atoi(std::string(arg.substr(name.size())).c_str());
      out = std::clamp(value, low, high);
      return true;
    };
    if (number("--seconds=", choices.seconds, 5, 3600) ||
        number("--rate=", choices.rate, 0, 20'000) ||
        number("--long=", choices.longSeconds, 60, 86'400) ||
        number("--long-rate=", choices.longRate, 1, 20'000)) {
      continue;
    }
    argv[kept++] = argv[i];
  }
  argc = kept;
}

}  // namespace

int main(int argc, char** argv) {
  // The window's heap settings (app/main.cc), before any thread.
  velk::platform::settle_heap_for_long_run();
  const std::vector<std::string> given(argv + 1, argv + argc);
  takeChoices(argc, argv);
  const int held = 5'000;
  const Load burst{"burst, default limit", held, 30, 5'000, choices.rate, choices.seconds, 0};
  Load minimum = burst;
  minimum.name = "burst, 10 MB limit";
  minimum.limitMB = 10;
  std::vector<std::pair<std::string, Load>> runs = {{"BM_RoadBurstDefaultLimit", burst},
                                                    {"BM_RoadBurstMinimumLimit", minimum}};
  if (choices.longSeconds > 0) {
    Load steady{"steady", 0, 0, 0, choices.longRate, choices.longSeconds, 0};
    steady.probeAtS = std::min(60, choices.longSeconds / 2);
    steady.rateIsOneThousand = choices.longRate == 1'000;
    runs.emplace_back("BM_RoadSteady", steady);
  }
  // Each load in a process of its own, so that one's memory is not counted in the next one's
  // resident figures: without a filter, the program runs itself once per load.
  const bool filtered = std::any_of(given.begin(), given.end(), [](const std::string& arg) {
    return arg.rfind("--benchmark_filter", 0) == 0;
  });
  if (!filtered) {
    int failed = 0;
    for (const auto& [name, load] : runs) {
      std::vector<std::string> args = {argv[0]};
      args.insert(args.end(), given.begin(), given.end());
      // The registered name carries its iteration count ("…/iterations:1").
      args.push_back("--benchmark_filter=^" + name + "(/|$)");
      std::vector<char*> raw;
      for (std::string& arg : args) raw.push_back(arg.data());
      raw.push_back(nullptr);
      std::fflush(stdout);
      const pid_t child = ::fork();
      if (child == 0) {
        ::execv(velk::platform::kOwnExecutableLink, raw.data());
        ::_exit(127);
      }
      int status = 0;
      if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
          WEXITSTATUS(status) != 0) {
        ++failed;
      }
    }
    return failed == 0 ? 0 : 1;
  }
  for (const auto& [name, load] : runs) {
    benchmark::RegisterBenchmark(name.c_str(), runRoad, load)
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
