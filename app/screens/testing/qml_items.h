#pragma once

// What the screens' offscreen tests share: a recorded state with the controller over it, and
// what they do with shown QML: find the visible items of a name, press
// a design-system button the way its mouse area does, answer a confirmation, show the dashboard
// frame the application shows, turn the event loop until something holds, and run a body in
// each language and appearance.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QQmlEngine>
#include <QQuickItem>
#include <QString>
#include <functional>

#include "app/model/test_language.h"
#include "app/screens/screens_controller.h"
#include "app/screens/screens_test_support.h"
#include "app/screens/testing/fake_screens_host.h"
#include "app/screens/testing/quick_items.h"
#include "app/ui/frame_presenter.h"
#include "app/ui/qml_harness.h"
#include "app/ui/theme.h"

namespace velk::app::screens::testing {

// A recorded dashboard state and the screens' controller over it, told of every change, with
// the clock pinned; the offscreen application exists before the first test.
class ScreensFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ui::testing::ensureGuiApplication(); }

  ScreensFixture() : controller_(host_) {
    controller_.setClock([] { return Date{kNow}; });
    host_.onChange = [this] { controller_.stateChanged(); };
  }

  // Tells the frame's presenter of every change too, as the application does.
  void refreshFrameToo(ui::DashboardFramePresenter& frame) {
    host_.onChange = [this, &frame] {
      controller_.stateChanged();
      frame.refresh();
    };
  }

  FakeScreensHost host_;
  ScreensController controller_;
};

inline int countVisible(QQuickItem* root, const QString& name) {
  QList<QQuickItem*> found;
  collectVisible(root, name, found);
  return static_cast<int>(found.size());
}

// Presses `button` ("confirmButton" or "cancelButton") of the open confirmation dialog of this
// name found below `owner`; the dialog has closed afterwards.
inline void answerDialog(QObject* owner, const char* dialogName,
                         const char* button = "confirmButton") {
  QObject* dialog = owner->findChild<QObject*>(QString::fromLatin1(dialogName));
  ASSERT_NE(dialog, nullptr) << dialogName;
  ASSERT_TRUE(dialog->property("opened").toBool() || dialog->property("visible").toBool());
  auto* content = dialog->property("contentItem").value<QQuickItem*>();
  press(ui::testing::findItem(content, QString::fromLatin1(button)));
  EXPECT_FALSE(dialog->property("visible").toBool());
}

// The dashboard frame with the screens, as the application shows it, at `size`.
inline ui::testing::Shown showFrame(QQmlEngine& engine, QObject* frame, QObject* controller,
                                    QSize size = QSize(1180, 680)) {
  return ui::testing::show(
      engine, QStringLiteral("import QtQuick\nimport Velk.Screens\nScreensFrame { }\n"),
      {{"frame", QVariant::fromValue(frame)},
       {"controller", QVariant::fromValue(controller)},
       {"width", size.width()},
       {"height", size.height()}},
      size);
}

// One screen offscreen: its golden name, its QML type and the window it fills.
struct ScreenCase {
  const char* name;
  const char* type;
  QSize size;
};

// A screen of this module, `type` with its controller, filling a window of `size` drawn on the
// window background as the dashboard draws every screen.
inline ui::testing::Shown showScreenType(QQmlEngine& engine, const char* type, QObject* controller,
                                         QSize size) {
  ui::testing::Shown shown = ui::testing::show(
      engine,
      QStringLiteral("import QtQuick\nimport Velk.Ui\nimport Velk.Screens\n%1 { }\n")
          .arg(QString::fromLatin1(type)),
      {{"controller", QVariant::fromValue(controller)},
       {"width", size.width()},
       {"height", size.height()}},
      size);
  if (shown.window) shown.window->setColor(ui::testing::theme(engine)->windowBackground());
  QCoreApplication::processEvents();
  return shown;
}

// The content of the frame's finding sheet; null while the sheet is closed.
inline QQuickItem* sheetContent(QQuickItem* frame) {
  QObject* sheet = frame->findChild<QObject*>(QStringLiteral("sheet"));
  if (!sheet || !sheet->property("visible").toBool()) return nullptr;
  return sheet->property("contentItem").value<QQuickItem*>();
}

// Runs `body` in Chinese and English, light and dark, with the language in force and the
// golden-name suffix of the pair ("zh-light" .. "en-dark").
inline void forEachLook(const std::function<void(bool dark, const QString& suffix)>& body) {
  for (const UILanguage language : {UILanguage::kSimplifiedChinese, UILanguage::kEnglish}) {
    ScopedLanguage scoped(language);
    for (const bool dark : {false, true}) {
      body(dark, QStringLiteral("%1-%2")
                     .arg(language == UILanguage::kEnglish ? "en" : "zh")
                     .arg(dark ? "dark" : "light"));
    }
  }
}

// Shows one view in each look through `show`, on a new engine each time: it loads, draws, and
// Qt reports nothing. With a golden folder, each look also matches "<name>-<look>.png" there.
inline void expectEveryLook(const QString& name,
                            const std::function<ui::testing::Shown(QQmlEngine&)>& show,
                            const QString& goldenFolder = QString()) {
  forEachLook([&](bool dark, const QString& look) {
    const QString shownName = QStringLiteral("%1-%2").arg(name, look);
    SCOPED_TRACE(shownName.toStdString());
    ui::testing::WarningCatcher warnings;
    auto engine = ui::testing::makeEngine();
    ui::testing::theme(*engine)->setDark(dark);
    ui::testing::Shown shown = show(*engine);
    ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
    const QImage image = ui::testing::grab(*shown.window);
    EXPECT_FALSE(image.isNull());
    if (!goldenFolder.isEmpty()) {
      const QString mismatch = ui::testing::compareWithGolden(image, shownName, goldenFolder);
      EXPECT_TRUE(mismatch.isEmpty()) << mismatch.toStdString();
    }
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
  });
}

}  // namespace velk::app::screens::testing
