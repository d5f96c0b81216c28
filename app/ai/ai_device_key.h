#pragma once

// This device's P-256 signing key: made here once, kept only in the desktop's secret store
// (the Secret Service, through libsecret; never a file), and used to sign the requests to the
// maker's AI service.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/ai/ai_default_service_client.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace velk::app::ai {

// The item's schema name and its "service" attribute; the "account" attribute is the origin
// of the maker's service.
inline constexpr char kAiDeviceKeyService[] = "org.velk.ai.device";
inline constexpr size_t kAiDeviceKeyBytes = 32;

// A P-256 private key and its public point.
class AiP256Key {
 public:
  // The key of a 32-byte big-endian private scalar; nothing when it is not one (a length
  // other than 32, zero, or not below the group order).
  static std::optional<AiP256Key> fromRaw(std::string_view raw);
  // A new random key.
  static std::optional<AiP256Key> generate();

  // The 32-byte private scalar.
  std::string raw() const;
  // The public point in X9.63 form: 0x04, X, Y (65 bytes).
  const std::string& publicX963() const { return publicX963_; }
  // ECDSA over the SHA-256 digest of `message`: r then s, 32 bytes each; nothing on failure.
  std::optional<std::string> sign(std::string_view message) const;

 private:
  struct Free {
    void operator()(EVP_PKEY* key) const;
  };
  std::shared_ptr<EVP_PKEY> key_;
  std::string publicX963_;
};

using AiDeviceKeyLoad = std::variant<std::optional<std::string>, AiDeviceAuthenticationError>;
using AiDeviceKeyStore = std::variant<std::string, AiDeviceAuthenticationError>;

// Where the device key is kept.
class AiDeviceKeyStoring {
 public:
  virtual ~AiDeviceKeyStoring() = default;
  // The stored key bytes, or nothing when none is stored.
  virtual AiDeviceKeyLoad loadKey() = 0;
  // Stores `key` unless a key is stored already; returns the bytes stored afterwards, which
  // are the earlier key's when there was one. A key is never replaced here.
  virtual AiDeviceKeyStore storeKeyIfAbsent(const std::string& key) = 0;
  // Removes every stored device key, of every origin: the registrations they stood for are
  // gone. Nothing on success, also when none was stored.
  virtual std::optional<AiDeviceAuthenticationError> removeAllKeys() = 0;
};

// The store on the Secret Service: one item per origin, whose secret is the raw key.
class AiDeviceKeychain final : public AiDeviceKeyStoring {
 public:
  explicit AiDeviceKeychain(std::string account) : account_(std::move(account)) {}

  AiDeviceKeyLoad loadKey() override;
  AiDeviceKeyStore storeKeyIfAbsent(const std::string& key) override;
  std::optional<AiDeviceAuthenticationError> removeAllKeys() override;

 private:
  std::string account_;
};

}  // namespace velk::app::ai
