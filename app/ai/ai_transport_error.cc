/*
 * Gives each transport error a fixed name for logs and decides whether an API key can go into a
 * header line.
 */
#include "app/ai/ai_transport_error.h"

namespace velk::app::ai {

const char* aiTransportErrorName(AiTransportError error) {
  switch (error) {
    case AiTransportError::invalidEndpoint:
      return "invalidEndpoint";
    case AiTransportError::invalidResponse:
      return "invalidResponse";
    case AiTransportError::responseTooLarge:
      return "responseTooLarge";
    case AiTransportError::keychain:
      return "keychain";
    case AiTransportError::requestTooLarge:
      return "requestTooLarge";
  }
  return "unknown";
}

bool aiApiKeyAcceptable(const std::string& key) {
  // The explicit length 3 keeps the zero byte in the searched set; the literal alone would end
  // before it.
  return key.size() <= kAiMaxApiKeyBytes &&
         key.find_first_of(std::string("\n\r\0", 3)) == std::string::npos;
}

}  // namespace velk::app::ai
