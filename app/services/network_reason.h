#pragma once

// What kept a transfer from a server, in the user's terms, from the libcurl result code that
// ended it. libcurl's own words name its internals and stay in the log; the window shows a
// text of its own for each reason, made when it is shown. Both the AI transports and the
// location database downloads read their failures through this one mapping.

#include <curl/curl.h>

namespace velk::app::services {

enum class NetworkReason {
  other,          // anything else that broke the exchange
  hostNotFound,   // the server's host name could not be resolved
  cannotConnect,  // the host was found but refused or did not take the connection
  timedOut,       // the server went quiet, or the whole exchange took too long
  secureChannel,  // the TLS handshake or the server's certificate failed
};

inline NetworkReason networkReason(int curlCode) {
  switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return NetworkReason::hostNotFound;
    case CURLE_COULDNT_CONNECT:
      return NetworkReason::cannotConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return NetworkReason::timedOut;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED:
      return NetworkReason::secureChannel;
    default:
      return NetworkReason::other;
  }
}

}  // namespace velk::app::services
