#pragma once

namespace velk::app {

// The dashboard's sections, in sidebar order. The dashboard state keeps the selected one; the
// design system draws the sidebar and names each (app/ui/frame.h).
enum class DashboardSection {
  kOverview,
  kApplications,
  kConnections,
  kFindings,
  kRules,
  kBlocking,
  kSettings
};

}  // namespace velk::app
