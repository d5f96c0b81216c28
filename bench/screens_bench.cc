// The connections table with a full snapshot of 10,000 connections: building its list model
// (one filtering pass, the standings, no row texts), filtering it again for a search text, and
// the model-side cost of one scrolled frame (reading every role of the ~40 rows in view while
// the list moves by 7 rows, so 7 rows are new in each frame). This is the model's share of a
// frame only. A last benchmark draws the real connections screen offscreen (software
// renderer) with the 10,000 connections and scrolls its table by 7 rows per frame: layout,
// the delegates that come into view and the drawing of the whole window.
// Targets: building at most 30 ms; a frame's row reads far below the 16 ms frame budget; a
// scrolled frame of the screen at most 16 ms.

#include <QtQml/qqmlextensionplugin.h>
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/screens/connections/connection_table_model.h"
#include "app/screens/screens_controller.h"
#include "app/screens/testing/fake_screens_host.h"

Q_IMPORT_QML_PLUGIN(Velk_UiPlugin)
Q_IMPORT_QML_PLUGIN(Velk_ScreensPlugin)

namespace {

using namespace velk::app;

std::shared_ptr<const std::vector<NetworkFlow>> snapshotFlows() {
  auto flows = std::make_shared<std::vector<NetworkFlow>>();
  flows->reserve(10000);
  for (int i = 0; i < 10000; ++i) {
    NetworkFlow f;
    f.id.bytes[0] = static_cast<uint8_t>(i);
    f.id.bytes[1] = static_cast<uint8_t>(i >> 8);
    f.timestamp = Date{1797418051.0 + i};
    f.firstSeen = f.timestamp;
    f.application.stableID = "app-" + std::to_string(i % 60);
    f.application.name = "Program " + std::to_string(i % 60);
    f.application.executablePath = "/usr/bin/program" + std::to_string(i % 60);
    if (i % 2 == 0) f.destination.domain = "host" + std::to_string(i % 700) + ".example.com";
    f.destination.ipAddress = "93.184." + std::to_string(i % 250) + "." + std::to_string(i % 200);
    f.destination.port = 443;
    f.direction = i % 5 == 0 ? FlowDirection::kInbound : FlowDirection::kOutbound;
    f.bytesSent = 1000 * i;
    f.bytesReceived = 3000 * i;
    flows->push_back(std::move(f));
  }
  return flows;
}

std::vector<services::ApplicationSummary> summaries() {
  std::vector<services::ApplicationSummary> list;
  for (int i = 0; i < 60; ++i) {
    services::ApplicationSummary s;
    s.application.stableID = "app-" + std::to_string(i);
    if (i % 4 == 0) s.riskLevel = RiskLevel::kMedium;
    list.push_back(s);
  }
  return list;
}

void BM_BuildConnectionTableModel10k(benchmark::State& state) {
  const auto flows = snapshotFlows();
  const auto apps = summaries();
  for (auto _ : state) {
    screens::ConnectionTableModel model;
    model.setSnapshot(flows, {}, apps);
    benchmark::DoNotOptimize(model.count());
  }
  state.counters["target_ms"] = 30;
}
BENCHMARK(BM_BuildConnectionTableModel10k)->Unit(benchmark::kMillisecond);

void BM_SearchConnectionTable10k(benchmark::State& state) {
  screens::ConnectionTableModel model;
  model.setSnapshot(snapshotFlows(), {}, summaries());
  bool flip = false;
  for (auto _ : state) {
    model.setSearchText(flip ? "host12" : "program 7");
    flip = !flip;
    benchmark::DoNotOptimize(model.count());
  }
  state.counters["target_ms"] = 30;
}
BENCHMARK(BM_SearchConnectionTable10k)->Unit(benchmark::kMillisecond);

void BM_ScrollFrameRowReads(benchmark::State& state) {
  screens::ConnectionTableModel model;
  model.setSnapshot(snapshotFlows(), {}, summaries());
  const auto roles = model.roleNames().keys();
  int top = 0;
  for (auto _ : state) {
    for (int row = top; row < top + 40; ++row) {
      for (int role : roles) benchmark::DoNotOptimize(model.data(model.index(row), role));
    }
    top = (top + 7) % (model.count() - 40);
  }
  state.counters["target_ms"] = 16;
}
BENCHMARK(BM_ScrollFrameRowReads)->Unit(benchmark::kMillisecond);

QQuickItem* findNamed(QQuickItem* root, const QString& name) {
  if (!root) return nullptr;
  if (root->objectName() == name) return root;
  for (QQuickItem* child : root->childItems()) {
    if (QQuickItem* found = findNamed(child, name)) return found;
  }
  return nullptr;
}

void BM_ScrollConnectionsScreenFrame10k(benchmark::State& state) {
  if (!QCoreApplication::instance()) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");
    static int argc = 1;
    static char name[] = "screens_bench";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
  }
  screens::testing::FakeScreensHost host;
  host.flowList = *snapshotFlows();
  host.summaries = summaries();
  screens::ScreensController controller(host);
  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  QQmlComponent component(&engine);
  component.setData("import QtQuick\nimport Velk.Screens\nConnectionsScreen { }\n",
                    QUrl(QStringLiteral("file:///bench/Screen.qml")));
  std::unique_ptr<QObject> object(component.createWithInitialProperties(
      {{"controller", QVariant::fromValue(&controller)}, {"width", 1180}, {"height", 680}}));
  auto* screen = qobject_cast<QQuickItem*>(object.get());
  if (!screen) {
    state.SkipWithError(component.errorString().toStdString().c_str());
    return;
  }
  QQuickWindow window;
  window.resize(1180, 680);
  screen->setParentItem(window.contentItem());
  window.show();
  QCoreApplication::processEvents();
  QQuickItem* list = findNamed(screen, QStringLiteral("connectionRows"));
  if (!list) {
    state.SkipWithError("no connections list");
    return;
  }
  window.grabWindow();
  const double content = list->property("contentHeight").toDouble();
  // The list estimates its content from the rows it built; one row's share is close enough.
  const double row_height = content / static_cast<double>(host.flowList.size());
  const double view = list->height();
  double y = 0;
  double worst_ms = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    y += 7 * row_height;
    if (y > content - view) y = 0;
    list->setProperty("contentY", y);
    QCoreApplication::processEvents();
    benchmark::DoNotOptimize(window.grabWindow());
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    worst_ms = std::max(worst_ms, ms);
  }
  state.counters["rows"] = host.flowList.size();
  state.counters["worst_frame_ms"] = worst_ms;
  state.counters["target_ms"] = 16;
}
BENCHMARK(BM_ScrollConnectionsScreenFrame10k)->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace
