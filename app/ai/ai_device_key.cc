/*
 * Makes a P-256 signing key, converts it to and from a 32-byte scalar, signs with it, and keeps
 * that scalar as a binary secret in the desktop's secret store. Generated keys pass through
 * fromRaw, so both ways of making a key share its range check and its derivation of the public
 * point. The storage half checks only the length of the bytes; whether they form a valid scalar is
 * settled when fromRaw reads them. Storing looks up first, under a process-wide lock, and the
 * store calls block until they finish.
 */
#include "app/ai/ai_device_key.h"

#include <libsecret/secret.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <mutex>

namespace velk::app::ai {
namespace {

// Private scalars are held through this deleter, so the number is wiped before its memory is
// released.
struct BnFree {
  void operator()(BIGNUM* n) const { BN_clear_free(n); }
};
struct GroupFree {
  void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
};
struct PointFree {
  void operator()(EC_POINT* p) const { EC_POINT_free(p); }
};
struct ParamBuildFree {
  void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
};
struct ParamFree {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct ContextFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct DigestFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct SigFree {
  void operator()(ECDSA_SIG* s) const { ECDSA_SIG_free(s); }
};

}  // namespace

void AiP256Key::Free::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

// Computes the public point from the scalar instead of taking it from the caller, so the two
// halves cannot disagree. The deleters above free whatever was built so far at each early return.
std::optional<AiP256Key> AiP256Key::fromRaw(std::string_view raw) {
  if (raw.size() != kAiDeviceKeyBytes) return std::nullopt;
  std::unique_ptr<EC_GROUP, GroupFree> group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  std::unique_ptr<BIGNUM, BnFree> scalar(BN_bin2bn(
      reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(raw.size()), nullptr));
  if (!group || !scalar) return std::nullopt;
  // A private scalar lies in [1, n - 1].
  if (BN_is_zero(scalar.get()) || BN_cmp(scalar.get(), EC_GROUP_get0_order(group.get())) >= 0) {
    return std::nullopt;
  }
  // With no second point given, the multiplication yields scalar times the curve's generator,
  // which is the public key.
  std::unique_ptr<EC_POINT, PointFree> point(EC_POINT_new(group.get()));
  if (!point || !EC_POINT_mul(group.get(), point.get(), scalar.get(), nullptr, nullptr, nullptr)) {
    return std::nullopt;
  }
  // Uncompressed form is one prefix byte and two 32-byte coordinates: 1 + 32 + 32 = 65. Another
  // returned length, such as 0 on failure, is refused.
  unsigned char encoded[65];
  if (EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, encoded,
                         sizeof encoded, nullptr) != sizeof encoded) {
    return std::nullopt;
  }
  std::unique_ptr<OSSL_PARAM_BLD, ParamBuildFree> build(OSSL_PARAM_BLD_new());
  // The builder keeps a reference to the pushed octet string, so `encoded` has to stay in place
  // until OSSL_PARAM_BLD_to_param has run. The length 0 after the group name lets OpenSSL measure
  // the string itself.
  if (!build ||
      !OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) ||
      !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar.get()) ||
      !OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, encoded,
                                        sizeof encoded)) {
    return std::nullopt;
  }
  std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(build.get()));
  std::unique_ptr<EVP_PKEY_CTX, ContextFree> context(
      EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* made = nullptr;
  if (!params || !context || EVP_PKEY_fromdata_init(context.get()) <= 0 ||
      EVP_PKEY_fromdata(context.get(), &made, EVP_PKEY_KEYPAIR, params.get()) <= 0) {
    return std::nullopt;
  }
  AiP256Key key;
  // The shared pointer takes ownership here, so copies of an AiP256Key share one EVP_PKEY and the
  // last copy frees it.
  key.key_.reset(made, Free());
  key.publicX963_.assign(reinterpret_cast<const char*>(encoded), sizeof encoded);
  return key;
}

