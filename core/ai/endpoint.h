#pragma once

// The AI configuration check and the endpoint rule: what settings the core accepts, the exact
// chat-completions URL a request to the user's own service is posted to, and the three gate
// checks every request operation begins with. Pure computation: no state, no input or output.
// Every refusal is ai.invalid_request and none says which field failed.

#include <string>
#include <string_view>
#include <vector>

#include "core/ai/ai_error.h"
#include "core/ai/case_catalog.h"
#include "core/ai/stored_session_records.h"

namespace velk::ai {

inline constexpr size_t kMaxEndpointBytes = 2048;
inline constexpr size_t kMaxModelIdBytes = 128;
inline constexpr uint32_t kMaxDailyCaseLimit = 200;
inline constexpr size_t kMaxMaskTerms = 1024;
inline constexpr size_t kMaxMaskTermBytes = 253;

// The endpoint text turned into the chat-completions URL: an absolute https URL, or http to
// a loopback host only ("localhost", 127.0.0.0/8, [::1]); no credentials, query or fragment.
// An empty path becomes "/v1/chat/completions", a path ending in "/chat/completions" is kept,
// any other gets "/chat/completions" appended (trailing slashes dropped first).
AiResult<std::string> ai_endpoint_normalize(std::string_view endpoint);

// The gate: ai.disabled when AI is off, ai.service_unavailable for the maker's service, else
// the normalised endpoint (or ai.invalid_request).
AiResult<std::string> ai_endpoint_validate(const Configuration& configuration);

// The always-mask entries as one set: each trimmed of Unicode white space and lower-cased
// by the full mapping; refused when a term comes out empty or over 253 bytes, or when an
// entry arrives while 1,024 distinct terms are already held.
AiResult<MaskTerms> ai_always_mask_terms(const std::vector<std::string>& always_mask);
inline AiResult<MaskTerms> ai_mask_term_set(const std::vector<std::string>& always_mask) {
  return ai_always_mask_terms(always_mask);
}

// The configuration as the core keeps it: the case limit 1 to 200, a usable mask list (kept
// as given), and for the user's own service the normalised endpoint and a model id of 1 to
// 128 bytes of letters, digits and "-./:_"; the maker's service always gets its own origin
// and an empty model id.
AiResult<Configuration> ai_configuration_validate(Configuration configuration);

}  // namespace velk::ai
