/*
 * Turns the frame model's current state into strings for QML and passes QML's actions back. No
 * answer is cached: a getter asks the model again at every read, so announcing a change is enough
 * to bring bindings up to date. An action changes the model first and refreshes after, so that
 * those bindings read the new state.
 */
#include "app/ui/frame_presenter.h"

namespace velk::app::ui {

DashboardFramePresenter::DashboardFramePresenter(DashboardFrameModel& model, QObject* parent)
    : QObject(parent), model_(model), logic_(model) {}

QString DashboardFramePresenter::sectionKey() const {
  const std::string_view key = ui::sectionKey(model_.selectedSection());
  return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

QString DashboardFramePresenter::phase() const {
  const std::string_view key = collectionPhaseKey(collectionPhase(model_.monitoringStatus()));
  return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

QString DashboardFramePresenter::bannerFindingID() const {
  const auto id = model_.alertBannerFindingID();
  return id ? QString::fromStdString(*id) : QString();
}

void DashboardFramePresenter::refresh() {
  if (announcing_) {
    again_ = true;
    return;
  }
  announcing_ = true;
  do {
    // Cleared before the emit, so that a request made by a handler during it is still seen at the
    // loop test. Three such requests cost one further round, not three.
    again_ = false;
    emit changed();
  } while (again_);
  announcing_ = false;
}

void DashboardFramePresenter::selectSection(const QString& key) {
  // A key that matches no section leaves the model alone and announces nothing.
  for (DashboardSection s : allDashboardSections()) {
    if (QString::fromUtf8(ui::sectionKey(s).data()) == key) {
      model_.setSelectedSection(s);
      refresh();
      return;
    }
  }
}

void DashboardFramePresenter::toggleCollection() {
  logic_.toggleCollection();
  refresh();
}

void DashboardFramePresenter::openAlertBanner() {
  logic_.openAlertBanner();
  refresh();
}

void DashboardFramePresenter::dismissAlertBanner() {
  logic_.dismissAlertBanner();
  refresh();
}

void DashboardFramePresenter::sheetPresentationChanged(bool presented) {
  logic_.sheetPresentationChanged(presented);
  refresh();
}

}  // namespace velk::app::ui
