#pragma once

// A device key store in memory, for the tests of signing and of the clients built on it: it
// counts what it was asked and can play another client that stores its key between this
// client's look-up and its add.

#include <optional>
#include <string>

#include "app/ai/ai_device_key.h"

namespace velk::app::ai::testing {

class MemoryDeviceKeyStore final : public AiDeviceKeyStoring {
 public:
  AiDeviceKeyLoad loadKey() override {
    ++loads;
    if (failure) return *failure;
    return key;
  }
  AiDeviceKeyStore storeKeyIfAbsent(const std::string& bytes) override {
    ++stores;
    if (failure) return *failure;
    if (storedMeanwhile) {
      key = *storedMeanwhile;
      storedMeanwhile.reset();
    }
    if (bytes.size() != kAiDeviceKeyBytes) {
      return AiDeviceAuthenticationError{AiDeviceAuthenticationError::Kind::invalidIdentity, 0, {}};
    }
    if (!key) key = bytes;
    return *key;
  }
  std::optional<AiDeviceAuthenticationError> removeAllKeys() override {
    ++removals;
    if (failure) return failure;
    key.reset();
    return std::nullopt;
  }

  std::optional<std::string> key;
  // Stored by "another client" just before this client's add.
  std::optional<std::string> storedMeanwhile;
  std::optional<AiDeviceAuthenticationError> failure;
  int loads = 0;
  int stores = 0;
  int removals = 0;
};

}  // namespace velk::app::ai::testing
