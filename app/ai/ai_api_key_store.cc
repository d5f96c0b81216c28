#include "app/ai/ai_api_key_store.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <atomic>
#include <memory>

#include "platform/log/logger.h"

namespace velk::app::ai {
namespace {

const SecretSchema* apiKeySchema() {
  static const SecretSchema schema = {kAiApiKeyService,
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      }};
  return &schema;
}

struct HashTableDeleter {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableDeleter>;

// The attributes every call starts from: the service and the account. The table borrows the
// texts, which outlive every call here.
Attributes apiKeyQuery(const std::string& account) {
  Attributes attributes(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(attributes.get(), const_cast<char*>("service"),
                      const_cast<char*>(kAiApiKeyService));
  g_hash_table_insert(attributes.get(), const_cast<char*>("account"),
                      const_cast<char*>(account.c_str()));
  return attributes;
}

AiKeyStoreFailure::Kind kindOf(const GError* error) {
  return error ? aiKeyStoreFailureKind(error->domain, error->code) : AiKeyStoreFailure::Kind::other;
}

// Whether this session has a D-Bus session bus; when not, `why` gets GLib's reason. libsecret
// reports a missing bus in many ways (an autolaunch that needs X11, a dbus-launch that is not
// installed, a socket path that does not exist), most of them as a plain failure, so the bus
// is asked directly once a call has failed.
bool sessionBusReachable(std::string& why) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus) {
    g_object_unref(bus);
    return true;
  }
  why = error && error->message ? error->message : "no reason given";
  if (error) g_error_free(error);
  return false;
}

const platform::Logger& keyStoreLog() {
  static const platform::Logger* logger = new platform::Logger("org.velk", "AI");
  return *logger;
}

// The secret store being unreachable is a state of the session, not of one call: it is logged
// the first time each cause is met, not on every save and send. Calls run on the key store's
// queue, so the marks are atomic.
void logOnce(const AiKeyStoreFailure& failure) {
  static std::atomic<bool> logged[4];
  auto& mark = logged[static_cast<int>(failure.kind)];
  if (mark.exchange(true)) return;
  switch (failure.kind) {
    case AiKeyStoreFailure::Kind::noBus:
      keyStoreLog().error(
          "The desktop's secret store cannot be reached: this session has no D-Bus session bus "
          "(%{public}s); requests to the user's AI service go without an API key",
          failure.reason);
      return;
    case AiKeyStoreFailure::Kind::noService:
      keyStoreLog().error(
          "The desktop's secret store is not available: nothing serves the Secret Service on "
          "the session bus (%{public}s); requests to the user's AI service go without an API key",
          failure.reason);
      return;
    case AiKeyStoreFailure::Kind::locked:
      keyStoreLog().notice("The desktop's secret store is locked (%{public}s)", failure.reason);
      return;
    case AiKeyStoreFailure::Kind::other:
      keyStoreLog().error("The desktop's secret store failed: %{public}s", failure.reason);
      return;
  }
}

AiKeyStoreFailure failure(const char* what, GError* error) {
  std::string detail = error && error->message ? error->message : "the secret store gave no reason";
  AiKeyStoreFailure::Kind kind = kindOf(error);
  if (error) g_error_free(error);
  std::string why;
  if (kind != AiKeyStoreFailure::Kind::locked && !sessionBusReachable(why)) {
    kind = AiKeyStoreFailure::Kind::noBus;
    detail = "no D-Bus session bus: " + why;
  }
  AiKeyStoreFailure failed{AiTransportError::keychain, std::string(what) + ": " + detail, kind,
                           detail};
  logOnce(failed);
  return failed;
}

}  // namespace