// Takes only the scalar out of OpenSSL's new key and rebuilds the key with fromRaw, which also
// fills in publicX963_.
std::optional<AiP256Key> AiP256Key::generate() {
  std::unique_ptr<EVP_PKEY, Free> made(EVP_EC_gen("P-256"));
  if (!made) return std::nullopt;
  // The pointer must start as null: OpenSSL then allocates the number, and the caller has to free
  // it.
  BIGNUM* scalar = nullptr;
  if (!EVP_PKEY_get_bn_param(made.get(), OSSL_PKEY_PARAM_PRIV_KEY, &scalar)) return std::nullopt;
  std::unique_ptr<BIGNUM, BnFree> owned(scalar);
  std::string raw(kAiDeviceKeyBytes, '\0');
  // Pads with leading zeros to the full width. A scalar whose top byte is zero needs only 31
  // bytes, and unpadded it would fail fromRaw's length check.
  if (BN_bn2binpad(scalar, reinterpret_cast<unsigned char*>(raw.data()),
                   static_cast<int>(raw.size())) != static_cast<int>(raw.size())) {
    return std::nullopt;
  }
  auto key = fromRaw(raw);
  // Wipes the temporary copy whether or not fromRaw accepted it; the compiler may not drop this
  // call as it could a plain memset.
  OPENSSL_cleanse(raw.data(), raw.size());
  return key;
}

// An empty string stands for a key that was never set or could not be read. Its length is not 32,
// so fromRaw and storeKeyIfAbsent both refuse it.
std::string AiP256Key::raw() const {
  BIGNUM* scalar = nullptr;
  if (!key_ || !EVP_PKEY_get_bn_param(key_.get(), OSSL_PKEY_PARAM_PRIV_KEY, &scalar)) return {};
  std::unique_ptr<BIGNUM, BnFree> owned(scalar);
  std::string raw(kAiDeviceKeyBytes, '\0');
  if (BN_bn2binpad(scalar, reinterpret_cast<unsigned char*>(raw.data()),
                   static_cast<int>(raw.size())) != static_cast<int>(raw.size())) {
    return {};
  }
  return raw;
}

// OpenSSL signs into DER, whose length varies, so the signature is parsed again and written out as
// two fixed-width numbers.
std::optional<std::string> AiP256Key::sign(std::string_view message) const {
  if (!key_) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
  size_t length = 0;
  // The call without an output buffer only asks for the largest possible size. For this curve that
  // is 72 bytes: a 2-byte header, then two integers of 2 + 33 bytes each.
  if (!context ||
      EVP_DigestSignInit_ex(context.get(), nullptr, "SHA256", nullptr, nullptr, key_.get(),
                            nullptr) <= 0 ||
      EVP_DigestSign(context.get(), nullptr, &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) <= 0) {
    return std::nullopt;
  }
  std::string der(length, '\0');
  // This call sets `length` to the bytes actually written, which may be fewer than der.size(); the
  // parse below therefore goes by `length`.
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(der.data()), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) <= 0) {
    return std::nullopt;
  }
  const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<ECDSA_SIG, SigFree> signature(
      d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(length)));
  if (!signature) return std::nullopt;
  // Both numbers are borrowed from `signature` and must not be freed here.
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  ECDSA_SIG_get0(signature.get(), &r, &s);
  std::string out(64, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(out.data());
  // Each half is padded to 32 bytes, so s starts at offset 32 even when r is short: a 31-byte r
  // gets one zero in front.
  if (BN_bn2binpad(r, bytes, 32) != 32 || BN_bn2binpad(s, bytes + 32, 32) != 32) {
    return std::nullopt;
  }
  return out;
}

// ---- the secret store ---------------------------------------------------------------------

namespace {

// SECRET_SCHEMA_NONE makes the schema name part of the match beside the attributes. The unused
// attribute slots are zeroed, which ends the list.
const SecretSchema* deviceKeySchema() {
  static const SecretSchema schema = {kAiDeviceKeyService,
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      }};
  return &schema;
}

