#pragma once

// The device this computer is, made anew at every start: a new random id (never stored), the
// host's name ("This computer" when the system gives none, in every language), the platform and the
// running kernel's version.

#include <string>

#include "app/model/network_flow.h"

namespace velk::app::viewmodel {

// `hostName` and `kernelRelease` as the system gives them (empty when it gives none).
Device makeDevice(const std::string& hostName, const std::string& kernelRelease, Date now);
// The same from this computer's own answers.
Device thisDevice();

}  // namespace velk::app::viewmodel
