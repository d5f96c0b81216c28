#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>

#include "app/model/dashboard_section.h"
#include "app/model/monitoring_status.h"
#include "app/ui/palette.h"
#include "app/ui/velk_icon.h"

namespace velk::app::ui {

// The dashboard's sections (app/model/dashboard_section.h), as the frame names and draws them.
using app::DashboardSection;
std::span<const DashboardSection> allDashboardSections();
// The section's title in the interface language.
std::string sectionTitle(DashboardSection section);
VelkIcon sectionIcon(DashboardSection section);
// "overview", "applications", ...: the name by which QML picks the screen.
std::string_view sectionKey(DashboardSection section);

// The collection button's three looks.
enum class CollectionPhase { kStopped, kStarting, kRunning };
// Stopped and unavailable show stopped; the four starting states starting; running running.
CollectionPhase collectionPhase(const MonitoringStatus& status);
// "stopped", "starting", "running": the name by which QML and the presenters pass a phase.
std::string_view collectionPhaseKey(CollectionPhase phase);

struct CollectionButtonPresentation {
  VelkSwatch fill;
  VelkIcon icon = VelkIcon::kPlay;
  // Hover help and accessibility label at once.
  std::string help;
  bool ring = false;
  friend bool operator==(const CollectionButtonPresentation&,
                         const CollectionButtonPresentation&) = default;
};
CollectionButtonPresentation collectionButton(CollectionPhase phase);

// What a click on the collection button does, read from the status at the moment of the
// click: start when stopped or unavailable, stop otherwise (a click while starting cancels).
enum class CollectionToggle { kStart, kStop };
CollectionToggle collectionToggle(const MonitoringStatus& status);

// What the dashboard frame reads from and calls on the dashboard state. The view model
// implements it; tests give a fake.
class DashboardFrameModel {
 public:
  virtual ~DashboardFrameModel() = default;
  virtual DashboardSection selectedSection() const = 0;
  virtual void setSelectedSection(DashboardSection section) = 0;
  virtual MonitoringStatus monitoringStatus() const = 0;
  // The id of the finding in the alert banner, when one shows.
  virtual std::optional<std::string> alertBannerFindingID() const = 0;
  virtual void setPresentedFindingID(std::optional<std::string> id) = 0;
  // True while the presented finding id names a finding among the current findings.
  virtual bool hasPresentedFinding() const = 0;
  virtual void startMonitoring() = 0;
  virtual void stopMonitoring() = 0;
  virtual void dismissAlertBanner() = 0;
};

// The root's decisions, over the model. Every call runs on the main thread.
class DashboardFrameLogic {
 public:
  explicit DashboardFrameLogic(DashboardFrameModel& model) : model_(model) {}

  // Start or stop collection as the status now says.
  void toggleCollection();
  // The banner's open action: show findings, present the banner's finding, dismiss the
  // banner. Without a banner finding only the section changes and the banner is dismissed.
  void openAlertBanner();
  void dismissAlertBanner() { model_.dismissAlertBanner(); }
  // The sheet shows exactly while a presented finding exists.
  bool sheetPresented() const { return model_.hasPresentedFinding(); }
  // The sheet reports that it closed; a report that it opened changes nothing.
  void sheetPresentationChanged(bool presented);

 private:
  DashboardFrameModel& model_;
};

}  // namespace velk::app::ui
