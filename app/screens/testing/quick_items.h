#pragma once

// Finding and pressing the items of a shown QML scene, and turning the event loop until what a
// test waits for holds (answers that come back from another thread through the event loop
// have nothing else to wait for).

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QQuickItem>
#include <QString>
#include <functional>

namespace velk::app::screens::testing {

// Turns the event loop until `done` holds or `ms` pass; false when it never held.
inline bool turnUntil(const std::function<bool()>& done, int ms = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// The first visible item of that name below `root` (itself included), depth first.
inline QQuickItem* findVisible(QQuickItem* root, const QString& name) {
  if (!root || !root->isVisible()) return nullptr;
  if (root->objectName() == name) return root;
  for (QQuickItem* child : root->childItems()) {
    if (QQuickItem* found = findVisible(child, name)) return found;
  }
  return nullptr;
}

// Every visible item of that name below `root`, in tree order.
inline void collectVisible(QQuickItem* root, const QString& name, QList<QQuickItem*>& out) {
  if (!root || !root->isVisible()) return;
  if (root->objectName() == name) out.push_back(root);
  for (QQuickItem* child : root->childItems()) collectVisible(child, name, out);
}

// The first object of that name below `root` (itself included), among its children and, for
// an item, its child items: what sits in a pop-up or a dialog, shown or not.
inline QObject* findObject(QObject* root, const QString& name) {
  if (!root) return nullptr;
  if (root->objectName() == name) return root;
  for (QObject* child : root->children()) {
    if (QObject* found = findObject(child, name)) return found;
  }
  if (auto* item = qobject_cast<QQuickItem*>(root)) {
    for (QQuickItem* child : item->childItems()) {
      if (QObject* found = findObject(child, name)) return found;
    }
  }
  return nullptr;
}

// Presses a button as its click would, then lets the scene follow.
inline void press(QQuickItem* button) {
  ASSERT_NE(button, nullptr);
  QMetaObject::invokeMethod(button, "clicked");
  QCoreApplication::processEvents();
}

}  // namespace velk::app::screens::testing
