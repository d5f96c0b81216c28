#pragma once

// What every screen's presenter shares: typed properties for QML, each with its own change
// signal, read afresh from the dashboard state whenever it published something and announced
// only when their values changed, so a refresh re-evaluates just the bindings whose values
// moved. The screens create theirs; the controller stays the one way to the state and its
// operations.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>

#include "app/screens/screens_controller.h"

namespace velk::app::screens {

// What every presenter shares: the controller it reads the state through, and a recompute
// whenever the controller says the state changed.
class ScreenPresenter : public QObject {
  Q_OBJECT
  QML_ANONYMOUS
  Q_PROPERTY(
      QObject* controller READ controllerObject WRITE setControllerObject NOTIFY controllerChanged)

 public:
  using QObject::QObject;

  ScreensController* controller() const { return controller_; }
  void setController(ScreensController* controller);
  // QML sees the controller as an object (the screens hand in the one the application made).
  QObject* controllerObject() const { return controller_; }
  void setControllerObject(QObject* controller) {
    setController(qobject_cast<ScreensController*>(controller));
  }

 signals:
  void controllerChanged();

 protected:
  // Recomputes every property from the state; nothing without a controller.
  void update() {
    if (controller_) recompute();
  }
  virtual void recompute() {}
  // Called once a new controller (or none) is set, before the first recompute.
  virtual void controllerSet() {}

 private:
  QPointer<ScreensController> controller_;
};

}  // namespace velk::app::screens
