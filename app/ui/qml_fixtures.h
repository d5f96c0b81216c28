#pragma once

#include <QVariantMap>

#include "app/model/network_flow.h"

namespace velk::app::ui::testing {

// A connection with a domain, a destination context and a location.
NetworkFlow sampleFlow();
// A connection by address only, without context or location.
NetworkFlow plainFlow();
// The presentation of a flow row as QML receives it, in the language in force.
QVariantMap flowRowFixture(const NetworkFlow& flow, bool compact);

}  // namespace velk::app::ui::testing
