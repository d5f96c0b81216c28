#include "app/ai/ai_api_key_store.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "app/ai/testing/private_secret_service.h"
#include "platform/log/capturing_log_sink.h"

namespace velk::app::ai {
namespace {
namespace fs = std::filesystem;

constexpr char kEndpoint[] = "https://api.example.com/v1/chat/completions";

// The item as another Secret Service client sees it: the schema name and the service and
// account attributes, spelled here on their own rather than taken from the store's code.
const SecretSchema* outsideSchema() {
  static const SecretSchema schema = {
      "org.velk.ai.byos",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}}};
  return &schema;
}

GHashTable* outsideAttributes(const std::string& account) {
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"),
                      const_cast<char*>("org.velk.ai.byos"));
  g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  return attributes;
}

// How many items the secret store holds for the account, asked of the Secret Service over
// D-Bus directly (SearchItems answers the unlocked and the locked items).
std::size_t itemsFor(const std::string& account) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  EXPECT_NE(bus, nullptr) << (error ? error->message : "");
  if (!bus) {
    if (error) g_error_free(error);
    return 0;
  }
  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&attributes, "{ss}", "service", "org.velk.ai.byos");
  g_variant_builder_add(&attributes, "{ss}", "account", account.c_str());
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
      "SearchItems", g_variant_new("(a{ss})", &attributes), G_VARIANT_TYPE("(aoao)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_object_unref(bus);
  EXPECT_NE(reply, nullptr) << (error ? error->message : "");
  if (!reply) {
    if (error) g_error_free(error);
    return 0;
  }
  GVariant* unlocked = g_variant_get_child_value(reply, 0);
  GVariant* locked = g_variant_get_child_value(reply, 1);
  const std::size_t count = g_variant_n_children(unlocked) + g_variant_n_children(locked);
  g_variant_unref(unlocked);
  g_variant_unref(locked);
  g_variant_unref(reply);
  return count;
}

// The value of the account's item as another client reads it.
std::optional<std::string> outsideValue(const std::string& account) {
  GHashTable* attributes = outsideAttributes(account);
  GError* error = nullptr;
  gchar* value = secret_password_lookupv_sync(outsideSchema(), attributes, nullptr, &error);
  g_hash_table_unref(attributes);
  EXPECT_EQ(error, nullptr) << (error ? error->message : "");
  if (error) g_error_free(error);
  if (!value) return std::nullopt;
  std::string text(value);
  secret_password_free(value);
  return text;
}

// Every file under `root` that holds `needle` anywhere in its bytes.
std::vector<fs::path> filesHolding(const fs::path& root, const std::string& needle) {
  std::vector<fs::path> found;
  for (const auto& entry :
       fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.find(needle) != std::string::npos) found.push_back(entry.path());
  }
  return found;
}

std::optional<std::string> loaded(const std::string& account) {
  AiKeyLoadResult result = loadAPIKey(account);
  if (const auto* failed = std::get_if<AiKeyStoreFailure>(&result)) {
    ADD_FAILURE() << "loading failed: " << failed->reason;
    return std::nullopt;
  }
  return std::get<std::optional<std::string>>(result);
}

using AiApiKeyStoreTest = testing::PrivateSecretServiceTest<true>;
// A session bus on which nothing serves the Secret Service.
using AiApiKeyStoreWithoutServiceTest = testing::PrivateSecretServiceTest<false>;

TEST_F(AiApiKeyStoreTest, StoreReadReplaceAndDelete) {
  EXPECT_EQ(loaded(kEndpoint), std::nullopt);

  ASSERT_EQ(storeAPIKey("sk-first", kEndpoint), std::nullopt);
  EXPECT_EQ(loaded(kEndpoint), "sk-first");

  ASSERT_EQ(storeAPIKey("sk-second", kEndpoint), std::nullopt);
  EXPECT_EQ(loaded(kEndpoint), "sk-second");
  EXPECT_EQ(itemsFor(kEndpoint), 1u) << "replacing must leave one item";
  EXPECT_EQ(outsideValue(kEndpoint), "sk-second");

  ASSERT_EQ(storeAPIKey("", kEndpoint), std::nullopt);
  EXPECT_EQ(loaded(kEndpoint), std::nullopt);
  EXPECT_EQ(itemsFor(kEndpoint), 0u);
  // Deleting what is not there succeeds.
  EXPECT_EQ(storeAPIKey("", kEndpoint), std::nullopt);
}

