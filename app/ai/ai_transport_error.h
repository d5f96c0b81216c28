#pragma once

// The failures of the user's own AI service exchange: its transport, the API key store, and
// the coordinator's own checks around them.

#include <string>

namespace velk::app::ai {

// Values compare equal by case; none carries a value.
enum class AiTransportError {
  invalidEndpoint,   // the endpoint text does not form a URL (nothing was sent)
  invalidResponse,   // the answer's head failed a check
  responseTooLarge,  // the answer is, or says it is, longer than the answer limit
  keychain,          // the secret store failed, or a key is too long or holds a line break
  requestTooLarge,   // the body is longer than the request limit (nothing was sent)
};

// The case's name, for logs and test messages (never anything of the request itself).
const char* aiTransportErrorName(AiTransportError error);

// The limits of one exchange with the user's service.
inline constexpr std::size_t kAiMaxRequestBytes = 65536;
inline constexpr std::size_t kAiMaxAnswerBytes = 131072;
inline constexpr std::size_t kAiMaxApiKeyBytes = 4096;

// Whether a key may be stored or sent: at most the key limit in UTF-8 bytes, and no line
// feed, carriage return or zero byte (any of which would end or split the header it goes in).
bool aiApiKeyAcceptable(const std::string& key);

}  // namespace velk::app::ai
