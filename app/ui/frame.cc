/*
 * Holds the logic of the dashboard's frame: the table of sections, the collection button and the
 * reactions to the toggle, the alert banner and the finding sheet. A MonitoringStatus is reduced
 * to a phase, which picks the button's look, while collectionToggle decides from the same status
 * what a click does. DashboardFrameLogic keeps the results in the model, reading its current state
 * on each call.
 */
#include "app/ui/frame.h"

#include <array>

#include "app/model/localization.h"

namespace velk::app::ui {
namespace {

struct SectionEntry {
  DashboardSection section;
  std::string_view key;
  std::string_view title;  // Chinese; localised when read
  VelkIcon icon;
};

// entry() uses the enumerator's number as the index, so the rows must stand in the order of the
// enumerators' values. A section added in the middle without its row here would shift the titles,
// icons and keys of those after it.
constexpr std::array<SectionEntry, 7> kSections{{
    {DashboardSection::kOverview, "overview", "概览", VelkIcon::kGrid},
    {DashboardSection::kApplications, "applications", "应用", VelkIcon::kApp},
    {DashboardSection::kConnections, "connections", "连接", VelkIcon::kConnections},
    {DashboardSection::kFindings, "findings", "风险发现", VelkIcon::kShieldAlert},
    {DashboardSection::kRules, "rules", "检测规则", VelkIcon::kSliders},
    {DashboardSection::kBlocking, "blocking", "我的决定", VelkIcon::kHand},
    {DashboardSection::kSettings, "settings", "设置", VelkIcon::kGear},
}};

// The order in which callers receive the sections; the array is static, so the returned span stays
// valid.
constexpr std::array<DashboardSection, 7> kAllSections{
    DashboardSection::kOverview, DashboardSection::kApplications, DashboardSection::kConnections,
    DashboardSection::kFindings, DashboardSection::kRules,        DashboardSection::kBlocking,
    DashboardSection::kSettings};

const SectionEntry& entry(DashboardSection s) { return kSections[static_cast<int>(s)]; }

}  // namespace

std::span<const DashboardSection> allDashboardSections() { return kAllSections; }
// Localised on each call, so a title follows a change of language when it is asked for again.
std::string sectionTitle(DashboardSection section) { return localize(entry(section).title); }
VelkIcon sectionIcon(DashboardSection section) { return entry(section).icon; }
std::string_view sectionKey(DashboardSection section) { return entry(section).key; }

CollectionPhase collectionPhase(const MonitoringStatus& status) {
  using K = MonitoringStatus::Kind;
  switch (status.kind) {
    case K::kStopped:
    case K::kUnavailable:
      return CollectionPhase::kStopped;
    // The four steps on the way to running look the same to the user: one starting phase.
    case K::kActivatingExtension:
    case K::kAwaitingUserApproval:
    case K::kEnablingFilter:
    case K::kConnectingToProvider:
      return CollectionPhase::kStarting;
    case K::kRunning:
      return CollectionPhase::kRunning;
  }
  return CollectionPhase::kStopped;
}

std::string_view collectionPhaseKey(CollectionPhase phase) {
  switch (phase) {
    case CollectionPhase::kStopped:
      return "stopped";
    case CollectionPhase::kStarting:
      return "starting";
    case CollectionPhase::kRunning:
      return "running";
  }
  return "stopped";
}

CollectionButtonPresentation collectionButton(CollectionPhase phase) {
  switch (phase) {
    case CollectionPhase::kStopped:
      return {VelkSwatch::blue, VelkIcon::kPlay, localize("开始采集"), false};
    case CollectionPhase::kStarting:
      // Starting already shows the pause icon, because a click in this phase cancels;
      // collectionToggle gives kStop for it.
      return {VelkSwatch::orange, VelkIcon::kPause, localize("正在启动，点击取消"), false};
    case CollectionPhase::kRunning:
      return {VelkSwatch::green, VelkIcon::kPause, localize("暂停采集"), true};
  }
  return collectionButton(CollectionPhase::kStopped);
}

// Must agree with collectionPhase: kStart belongs to exactly the kinds that it maps to kStopped,
// or the button would promise one thing and do another.
CollectionToggle collectionToggle(const MonitoringStatus& status) {
  using K = MonitoringStatus::Kind;
  return status.kind == K::kStopped || status.kind == K::kUnavailable ? CollectionToggle::kStart
                                                                      : CollectionToggle::kStop;
}

void DashboardFrameLogic::toggleCollection() {
  // The status is read at the click, not taken from the button as drawn, so a status that has
  // changed since then decides.
  if (collectionToggle(model_.monitoringStatus()) == CollectionToggle::kStart) {
    model_.startMonitoring();
  } else {
    model_.stopMonitoring();
  }
}

void DashboardFrameLogic::openAlertBanner() {
  // Copied before the model is changed, so the calls below cannot alter which finding is opened.
  // Without an id the findings section still opens and the banner still goes.
  const std::optional<std::string> id = model_.alertBannerFindingID();
  model_.setSelectedSection(DashboardSection::kFindings);
  if (id) model_.setPresentedFindingID(id);
  model_.dismissAlertBanner();
}

void DashboardFrameLogic::sheetPresentationChanged(bool presented) {
  // Closing the sheet clears the id, so the model does not go on naming a finding that is no
  // longer shown. Opening needs nothing here, as the id is what was set first.
  if (!presented) model_.setPresentedFindingID(std::nullopt);
}

}  // namespace velk::app::ui
