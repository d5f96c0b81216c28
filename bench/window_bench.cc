// The whole window under a full snapshot, offscreen: the dashboard frame with every screen
// over the application's own dashboard state and core client, the client reading a fake core
// that hands out the largest snapshot the client asks for (10,000 connections, 5,000 of them
// open, and 2,000 findings). It prints, each beside its target:
//   - every sidebar switch, from the click to the drawn window (target 200 ms);
//   - the GUI thread's share of a refresh of the whole snapshot, the median of five: the CPU
//     time of the GUI thread (its event loop waits between turns, costing none) from asking
//     for the snapshot until the screens show it and the workers are done, less what an
//     equally long idle stretch costs it (the watchdog's ticks) (target 16 ms);
//   - the longest stall of the GUI thread over the run, measured by an event-loop watchdog
//     that notes the longest gap between its ticks (the same 200 ms bound as a switch);
//   - the resident memory with the full snapshot loaded (target 600 MB).

#include <QtQml/qqmlextensionplugin.h>
#include <benchmark/benchmark.h>
#include <time.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/client/testing/fake_core.h"
#include "app/client/velk_core_client.h"
#include "app/model/localization.h"
#include "app/screens/dashboard_host.h"
#include "app/screens/screens_controller.h"
#include "app/ui/frame_presenter.h"
#include "app/viewmodel/dashboard_composition.h"
#include "app/viewmodel/dashboard_view_model.h"
#include "app/viewmodel/testing/fakes.h"
#include "platform/exec/qt_main_executor.h"
#include "platform/exec/serial_queue.h"
#include "velk/v1/local_api.pb.h"

Q_IMPORT_QML_PLUGIN(Velk_UiPlugin)
Q_IMPORT_QML_PLUGIN(Velk_ScreensPlugin)

namespace {

using namespace velk::app;
namespace platform = velk::platform;
using viewmodel::DashboardViewModel;

constexpr int kFlows = 10'000;
constexpr int kOpenFlows = 5'000;
constexpr int kFindings = 2'000;
constexpr int kPrograms = 120;
constexpr double kSwitchTargetMs = 200;
constexpr double kRefreshTargetMs = 16;
constexpr int kRefreshRounds = 5;
constexpr double kResidentTargetMB = 600;

std::string uuidText(unsigned group, int i) {
  char text[40];
  std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012d", group, i);
  return text;
}

std::string programPath(int program) { return "/usr/bin/program-" + std::to_string(program); }

// The snapshot of one moment; each round the open connections have moved more bytes.
void fillSnapshot(velk::v1::SnapshotResponse& snapshot, int64_t now_ms, int round) {
  snapshot.Clear();
  for (int i = 0; i < kFlows; ++i) {
    velk::v1::NetworkFlow* flow = snapshot.add_flows();
    const int program = i % kPrograms;
    const bool open = i < kOpenFlows;
    flow->set_id(uuidText(1, i));
    flow->set_first_seen_unix_ms(now_ms - 3'600'000 + i);
    flow->set_last_seen_unix_ms(now_ms - (open ? 0 : (i % 600) * 1000));
    flow->mutable_application()->set_stable_id(programPath(program));
    flow->mutable_application()->set_display_name("Program " + std::to_string(program));
    flow->mutable_application()->set_executable_path(programPath(program));
    flow->mutable_application()->set_process_id(static_cast<uint32_t>(1000 + program));
    flow->mutable_destination()->set_hostname("host" + std::to_string(i % 700) + ".example.com");
    flow->mutable_destination()->set_ip_address("93.184." + std::to_string(i % 250) + "." +
                                                std::to_string(i % 200));
    flow->mutable_destination()->set_port(i % 7 == 0 ? 8443 : 443);
    flow->set_transport_protocol(velk::v1::TRANSPORT_PROTOCOL_TCP);
    flow->set_direction(i % 5 == 0 ? velk::v1::FLOW_DIRECTION_INBOUND
                                   : velk::v1::FLOW_DIRECTION_OUTBOUND);
    const uint64_t moved = open ? static_cast<uint64_t>(round) * 4096 : 0;
    flow->set_bytes_sent(1000 * static_cast<uint64_t>(i) + moved);
    flow->set_bytes_received(3000 * static_cast<uint64_t>(i) + moved);
    flow->set_state(open ? velk::v1::FLOW_STATE_ESTABLISHED : velk::v1::FLOW_STATE_CLOSED);
  }
  for (int i = 0; i < kFindings; ++i) {
    velk::v1::SecurityFinding* finding = snapshot.add_findings();
    const int flow = (i * 5) % kFlows;
    finding->set_id("NET-PORT-001|" + std::to_string(i));
    finding->set_rule_id("NET-PORT-001");
    finding->set_severity(i % 3 == 0 ? velk::v1::SEVERITY_HIGH : velk::v1::SEVERITY_MEDIUM);
    finding->set_application_id(programPath(flow % kPrograms));
    finding->add_related_flow_ids(uuidText(1, flow));
    finding->set_related_flow_count(1);
    finding->set_confidence(0.8F);
    finding->set_detected_at_unix_ms(now_ms - i * 1000);
    finding->set_blockable_executable_path(programPath(flow % kPrograms));
    finding->mutable_trust_subject()->set_executable_path(programPath(flow % kPrograms));
  }
}

// Notes the longest gap between two turns of the event loop: a 1 ms timer on the GUI thread
// that cannot tick while the thread is busy.
class StallWatch {
 public:
  StallWatch() {
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      longest_ms_ = std::max(longest_ms_, static_cast<double>(since_.nsecsElapsed()) / 1e6);
      since_.restart();
    });
    since_.start();
    timer_.start();
  }
  double longestMs() const { return longest_ms_; }

 private:
  QTimer timer_;
  QElapsedTimer since_;
  double longest_ms_ = 0;
};

