#pragma once

// The last gate before a case leaves the core: a closed allow-list. Every identifier has
// its case-local form, every label and text attribute is an alias of the right kind, a
// value the public catalogue knows as public, or a member of a fixed vocabulary, and every
// count and number lies within its bound. Nothing is repaired or dropped: the first rule
// that fails refuses the whole case with ai.invalid_request, without saying which rule.

#include <string>

#include "core/ai/ai_error.h"
#include "core/ai/case_catalog.h"
#include "core/ai/case_document.h"

namespace velk::ai {

inline constexpr size_t kMaxCaseTextBytes = 49'152;
inline constexpr size_t kMaxCaseEvents = 40;
inline constexpr size_t kMaxCaseFindings = 20;
inline constexpr size_t kMaxFindingEventIds = 8;
inline constexpr uint64_t kMaxRelativeSeconds = 86'400;

// Nothing when the case passes; ai.invalid_request at the first rule that fails.
AiStatus ai_validate_case(const Payload& payload, const CaseCatalog& catalog);

// A validated case with its exact JSON text.
struct ValidatedCase {
  Payload payload;
  std::string text;
};

// Validates, then writes the case; a text over 49,152 bytes is refused (exactly 49,152
// passes). On failure the case is released and no bytes are produced.
AiResult<ValidatedCase> ai_wire_payload_to_validated_json(Payload payload,
                                                          const CaseCatalog& catalog);

// The same rules for one value, exposed for the case builder and tests.
bool is_case_local_id(std::string_view id, char letter);
bool is_path_template(std::string_view text);
bool is_host_label(std::string_view label, const CaseCatalog& catalog);

}  // namespace velk::ai