struct HashTableFree {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableFree>;

// The table borrows the texts, which outlive every call here. Without an account it matches
// the items of every origin.
Attributes deviceKeyQuery(const std::string* account) {
  // No destroy functions are given, so releasing the table leaves the literals and the account
  // text alone.
  Attributes attributes(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(attributes.get(), const_cast<char*>("service"),
                      const_cast<char*>(kAiDeviceKeyService));
  if (account) {
    g_hash_table_insert(attributes.get(), const_cast<char*>("account"),
                        const_cast<char*>(account->c_str()));
  }
  return attributes;
}

// Takes ownership of `error` and frees it once its code and message are copied. Without an error
// the code is -1 and a fixed text fills in for the reason.
AiDeviceAuthenticationError keychainFailure(const char* what, GError* error) {
  AiDeviceAuthenticationError failure{AiDeviceAuthenticationError::Kind::keychain,
                                      error ? error->code : -1, what};
  failure.detail += ": ";
  failure.detail += error && error->message ? error->message : "the secret store gave no reason";
  if (error) g_error_free(error);
  return failure;
}

AiDeviceAuthenticationError invalidIdentity() {
  return AiDeviceAuthenticationError{AiDeviceAuthenticationError::Kind::invalidIdentity, 0, {}};
}

// Within this process the look-up and the add of one store happen under this lock, so two
// clients never both add a key; across processes the Secret Service has no add-if-absent.
std::mutex& storeLock() {
  // One lock serves every AiDeviceKeychain in the process, whatever its account.
  static std::mutex lock;
  return lock;
}

}  // namespace

// Keeps three outcomes apart: a key, an empty optional when there is no item, and an error when
// the store failed or the item has the wrong length.
AiDeviceKeyLoad AiDeviceKeychain::loadKey() {
  const Attributes attributes = deviceKeyQuery(&account_);
  GError* error = nullptr;
  // The binary look-up returns a length with the bytes, which matters because a raw key may
  // contain zero bytes.
  SecretValue* value =
      secret_password_lookupv_binary_sync(deviceKeySchema(), attributes.get(), nullptr, &error);
  // Checked before the null test, since a failed look-up may give no value either. Read as "no
  // key", it would let storeKeyIfAbsent go on to write.
  if (error) {
    if (value) secret_value_unref(value);
    return keychainFailure("the desktop's secret store did not give the device key", error);
  }
  if (!value) return std::optional<std::string>();
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  // Starts as the error and becomes a key only at exactly 32 bytes, so a damaged item is not
  // mistaken for a missing one.
  AiDeviceKeyLoad result = invalidIdentity();
  if (bytes && length == kAiDeviceKeyBytes)
    result = std::optional<std::string>(std::string(bytes, length));
  secret_value_unref(value);  // libsecret wipes the value's memory as it frees it
  return result;
}

AiDeviceKeyStore AiDeviceKeychain::storeKeyIfAbsent(const std::string& key) {
  if (key.size() != kAiDeviceKeyBytes) return invalidIdentity();
  // Held from the look-up to the end of the write. loadKey does not take this lock itself; if it
  // did, the call below would lock the mutex twice.
  std::lock_guard<std::mutex> hold(storeLock());
  AiDeviceKeyLoad stored = loadKey();
  // After a failed look-up nothing is written: a key may exist, and libsecret replaces an item
  // whose attributes match.
  if (auto* failure = std::get_if<AiDeviceAuthenticationError>(&stored)) return *failure;
  if (auto& present = std::get<std::optional<std::string>>(stored)) return std::move(*present);
  const Attributes attributes = deviceKeyQuery(&account_);
  SecretValue* value =
      secret_value_new(key.data(), static_cast<gssize>(key.size()), "application/octet-stream");
  GError* error = nullptr;
  const std::string label = "Velk device key for " + account_;
  const gboolean stored_ok = secret_password_storev_binary_sync(
      deviceKeySchema(), attributes.get(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr,
      &error);
  secret_value_unref(value);
  // A refusal without a GError counts as a failure too, and is reported with code -1.
  if (!stored_ok || error) {
    return keychainFailure("the desktop's secret store did not keep the device key", error);
  }
  return key;
}

// The query names only the service, so items match whatever their account, not just this object's.
std::optional<AiDeviceAuthenticationError> AiDeviceKeychain::removeAllKeys() {
  const Attributes attributes = deviceKeyQuery(nullptr);
  GError* error = nullptr;
  // False without an error only means there was nothing to remove.
  secret_password_clearv_sync(deviceKeySchema(), attributes.get(), nullptr, &error);
  if (error)
    return keychainFailure("the desktop's secret store did not remove the device keys", error);
  return std::nullopt;
}

}  // namespace velk::app::ai