// The CPU time of the calling thread: the event loop's waits between turns cost none of it.
double threadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double residentMB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// Turns the event loop, waiting for events between turns (the watchdog's timer always brings
// one), until `done` holds; false after `limit_ms`.
bool turnUntil(const std::function<bool()>& done, int limit_ms = 60'000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limit_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// Turns the event loop for `ms`, so passes still running on the workers come back, then
// deletes what was left for deletion (the screen a switch replaced): the application's own
// event loop does that on its next turn, which processEvents alone never does.
void settle(int ms) {
  QElapsedTimer timer;
  timer.start();
  turnUntil([&] { return timer.elapsed() >= ms; });
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

const char* verdict(double value, double target) { return value <= target ? "ok" : "OVER"; }

void BM_WindowWithFullSnapshot(benchmark::State& state) {
  if (!QCoreApplication::instance()) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");
    static int argc = 1;
    static char name[] = "window_bench";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
  }
  setCurrentLanguage(UILanguage::kEnglish);
  QTemporaryDir data;
  testing::FakeCore fake;
  const int64_t now_ms = QDateTime::currentMSecsSinceEpoch();
  int round = 0;
  fillSnapshot(fake.snapshot, now_ms, round);

  platform::QtMainExecutor main;
  VelkCoreClient::Options options;
  options.mainExecutor = &main;
  options.functions = &fake.functions();
  options.dataHome = [path = data.path().toStdString()] {
    return std::optional<std::filesystem::path>(path);
  };
  auto client = VelkCoreClient::create(std::move(options));
  if (!client.ok()) {
    state.SkipWithError("the core client could not be made");
    return;
  }
  platform::SerialQueue summaries("org.velk.summaries");
  viewmodel::testing::TempSettings settings;
  DashboardViewModel::Dependencies deps = viewmodel::testing::dependenciesAround(
      std::shared_ptr<VelkCoreClient>(std::move(client).value()), main, settings);
  deps.summaryWork = &summaries;
  deps.flowWork = &summaries;
  std::shared_ptr<DashboardViewModel> model = viewmodel::composeDashboard(std::move(deps));

  screens::DashboardHost host(*model, settings.settings());
  screens::ScreensController controller(host);
  controller.runPassesOnWorker();
  ui::DashboardFramePresenter presenter(host);
  model->setObserver([&](viewmodel::DashboardProperty) {
    controller.stateChanged();
    presenter.refresh();
  });

  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  QQmlComponent component(&engine);
  component.setData("import QtQuick\nimport Velk.Ui\nimport Velk.Screens\nScreensFrame { }\n",
                    QUrl(QStringLiteral("file:///bench/Window.qml")));
  std::unique_ptr<QObject> object(
      component.createWithInitialProperties({{"frame", QVariant::fromValue(&presenter)},
                                             {"controller", QVariant::fromValue(&controller)},
                                             {"width", 1200},
                                             {"height", 820}}));
  auto* frame = qobject_cast<QQuickItem*>(object.get());
  if (!frame) {
    state.SkipWithError(component.errorString().toStdString().c_str());
    return;
  }
  QQuickWindow window;
  window.resize(1200, 820);
  frame->setParentItem(window.contentItem());
  window.show();
  window.grabWindow();

  StallWatch watch;
  model->refreshSnapshot();
  if (!turnUntil([&] {
        return model->flows().size() == static_cast<size_t>(kFlows) &&
               model->findings().size() == static_cast<size_t>(kFindings) &&
               !model->applicationSummaries().empty();
      })) {
    state.SkipWithError("the snapshot never arrived");
    return;
  }
  settle(500);
  const double resident = residentMB();

  double worst_switch = 0;
  double refresh_share = 0;
  double idle_cpu = 0;
  double refresh_worst = 0;
  for (auto _ : state) {
    for (ui::DashboardSection section : ui::allDashboardSections()) {
      const auto start = std::chrono::steady_clock::now();
      model->setSelectedSection(section);
      QCoreApplication::processEvents();
      window.grabWindow();
      const double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count();
      worst_switch = std::max(worst_switch, ms);
      std::printf("switch to %-13s %8.1f ms  (target %.0f ms) %s\n",
                  std::string(ui::sectionKey(section)).c_str(), ms, kSwitchTargetMs,
                  verdict(ms, kSwitchTargetMs));
      settle(50);
    }

    // Refreshes of the whole snapshot while the connections screen shows it: what the GUI
    // thread spends of each, workers and core aside. The median of several rounds, as one
    // round's figure moves with whatever else the machine does.
    model->setSelectedSection(ui::DashboardSection::kConnections);
    settle(200);
    std::vector<double> shares;
    for (int refresh = 0; refresh < kRefreshRounds; ++refresh) {
      fillSnapshot(fake.snapshot, now_ms, ++round);
      const int64_t expected = 4096 * static_cast<int64_t>(round);
      QElapsedTimer window_time;
      window_time.start();
      const double cpu_before = threadCpuMs();
      model->refreshSnapshot();
      turnUntil(
          [&] { return !model->flows().empty() && model->flows().front().bytesSent == expected; });
      settle(1000);
      const double refresh_cpu = threadCpuMs() - cpu_before;
      // The watchdog's ticks and the idle event loop cost the thread too: an equally long
      // quiet stretch right after tells that part, which is not the refresh's.
      const qint64 window_ms = window_time.elapsed();
      const double idle_before = threadCpuMs();
      settle(static_cast<int>(window_ms));
      idle_cpu = threadCpuMs() - idle_before;
      shares.push_back(std::max(0.0, refresh_cpu - idle_cpu));
    }
    std::sort(shares.begin(), shares.end());
    refresh_share = shares[shares.size() / 2];
    refresh_worst = shares.back();
  }

  std::printf(
      "GUI thread's share of a refresh (10,000 flows, 2,000 findings) %8.1f ms  "
      "(target %.0f ms) %s  (median of %d; the worst %.1f ms)\n",
      refresh_share, kRefreshTargetMs, verdict(refresh_share, kRefreshTargetMs), kRefreshRounds,
      refresh_worst);
  std::printf("  (the idle event loop and watchdog over the same stretch, left out: %.1f ms)\n",
              idle_cpu);
  std::printf("longest stall of the GUI thread %8.1f ms  (target %.0f ms) %s\n", watch.longestMs(),
              kSwitchTargetMs, verdict(watch.longestMs(), kSwitchTargetMs));
  std::printf("resident memory with the full snapshot loaded %8.1f MB  (target %.0f MB) %s\n",
              resident, kResidentTargetMB, verdict(resident, kResidentTargetMB));
  state.counters["worst_switch_ms"] = worst_switch;
  state.counters["switch_target_ms"] = kSwitchTargetMs;
  state.counters["refresh_gui_ms"] = refresh_share;
  state.counters["refresh_target_ms"] = kRefreshTargetMs;
  state.counters["longest_stall_ms"] = watch.longestMs();
  state.counters["resident_mb"] = resident;
  state.counters["resident_target_mb"] = kResidentTargetMB;
}
BENCHMARK(BM_WindowWithFullSnapshot)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
