#pragma once

// The composition of the dashboard: the state object and the services it calls. The
// application makes its dashboard here, and so do the tests that want the real services, so
// the wiring exists once.

#include <memory>

#include "app/viewmodel/dashboard_view_model.h"

namespace velk::app::viewmodel {

// Creates the dashboard state, then over its hosts the decisions, the finding alert centre
// with the in-window banner, the destination geolocation worker and the host-inventory sink
// (which feeds the core's snapshots back into the state); wires the alert centre to the banner
// and hands the services to the state, which sends a stored storage limit to the core, starts
// opening the location databases and wires the provider. The notification authorization is
// asked for once, from the main loop. Every callback holds the state weakly and does nothing
// once it is gone. Nothing is collected yet.
std::shared_ptr<DashboardViewModel> composeDashboard(DashboardViewModel::Dependencies dependencies);

}  // namespace velk::app::viewmodel