TEST_F(AiApiKeyStoreTest, OneItemPerEndpointTextExactly) {
  ASSERT_EQ(storeAPIKey("sk-example", kEndpoint), std::nullopt);
  ASSERT_EQ(itemsFor(kEndpoint), 1u);
  EXPECT_EQ(outsideValue(kEndpoint), "sk-example");
  // Other writings of the same service are other accounts.
  for (const std::string other :
       {"https://API.example.com/v1/chat/completions",
        "https://api.example.com/v1/chat/completions/", "https://api.example.com/v1", ""}) {
    EXPECT_EQ(loaded(other), std::nullopt) << other;
  }
  ASSERT_EQ(storeAPIKey("sk-local", "http://127.0.0.1:11434/v1/chat/completions"), std::nullopt);
  EXPECT_EQ(loaded(kEndpoint), "sk-example");
  EXPECT_EQ(loaded("http://127.0.0.1:11434/v1/chat/completions"), "sk-local");
}

TEST_F(AiApiKeyStoreTest, KeyBounds) {
  ASSERT_EQ(storeAPIKey("sk-kept", kEndpoint), std::nullopt);
  for (const std::string& key : {std::string("sk-line\nfeed"), std::string("sk-carriage\rreturn"),
                                 std::string("sk\n"), std::string(kAiMaxApiKeyBytes + 1, 'k')}) {
    const auto refused = storeAPIKey(key, kEndpoint);
    ASSERT_TRUE(refused.has_value()) << "accepted a key of " << key.size() << " bytes";
    EXPECT_EQ(refused->error, AiTransportError::keychain);
    EXPECT_EQ(refused->reason.find("sk-"), std::string::npos) << "the reason shows the key";
    EXPECT_EQ(loaded(kEndpoint), "sk-kept") << "a refused key changed the stored one";
  }
  const std::string longest(kAiMaxApiKeyBytes, 'k');
  ASSERT_EQ(storeAPIKey(longest, kEndpoint), std::nullopt);
  EXPECT_EQ(loaded(kEndpoint), longest);
}

TEST_F(AiApiKeyStoreTest, NoByteOfTheKeyInAnyFileOrLog) {
  const std::string first = "sk-velk-first-3f9a1c77e2";
  const std::string second = "sk-velk-second-b81d04aa5c";
  ASSERT_EQ(storeAPIKey(first, kEndpoint), std::nullopt);
  ASSERT_EQ(storeAPIKey(second, kEndpoint), std::nullopt);
  EXPECT_EQ(loaded(kEndpoint), second);
  // The store did write its collection to disk, under this test's home, and its log is there.
  EXPECT_TRUE(fs::exists(service_.home() / "data" / "keyrings" / "login.keyring"));
  EXPECT_TRUE(fs::exists(service_.home() / "programs.log"));
  for (const std::string& key : {first, second}) {
    EXPECT_EQ(filesHolding(service_.home(), key), std::vector<fs::path>{}) << key;
  }
}

TEST_F(AiApiKeyStoreWithoutServiceTest, SavingAndReadingFailWithTheReasonAndNoFileIsWritten) {
  const std::string key = "sk-velk-nowhere-7e21c0d4";
  const auto saved = storeAPIKey(key, kEndpoint);
  ASSERT_TRUE(saved.has_value()) << "a key was saved with no secret store";
  EXPECT_EQ(saved->error, AiTransportError::keychain);
  EXPECT_NE(saved->reason.find("secret store"), std::string::npos) << saved->reason;
  EXPECT_EQ(saved->reason.find(key), std::string::npos);
  // The user is told there is no secret store, not just that something failed.
  EXPECT_EQ(saved->kind, AiKeyStoreFailure::Kind::noService) << saved->reason;

  const AiKeyLoadResult read = loadAPIKey(kEndpoint);
  ASSERT_TRUE(std::holds_alternative<AiKeyStoreFailure>(read))
      << "no secret store must not read as no key";
  EXPECT_EQ(std::get<AiKeyStoreFailure>(read).error, AiTransportError::keychain);
  EXPECT_EQ(std::get<AiKeyStoreFailure>(read).kind, AiKeyStoreFailure::Kind::noService)
      << std::get<AiKeyStoreFailure>(read).reason;

  // Nothing fell back to a file: no byte of the key anywhere under the home.
  EXPECT_EQ(filesHolding(service_.home(), key), std::vector<fs::path>{});
}

