#include "core/ai/endpoint.h"

#include "core/ai/endpoint_url.h"
#include "core/ai/unicode_text.h"

namespace velk::ai {
namespace {

constexpr std::string_view kChatPath = "/chat/completions";

bool is_loopback(const ParsedUrl& url) {
  switch (url.host_kind) {
    case UrlHostKind::kDomain:
      return url.host == "localhost";
    case UrlHostKind::kIpv4:
      return (url.ipv4 >> 24) == 127;
    case UrlHostKind::kIpv6:
      return url.host == "[::1]";
  }
  return false;
}

bool is_model_id_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '/' || c == ':' || c == '_';
}

}  // namespace

AiResult<std::string> ai_endpoint_normalize(std::string_view endpoint) {
  if (endpoint.size() > kMaxEndpointBytes) return AiErrorCode::kInvalidRequest;
  const std::optional<bool> white = contains_white_space(endpoint);
  if (!white || *white) return AiErrorCode::kInvalidRequest;
  std::optional<ParsedUrl> url = parse_web_url(endpoint);
  if (!url) return AiErrorCode::kInvalidRequest;
  if (url->has_credentials || url->has_query || url->has_fragment) {
    return AiErrorCode::kInvalidRequest;
  }
  if (url->host.empty()) return AiErrorCode::kInvalidRequest;
  if (url->scheme != "https" && !(url->scheme == "http" && is_loopback(*url))) {
    return AiErrorCode::kInvalidRequest;
  }
  std::string_view path = url->path;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string new_path;
  if (path.empty()) {
    new_path = "/v1/chat/completions";
  } else if (path.size() >= kChatPath.size() && path.ends_with(kChatPath)) {
    new_path = std::string(path);
  } else {
    new_path = std::string(path) + std::string(kChatPath);
  }
  // The parsed path is already percent-encoded and free of dot segments, so setting it
  // again changes nothing but the suffix added here.
  url->path = std::move(new_path);
  return serialize_web_url(*url);
}

AiResult<std::string> ai_endpoint_validate(const Configuration& configuration) {
  if (!configuration.enabled) return AiErrorCode::kDisabled;
  if (configuration.provider == core::AiProvider::kVelk) return AiErrorCode::kServiceUnavailable;
  return ai_endpoint_normalize(configuration.endpoint);
}

AiResult<MaskTerms> ai_always_mask_terms(const std::vector<std::string>& always_mask) {
  MaskTerms terms;
  for (const std::string& entry : always_mask) {
    const std::optional<std::string> trimmed = trim_white_space(entry);
    if (!trimmed) return AiErrorCode::kInvalidRequest;
    std::optional<std::string> term = lower_case_full(*trimmed);
    if (!term || term->empty() || term->size() > kMaxMaskTermBytes) {
      return AiErrorCode::kInvalidRequest;
    }
    // Checked before the insertion: once 1,024 terms are held, even a repeat is refused.
    if (terms.size() >= kMaxMaskTerms) return AiErrorCode::kInvalidRequest;
    terms.insert(std::move(*term));
  }
  return terms;
}

AiResult<Configuration> ai_configuration_validate(Configuration configuration) {
  if (configuration.daily_case_limit < 1 || configuration.daily_case_limit > kMaxDailyCaseLimit) {
    return AiErrorCode::kInvalidRequest;
  }
  if (!ai_always_mask_terms(configuration.always_mask)) return AiErrorCode::kInvalidRequest;
  if (configuration.provider == core::AiProvider::kByos) {
    AiResult<std::string> endpoint = ai_endpoint_normalize(configuration.endpoint);
    if (!endpoint) return endpoint.error();
    // Every later request runs the rule again on the stored form; a form the rule itself
    // refuses (percent-encoding and the suffix can take it past 2,048 bytes) would be a
    // saved configuration that can never send, and one the store resets on the next load.
    if (!ai_endpoint_normalize(endpoint.value())) return AiErrorCode::kInvalidRequest;
    configuration.endpoint = std::move(endpoint).value();
    const std::string& model = configuration.model_id;
    if (model.empty() || model.size() > kMaxModelIdBytes) return AiErrorCode::kInvalidRequest;
    for (char c : model) {
      if (!is_model_id_byte(c)) return AiErrorCode::kInvalidRequest;
    }
  } else {
    configuration.endpoint = std::string(kVelkServiceEndpoint);
    configuration.model_id.clear();
  }
  return configuration;
}

}  // namespace velk::ai
