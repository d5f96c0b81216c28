#pragma once

// The text shown for a failed update of the location databases, made from the kept error when
// it is shown, so that it is always in the language in force.

#include <string>

#include "app/client/core_error.h"

namespace velk::app::services {

// A download that broke in the network gets our own words for the kind of failure (libcurl's
// own words go to the log only); any other error its description.
std::string locationUpdateFailureText(const ClientError& error);

}  // namespace velk::app::services
