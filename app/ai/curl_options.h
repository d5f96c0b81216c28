#pragma once

// The transfer options both AI services' exchanges share.

#include <curl/curl.h>

namespace velk::app::ai {

// A redirect is never followed (its own 3xx head completes the request and fails the answer's
// status check); no .netrc credentials, and the cookie engine stays off (no cookie file is
// ever named); a fresh connection each time, closed at the end, so nothing of one exchange
// outlives it; certificates and host names are always checked; no signals from libcurl's
// resolver.
void aiSetStrictTransferOptions(CURL* handle);

}  // namespace velk::app::ai
