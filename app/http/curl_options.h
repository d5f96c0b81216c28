#pragma once

// The transfer options of the exchanges with an AI service: strict, and nothing of one outlives it.

#include <curl/curl.h>

#include <string>
#include <string_view>

namespace velk::app::http {

// A redirect is never followed (its own 3xx head completes the request and fails the answer's
// status check); no .netrc credentials, and the cookie engine stays off (no cookie file is
// ever named); a fresh connection each time, closed at the end, so nothing of one exchange
// outlives it; certificates and host names are always checked; no signals from libcurl's
// resolver. A request to this computer's own loopback (`url`'s host is localhost, in
// 127.0.0.0/8 or ::1) never goes through a proxy, whatever the environment names: its
// Authorization header must not leave the machine.
void setStrictTransferOptions(CURL* handle, const std::string& url);

// Whether `host` (as a URL writes it, IPv6 in brackets or not) names this computer's loopback.
bool loopbackHost(std::string_view host);

}  // namespace velk::app::http
