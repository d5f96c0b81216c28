#pragma once

// What the rules and overview screens' window tests add to the shared helpers: a mouse click
// on a shown item, and a list of screens checked in both languages and appearances for
// warnings and against their goldens.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointF>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QTest>
#include <span>

#include "app/screens/screens_controller.h"
#include "app/screens/testing/qml_items.h"
#include "app/screens/testing/quick_items.h"

namespace velk::app::screens::testing {

// A mouse click on the item's centre.
inline void click(QQuickWindow* window, QQuickItem* item) {
  ASSERT_NE(item, nullptr);
  QTest::mouseClick(window, Qt::LeftButton, {},
                    item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
  QCoreApplication::processEvents();
}

// Every screen draws without a warning in every look; with a golden folder, each look also
// matches "<name>-<en|zh>-<light|dark>.png" there.
inline void expectEveryLookOfScreens(ScreensController& controller,
                                     std::span<const ScreenCase> screens,
                                     const QString& goldenFolder = QString()) {
  for (const ScreenCase& screen : screens) {
    expectEveryLook(
        QString::fromLatin1(screen.name),
        [&](QQmlEngine& engine) {
          return showScreenType(engine, screen.type, &controller, screen.size);
        },
        goldenFolder);
  }
}

}  // namespace velk::app::screens::testing
