#pragma once

// What the screens' window tests share: turning the event loop until something holds, finding
// shown items by name, clicking them, showing one screen or the whole dashboard frame
// offscreen, and checking a list of screens in both languages and appearances for warnings
// and against their goldens.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSize>
#include <QString>
#include <QTest>
#include <functional>
#include <span>
#include <string>

#include "app/model/test_language.h"
#include "app/screens/screens_controller.h"
#include "app/ui/frame_presenter.h"
#include "app/ui/qml_harness.h"
#include "app/ui/theme.h"

namespace velk::app::screens::testing {

// Turns the event loop until `done` holds or five seconds pass; answers whether it held.
inline bool turnUntil(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > 5000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// Every shown item of this name below `root`, in tree order.
inline void collect(QQuickItem* root, const QString& name, QList<QQuickItem*>& out) {
  if (!root) return;
  if (root->objectName() == name && root->isVisible()) out.push_back(root);
  for (QQuickItem* child : root->childItems()) collect(child, name, out);
}

inline QQuickItem* findVisible(QQuickItem* root, const QString& name) {
  QList<QQuickItem*> found;
  collect(root, name, found);
  return found.isEmpty() ? nullptr : found.front();
}

// A mouse click on the item's centre.
inline void click(QQuickWindow* window, QQuickItem* item) {
  ASSERT_NE(item, nullptr);
  QTest::mouseClick(window, Qt::LeftButton, {},
                    item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
  QCoreApplication::processEvents();
}

// A screen of Velk.Screens of this type over `controller`, on the window background as the
// dashboard draws it.
inline ui::testing::Shown showScreen(QQmlEngine& engine, ScreensController& controller,
                                     const char* type, QSize size) {
  ui::testing::Shown shown = ui::testing::show(
      engine,
      QStringLiteral("import QtQuick\nimport Velk.Ui\nimport Velk.Screens\n%1 { }\n").arg(type),
      {{"controller", QVariant::fromValue(&controller)},
       {"width", size.width()},
       {"height", size.height()}},
      size);
  if (shown.window) shown.window->setColor(ui::testing::theme(engine)->windowBackground());
  QCoreApplication::processEvents();
  return shown;
}

// The dashboard frame the application shows, with its screens.
inline ui::testing::Shown showFrame(QQmlEngine& engine, ui::DashboardFramePresenter& frame,
                                    ScreensController& controller, QSize size) {
  return ui::testing::show(
      engine, QStringLiteral("import QtQuick\nimport Velk.Screens\nScreensFrame { }\n"),
      {{"frame", QVariant::fromValue(&frame)},
       {"controller", QVariant::fromValue(&controller)},
       {"width", size.width()},
       {"height", size.height()}},
      size);
}

struct ScreenCase {
  const char* name;
  const char* type;
  QSize size;
};

// Runs `check` on each screen shown in both languages and both appearances, and fails on any
// warning Qt or QML reported meanwhile.
inline void forEachLook(
    ScreensController& controller, std::span<const ScreenCase> screens,
    const std::function<void(const ScreenCase&, const QString& look, ui::testing::Shown&)>& check) {
  for (const UILanguage language : {UILanguage::kSimplifiedChinese, UILanguage::kEnglish}) {
    ScopedLanguage scoped(language);
    for (const bool dark : {false, true}) {
      for (const ScreenCase& screen : screens) {
        const QString look = QStringLiteral("%1-%2")
                                 .arg(language == UILanguage::kEnglish ? "en" : "zh")
                                 .arg(dark ? "dark" : "light");
        SCOPED_TRACE(std::string(screen.name) + " " + look.toStdString());
        ui::testing::WarningCatcher warnings;
        auto engine = ui::testing::makeEngine();
        ui::testing::theme(*engine)->setDark(dark);
        ui::testing::Shown shown = showScreen(*engine, controller, screen.type, screen.size);
        ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
        check(screen, look, shown);
        EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
      }
    }
  }
}

// Every screen draws without a warning in every look.
inline void expectLoadsWithoutWarnings(ScreensController& controller,
                                       std::span<const ScreenCase> screens) {
  forEachLook(controller, screens, [](const ScreenCase&, const QString&, ui::testing::Shown& s) {
    EXPECT_FALSE(ui::testing::grab(*s.window).isNull());
  });
}

// Every screen matches its golden <name>-<en|zh>-<light|dark>.png in `folder`.
inline void expectGoldens(ScreensController& controller, std::span<const ScreenCase> screens,
                          const QString& folder) {
  forEachLook(controller, screens,
              [&](const ScreenCase& screen, const QString& look, ui::testing::Shown& s) {
                const QString mismatch = ui::testing::compareWithGolden(
                    ui::testing::grab(*s.window), QStringLiteral("%1-%2").arg(screen.name, look),
                    folder);
                EXPECT_TRUE(mismatch.isEmpty()) << mismatch.toStdString();
              });
}

}  // namespace velk::app::screens::testing