// Why the secret store failed, as far as the user can do something about it.
AiKeyStoreFailure::Kind aiKeyStoreFailureKind(uint32_t domain, int code) {
  if (domain == SECRET_ERROR && code == SECRET_ERROR_IS_LOCKED) {
    return AiKeyStoreFailure::Kind::locked;
  }
  // libsecret ends a dismissed unlock prompt as a cancellation; no call here is ever cancelled
  // otherwise.
  if (domain == G_IO_ERROR && code == G_IO_ERROR_CANCELLED) {
    return AiKeyStoreFailure::Kind::locked;
  }
  // Nobody owns org.freedesktop.secrets and nothing can be activated for it, or the session
  // bus itself cannot be reached.
  if (domain == G_DBUS_ERROR) {
    switch (code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_FILE_NOT_FOUND:
        return AiKeyStoreFailure::Kind::noService;
      default:
        return AiKeyStoreFailure::Kind::other;
    }
  }
  // dbus-launch, which GLib runs to start a bus where none is set, is not installed.
  if (domain == G_SPAWN_ERROR) return AiKeyStoreFailure::Kind::noBus;
  if (domain == G_IO_ERROR &&
      (code == G_IO_ERROR_NOT_FOUND || code == G_IO_ERROR_CONNECTION_REFUSED ||
       code == G_IO_ERROR_CLOSED || code == G_IO_ERROR_DBUS_ERROR)) {
    return AiKeyStoreFailure::Kind::noService;
  }
  return AiKeyStoreFailure::Kind::other;
}

std::optional<AiKeyStoreFailure> storeAPIKey(const std::string& key, const std::string& account) {
  if (!aiApiKeyAcceptable(key)) {
    return AiKeyStoreFailure{AiTransportError::keychain,
                             "the API key is longer than 4096 bytes or holds a line break",
                             AiKeyStoreFailure::Kind::other};
  }
  const Attributes attributes = apiKeyQuery(account);
  GError* error = nullptr;
  if (key.empty()) {
    // False without an error only means there was no item to delete.
    secret_password_clearv_sync(apiKeySchema(), attributes.get(), nullptr, &error);
    if (error) return failure("the desktop's secret store did not delete the API key", error);
    return std::nullopt;
  }
  const std::string label = "Velk AI API key for " + account;
  // Storing under the same attributes replaces the item's value, so one item stays.
  if (!secret_password_storev_sync(apiKeySchema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                   label.c_str(), key.c_str(), nullptr, &error)) {
    return failure("the desktop's secret store did not keep the API key", error);
  }
  return std::nullopt;
}

AiKeyLoadResult loadAPIKey(const std::string& account) {
  const Attributes attributes = apiKeyQuery(account);
  GError* error = nullptr;
  SecretValue* value =
      secret_password_lookupv_binary_sync(apiKeySchema(), attributes.get(), nullptr, &error);
  if (error) {
    if (value) secret_value_unref(value);
    return failure("the desktop's secret store did not give the API key", error);
  }
  if (!value) return std::optional<std::string>();
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  AiKeyLoadResult result = std::optional<std::string>();
  if (!bytes || !g_utf8_validate(bytes, static_cast<gssize>(length), nullptr)) {
    result = AiKeyStoreFailure{AiTransportError::keychain, "the stored API key is not UTF-8 text",
                               AiKeyStoreFailure::Kind::other};
  } else {
    result = std::optional<std::string>(std::string(bytes, length));
  }
  secret_value_unref(value);  // libsecret wipes the value's memory as it frees it
  return result;
}

AiKeyPresence hasAPIKey(const std::string& account) {
  const Attributes attributes = apiKeyQuery(account);
  GError* error = nullptr;
  // Neither the secret nor an unlock is asked for: the item's attributes answer, locked or not.
  GList* items = secret_service_search_sync(nullptr, apiKeySchema(), attributes.get(),
                                            SECRET_SEARCH_NONE, nullptr, &error);
  if (error) {
    if (items) g_list_free_full(items, g_object_unref);
    return failure("the desktop's secret store did not say whether an API key is stored", error);
  }
  const bool found = items != nullptr;
  g_list_free_full(items, g_object_unref);
  return found;
}

}  // namespace velk::app::ai
