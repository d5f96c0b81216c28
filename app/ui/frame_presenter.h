#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>

#include "app/ui/frame.h"

namespace velk::app::ui {

// The dashboard frame's state for QML, over a `DashboardFrameModel` that outlives it. The
// owner calls `refresh()` whenever the model's section, status, banner or presented finding
// changes.
class DashboardFramePresenter : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the application over its dashboard state")
  Q_PROPERTY(QString sectionKey READ sectionKey NOTIFY changed)
  Q_PROPERTY(QString phase READ phase NOTIFY changed)
  Q_PROPERTY(bool sheetPresented READ sheetPresented NOTIFY changed)
  Q_PROPERTY(QString bannerFindingID READ bannerFindingID NOTIFY changed)

 public:
  explicit DashboardFramePresenter(DashboardFrameModel& model, QObject* parent = nullptr);

  QString sectionKey() const;
  // "stopped", "starting" or "running".
  QString phase() const;
  bool sheetPresented() const { return logic_.sheetPresented(); }
  QString bannerFindingID() const;

  Q_INVOKABLE void selectSection(const QString& key);
  Q_INVOKABLE void toggleCollection();
  Q_INVOKABLE void openAlertBanner();
  Q_INVOKABLE void dismissAlertBanner();
  Q_INVOKABLE void sheetPresentationChanged(bool presented);
  // Announces `changed`. Asked again while the frame is still taking the change in (a screen
  // being built for the new section changes the state), it announces once more afterwards
  // instead of from inside: QML would see its own binding re-entered.
  Q_INVOKABLE void refresh();

 signals:
  void changed();

 private:
  DashboardFrameModel& model_;
  DashboardFrameLogic logic_;
  bool announcing_ = false;
  bool again_ = false;
};

}  // namespace velk::app::ui
