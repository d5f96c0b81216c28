/*
 * Tests the device key store against a private secret service, and once without one. Items are
 * also read and written through a schema and attributes spelled out here, so a change to the names
 * in the code under test shows up as a mismatch instead of being followed silently. The retirement
 * test goes further and runs the signed client against a loopback server, comparing what the
 * server saw with what the store holds.
 */
#include "app/ai/ai_device_key.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <fstream>
#include <iterator>

#include "app/ai/ai_default_service.h"
#include "app/ai/testing/loopback_maker_service.h"
#include "app/ai/testing/private_secret_service.h"

namespace velk::app::ai {
namespace {
namespace fs = std::filesystem;
using Kind = AiDeviceAuthenticationError::Kind;

// Serves as a second account, to show where items are kept apart by origin and where removal
// crosses origins.
constexpr char kOtherOrigin[] = "https://ai-staging.velk.app";
constexpr char kInstallation[] = "6ec0bd7f-11c0-43da-975e-2a8ad9ebae0b";

// The item as another Secret Service client sees it, spelled here on its own.
const SecretSchema* outsideSchema() {
  static const SecretSchema schema = {
      "org.velk.ai.device",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}}};
  return &schema;
}

// The table borrows the text of `account`, which must outlive it; the caller releases the table.
GHashTable* outsideAttributes(const std::string& account) {
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"),
                      const_cast<char*>("org.velk.ai.device"));
  g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  return attributes;
}

// The raw secret of the origin's item, as another client reads it.
std::optional<std::string> outsideValue(const std::string& account) {
  GHashTable* attributes = outsideAttributes(account);
  GError* error = nullptr;
  SecretValue* value =
      secret_password_lookupv_binary_sync(outsideSchema(), attributes, nullptr, &error);
  g_hash_table_unref(attributes);
  // A failed look-up also ends in nullopt below, but it marks the test as failed first, so it
  // cannot pass for a missing item.
  EXPECT_EQ(error, nullptr) << (error ? error->message : "");
  if (error) g_error_free(error);
  if (!value) return std::nullopt;
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  // Built from the length, so zero bytes inside a key do not cut the copy short.
  std::string out(bytes, length);
  secret_value_unref(value);
  return out;
}

// Writes bytes of any length, which storeKeyIfAbsent would refuse; this is how a test plants a
// malformed item.
void storeOutside(const std::string& account, const std::string& bytes) {
  GHashTable* attributes = outsideAttributes(account);
  SecretValue* value =
      secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "application/octet-stream");
  GError* error = nullptr;
  EXPECT_TRUE(secret_password_storev_binary_sync(
      outsideSchema(), attributes, SECRET_COLLECTION_DEFAULT, "outside", value, nullptr, &error));
  EXPECT_EQ(error, nullptr) << (error ? error->message : "");
  if (error) g_error_free(error);
  secret_value_unref(value);
  g_hash_table_unref(attributes);
}

// Looks for `needle` as an unbroken run of bytes in each regular file under `root`, read in
// binary. Directories that may not be opened are skipped.
bool fileHolds(const fs::path& root, const std::string& needle) {
  for (const auto& entry :
       fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.find(needle) != std::string::npos) return true;
  }
  return false;
}

// Unwraps a look-up for tests that expect the store to work: an error is recorded as a test
// failure and then returned as nullopt.
std::optional<std::string> loaded(AiDeviceKeychain& store) {
  AiDeviceKeyLoad result = store.loadKey();
  if (const auto* failed = std::get_if<AiDeviceAuthenticationError>(&result)) {
    ADD_FAILURE() << "loading failed: " << failed->detail;
    return std::nullopt;
  }
  return std::get<std::optional<std::string>>(result);
}

using AiDeviceKeychainTest = testing::PrivateSecretServiceTest<true>;
using AiDeviceKeychainWithoutServiceTest = testing::PrivateSecretServiceTest<false>;

// Follows one item from absent to stored, then tries to displace it with a second key.
TEST_F(AiDeviceKeychainTest, TheFirstStoredKeyStaysAndIsNeverInAFile) {
  AiDeviceKeychain store(kAiMakerServiceOrigin);
  EXPECT_EQ(loaded(store), std::nullopt);
  const auto first = AiP256Key::generate();
  const auto second = AiP256Key::generate();
  ASSERT_TRUE(first && second);

  EXPECT_EQ(store.storeKeyIfAbsent(first->raw()), AiDeviceKeyStore(first->raw()));
  // A second key does not replace the first: the first comes back.
  EXPECT_EQ(store.storeKeyIfAbsent(second->raw()), AiDeviceKeyStore(first->raw()));
  EXPECT_EQ(loaded(store), first->raw());
  EXPECT_EQ(outsideValue(kAiMakerServiceOrigin), first->raw());
  // Another origin is another item.
  AiDeviceKeychain other(kOtherOrigin);
  EXPECT_EQ(loaded(other), std::nullopt);

  // At 31 bytes the key is refused for its length before the store is asked, so the result is
  // invalidIdentity and not the key already there.
  EXPECT_EQ(store.storeKeyIfAbsent(std::string(31, 'k')),
            AiDeviceKeyStore(AiDeviceAuthenticationError{Kind::invalidIdentity, 0, {}}));
  // Shows that the directory searched next really contains a keyring file, so the search does not
  // succeed merely because the tree is empty.
  EXPECT_TRUE(fs::exists(service_.home() / "data" / "keyrings" / "login.keyring"));
  EXPECT_FALSE(fileHolds(service_.home(), first->raw()));
}

