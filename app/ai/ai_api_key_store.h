#pragma once

// The API key of the user's own AI service, kept only in the desktop's secret store (the
// Secret Service, through libsecret): one item per endpoint, never a file, a setting or a log.
// When no secret store answers, saving fails with the reason; nothing falls back to a file.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "app/ai/ai_transport_error.h"

namespace velk::app::ai {

// The item's schema name and its "service" attribute; the "account" attribute is the endpoint
// text exactly as the core normalised it.
inline constexpr char kAiApiKeyService[] = "org.velk.ai.byos";

// A failed key-store call. `error` is always `keychain`; `kind` says why in a way the user can
// act on; `reason` says what the secret store or the key check reported, and never holds the
// key.
struct AiKeyStoreFailure {
  enum class Kind {
    other,      // the key check, or any other failure of the secret store
    noService,  // nothing serves the Secret Service on the session bus (or there is no bus)
    locked,     // the collection is locked and was not unlocked (the prompt was dismissed)
    noBus,      // this session has no D-Bus session bus to reach a secret store on
  };
  AiTransportError error = AiTransportError::keychain;
  std::string reason;
  Kind kind = Kind::other;
  // The secret store's (or the bus's) own words, without what was being done; shown to the
  // user where nothing better names the cause.
  std::string detail;
};

// Stores `key` as the item of `account`, replacing the one there; an empty key deletes the
// item (and succeeds when there is none). A key past the key limit or with a line break is
// refused before the store is asked. Nothing on success.
std::optional<AiKeyStoreFailure> storeAPIKey(const std::string& key, const std::string& account);

// Why a secret-store call failed, from the GLib error's domain (a GQuark) and code: what the
// user is told (no Secret Service, a locked collection, or another failure).
AiKeyStoreFailure::Kind aiKeyStoreFailureKind(uint32_t domain, int code);

// The key stored for `account`, or nothing when there is no item.
using AiKeyLoadResult = std::variant<std::optional<std::string>, AiKeyStoreFailure>;
AiKeyLoadResult loadAPIKey(const std::string& account);

// Whether an item is stored for `account`, asked without reading its secret and without
// unlocking anything, so no prompt appears.
using AiKeyPresence = std::variant<bool, AiKeyStoreFailure>;
AiKeyPresence hasAPIKey(const std::string& account);

// Whether no secret store can be reached at all (no session bus, or nothing serving the
// Secret Service on it): then no key can have been stored either, and a request goes without
// one.
inline bool aiKeyStoreUnavailable(const AiKeyStoreFailure& failure) {
  return failure.kind == AiKeyStoreFailure::Kind::noBus ||
         failure.kind == AiKeyStoreFailure::Kind::noService;
}

}  // namespace velk::app::ai
