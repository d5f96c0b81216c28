#pragma once

// The application's client of the user's own OpenAI-compatible chat-completions service. It
// posts the exact body the core prepared to the endpoint the core normalised and hands back
// the raw answer bytes; it neither reads nor changes the body (the core checks the answer).

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "app/ai/ai_transport_error.h"

namespace velk::app::ai {

// What kept a request from the service, in the user's terms (libcurl's own words are only
// the failure's `detail`).
enum class AiNetworkReason {
  other,          // anything else that broke the exchange
  hostNotFound,   // the service's host name could not be resolved
  cannotConnect,  // the host was found but refused or did not take the connection
  timedOut,       // the service went quiet, or the whole exchange took too long
  secureChannel,  // the TLS handshake or the service's certificate failed
};

// The reason of a libcurl result code that ended a transfer.
AiNetworkReason aiNetworkReason(int curlCode);

// Why a send ended without an answer.
struct AiSendFailure {
  enum class Kind {
    transport,  // one of the transport's own checks: see `error`
    cancelled,  // the caller asked to stop (before the request or while it ran)
    timedOut,   // the service went quiet for too long, or the whole exchange took too long
    network,    // no connection, TLS failure and the like: see `detail`
  };
  Kind kind = Kind::network;
  AiTransportError error = AiTransportError::invalidResponse;  // only for `transport`
  std::string detail;  // libcurl's words, for `timedOut` and `network`; never shown
  AiNetworkReason reason = AiNetworkReason::other;  // for `timedOut` and `network`
  int httpStatus = 0;  // for `transport`: the answer's status when it was not 200, else 0

  friend bool operator==(const AiSendFailure& a, const AiSendFailure& b) {
    return a.kind == b.kind && (a.kind != Kind::transport || a.error == b.error);
  }
};

using AiSendResult = std::variant<std::string, AiSendFailure>;

struct AiTransportTimeouts {
  // No byte moving either way, while connecting or afterwards.
  std::chrono::milliseconds idle{30000};
  // The whole exchange, from the first connection attempt to the last answer byte.
  std::chrono::milliseconds total{90000};
};

class AiTransport {
 public:
  explicit AiTransport(AiTransportTimeouts timeouts = {});

  // Posts `body` to `url` exactly as given and returns the answer body. With a non-empty
  // `apiKey` the request carries "Authorization: Bearer <key>"; without one, none. A redirect
  // is never followed, nothing is cached, no cookie is kept or sent, and certificates are
  // always checked. `stop` is looked at before the request and all along it. Safe to call from
  // several threads at once: every send has its own connection.
  AiSendResult send(std::string_view body, const std::string& url,
                    const std::optional<std::string>& apiKey, std::stop_token stop = {}) const;

 private:
  AiTransportTimeouts timeouts_;
};

}  // namespace velk::app::ai