TEST_F(AiDeviceKeychainTest, AStoredItemOfAnotherLengthIsAnInvalidIdentity) {
  // The lengths sit one below and one above the required 32, so a check for only a minimum or only
  // a maximum would fail here.
  for (const std::string& bytes : {std::string(31, 'k'), std::string(33, 'k')}) {
    storeOutside(kAiMakerServiceOrigin, bytes);
    AiDeviceKeychain store(kAiMakerServiceOrigin);
    EXPECT_EQ(store.loadKey(),
              AiDeviceKeyLoad(AiDeviceAuthenticationError{Kind::invalidIdentity, 0, {}}));
    // Clears the item before the next length is planted, and shows that removal does not depend on
    // the item holding a usable key.
    ASSERT_EQ(store.removeAllKeys(), std::nullopt);
  }
}

// Enrols with one client and retires with another, so the only key the second can share with the
// first is the stored one.
TEST_F(AiDeviceKeychainTest, RetirementAtTheLoopbackServiceRemovesEveryStoredKey) {
  testing::LoopbackMakerService service;
  ASSERT_EQ(service.start(), "");
  // Answers with the caller's own device header as the id, so the reply fits whichever key the
  // client has just made.
  service.route(
      "POST", "/v2/devices", [](const httplib::Request& request, httplib::Response& response) {
        response.status = 200;
        response.set_content(R"({"id":")" + request.get_header_value("Velk-Device") + R"("})",
                             "application/json");
      });
  service.route("DELETE", "/v2/devices/self",
                [](const httplib::Request&, httplib::Response& response) {
                  response.status = 200;
                  response.set_content(R"({"status":"revoked"})", "application/json");
                });
  const auto metadata =
      std::get<AiInstallationMetadata>(AiInstallationMetadata::make(kInstallation, "3.1.4"));
  auto client = makeAiDefaultService(metadata, service.reach());
  ASSERT_EQ(client->enroll({}), std::nullopt);
  AiDeviceKeychain store(kAiMakerServiceOrigin);
  // Read before the retirement, because the item is gone afterwards and the device header is
  // checked against this key below.
  const auto enrolled = loaded(store);
  ASSERT_TRUE(enrolled);
  // A registration at another origin, kept from an earlier build.
  const auto older = AiP256Key::generate();
  storeOutside(kOtherOrigin, older->raw());

  // A fresh client, as the retirement makes one, signs with the stored key.
  auto retiring = makeAiDefaultService(metadata, service.reach());
  ASSERT_EQ(retiring->retire({}), std::nullopt);
  const auto seen = service.seen();
  // Exactly two requests are expected, one for the enrolment and one for the retirement, which
  // makes the indexes below meaningful.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].header("Velk-Device"), seen[0].header("Velk-Device"));
  EXPECT_TRUE(seen[0].signatureValid);
  EXPECT_TRUE(seen[1].signatureValid);
  // Ties the header to the stored key: it is the hex SHA-256 of the 65-byte public point, which
  // fromRaw derives again from the stored scalar.
  EXPECT_EQ(seen[1].header("Velk-Device"),
            aiHex(aiSha256(AiP256Key::fromRaw(*enrolled)->publicX963())));
  // Both origins' items must be gone, although the client enrolled at only one of them.
  EXPECT_EQ(outsideValue(kAiMakerServiceOrigin), std::nullopt);
  EXPECT_EQ(outsideValue(kOtherOrigin), std::nullopt);

  // A second retirement has no identity to sign with, sends nothing and makes no key.
  EXPECT_EQ(retiring->retire({}),
            AiServiceOutcome(AiDeviceAuthenticationError{Kind::identityUnavailable, 0, {}}));
  // Still the two requests from before, so the refused retirement did not reach the server.
  EXPECT_EQ(service.seenCount(), 2u);
  EXPECT_EQ(outsideValue(kAiMakerServiceOrigin), std::nullopt);
}

// Each operation must report the missing service as a keychain error, not as an empty store or a
// success.
TEST_F(AiDeviceKeychainWithoutServiceTest, WithoutASecretStoreNothingIsKeptAnywhere) {
  AiDeviceKeychain store(kAiMakerServiceOrigin);
  const auto key = AiP256Key::generate();
  ASSERT_TRUE(key);
  for (const AiDeviceKeyLoad& load : {store.loadKey()}) {
    ASSERT_TRUE(std::holds_alternative<AiDeviceAuthenticationError>(load))
        << "no secret store must not read as no key";
    EXPECT_EQ(std::get<AiDeviceAuthenticationError>(load).kind, Kind::keychain);
  }
  // The look-up inside storeKeyIfAbsent already fails, and its error is passed on without a write
  // being tried.
  const AiDeviceKeyStore stored = store.storeKeyIfAbsent(key->raw());
  ASSERT_TRUE(std::holds_alternative<AiDeviceAuthenticationError>(stored));
  EXPECT_EQ(std::get<AiDeviceAuthenticationError>(stored).kind, Kind::keychain);
  EXPECT_NE(std::get<AiDeviceAuthenticationError>(stored).detail.find("secret store"),
            std::string::npos);
  // An empty result would mean success, so a removal that could not reach the store has to return
  // an error.
  ASSERT_TRUE(store.removeAllKeys().has_value());
  // Shows that the key was not written to a file as a substitute for the store.
  EXPECT_FALSE(fileHolds(service_.home(), key->raw()));
}

}  // namespace
}  // namespace velk::app::ai