// A session started without a D-Bus session bus (no bus address, a runtime folder with no bus
// in it, no display to autolaunch one on): every call fails as "no session bus", with GLib's
// reason, not as an error of the secret store, and that state is logged once, not per call.
TEST(AiApiKeyStoreWithoutBus, EveryCallSaysThereIsNoSessionBusAndItIsLoggedOnce) {
  if (testing::PrivateSecretService::processBusKind()) {
    GTEST_SKIP() << "this process already has a session bus (run by hand after another suite)";
  }
  const fs::path runtime = fs::temp_directory_path() / ("velk-no-bus-" + std::to_string(getpid()));
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  auto log = std::make_shared<platform::CapturingLogSink>();
  platform::set_log_sink(log);

  const auto saved = storeAPIKey("sk-velk-no-bus-1", kEndpoint);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->kind, AiKeyStoreFailure::Kind::noBus) << saved->reason;
  EXPECT_EQ(saved->detail.rfind("no D-Bus session bus: ", 0), 0u) << saved->detail;
  EXPECT_EQ(saved->reason.find("sk-velk-no-bus-1"), std::string::npos);
  const AiKeyLoadResult read = loadAPIKey(kEndpoint);
  ASSERT_TRUE(std::holds_alternative<AiKeyStoreFailure>(read));
  EXPECT_EQ(std::get<AiKeyStoreFailure>(read).kind, AiKeyStoreFailure::Kind::noBus);
  EXPECT_TRUE(aiKeyStoreUnavailable(std::get<AiKeyStoreFailure>(read)));
  const AiKeyPresence presence = hasAPIKey(kEndpoint);
  ASSERT_TRUE(std::holds_alternative<AiKeyStoreFailure>(presence));
  EXPECT_EQ(std::get<AiKeyStoreFailure>(presence).kind, AiKeyStoreFailure::Kind::noBus);

  const auto records = log->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, platform::LogLevel::kError);
  EXPECT_NE(records[0].message.full.find("no D-Bus session bus"), std::string::npos)
      << records[0].message.full;
  platform::set_log_sink(nullptr);
  fs::remove_all(runtime);
}

// Whether a key is stored is answered without reading it: no item, then the one stored, and
// an item of another endpoint text does not count.
TEST_F(AiApiKeyStoreTest, PresenceIsAnsweredWithoutTheKey) {
  const std::string kEndpoint = "https://presence.example.com/v1/chat/completions";
  const auto absent = hasAPIKey(kEndpoint);
  ASSERT_TRUE(std::holds_alternative<bool>(absent));
  EXPECT_FALSE(std::get<bool>(absent));
  ASSERT_EQ(storeAPIKey("sk-velk-present", kEndpoint), std::nullopt);
  const auto present = hasAPIKey(kEndpoint);
  ASSERT_TRUE(std::holds_alternative<bool>(present));
  EXPECT_TRUE(std::get<bool>(present));
  const auto other = hasAPIKey(kEndpoint + "/");
  ASSERT_TRUE(std::holds_alternative<bool>(other));
  EXPECT_FALSE(std::get<bool>(other));
  ASSERT_EQ(storeAPIKey("", kEndpoint), std::nullopt);
  EXPECT_FALSE(std::get<bool>(hasAPIKey(kEndpoint)));
}

// What the user is told follows the secret store's error: a locked collection (or its unlock
// prompt dismissed), no Secret Service on the bus, or another failure.
TEST(AiKeyStoreFailureKind, FollowsTheSecretStoresError) {
  using Kind = AiKeyStoreFailure::Kind;
  struct Case {
    uint32_t domain;
    int code;
    Kind kind;
  } cases[] = {
      {SECRET_ERROR, SECRET_ERROR_IS_LOCKED, Kind::locked},
      {G_IO_ERROR, G_IO_ERROR_CANCELLED, Kind::locked},
      {G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN, Kind::noService},
      {G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER, Kind::noService},
      {G_IO_ERROR, G_IO_ERROR_NOT_FOUND, Kind::noService},
      {G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED, Kind::other},
      {SECRET_ERROR, SECRET_ERROR_PROTOCOL, Kind::other},
      {G_IO_ERROR, G_IO_ERROR_FAILED, Kind::other},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(aiKeyStoreFailureKind(c.domain, c.code), c.kind)
        << g_quark_to_string(c.domain) << " " << c.code;
  }
}

// A locked collection (locked over D-Bus, as a screen lock or the user does): saving fails as
// locked, so the user is told to unlock it, and reading finds no key rather than failing.
// It locks this test's keyring for good, so it comes last (CTest runs each case on its own bus).
TEST_F(AiApiKeyStoreTest, ALockedCollectionRefusesTheKeyAsLocked) {
  ASSERT_EQ(testing::PrivateSecretService::lockDefaultCollection(), "");

  const std::string key = "sk-velk-locked-4f1d9a2e";
  const auto saved = storeAPIKey(key, kEndpoint);
  ASSERT_TRUE(saved.has_value()) << "a key was stored in a locked collection";
  EXPECT_EQ(saved->kind, AiKeyStoreFailure::Kind::locked) << saved->reason;
  EXPECT_EQ(saved->reason.find(key), std::string::npos);
  const AiKeyLoadResult read = loadAPIKey(kEndpoint);
  ASSERT_TRUE(std::holds_alternative<std::optional<std::string>>(read));
  EXPECT_EQ(std::get<std::optional<std::string>>(read), std::nullopt);
  EXPECT_EQ(filesHolding(service_.home(), key), std::vector<fs::path>{});
}

}  // namespace
}  // namespace velk::app::ai
