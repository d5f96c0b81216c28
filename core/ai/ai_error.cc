/*
 * Turns an AI error kind into its byte, code, full text and core error, and finds the kind again
 * from a byte, a code or a catalogue failure, with codes and messages taken from errors::ai.
 */
#include "core/ai/ai_error.h"

#include <array>

namespace velk::ai {

namespace {

// Indexed by the stored byte, so this order must equal the enum's values: ai_error_to_byte writes
// kBudget as 6, and kKinds[6] must give kBudget back.
constexpr std::array<AiErrorCode, 8> kKinds = {
    AiErrorCode::kDisabled,        AiErrorCode::kInvalidCase,        AiErrorCode::kInvalidRequest,
    AiErrorCode::kInvalidResponse, AiErrorCode::kCatalogUnavailable, AiErrorCode::kExpired,
    AiErrorCode::kBudget,          AiErrorCode::kServiceUnavailable,
};

}  // namespace

std::string_view ai_error_code(AiErrorCode kind) { return errors::ai::code(kind); }

std::string ai_error_text(AiErrorCode kind) {
  std::string text(errors::ai::code(kind));
  text += ": ";
  text += errors::ai::text(kind);
  return text;
}

uint8_t ai_error_to_byte(AiErrorCode kind) { return static_cast<uint8_t>(kind); }

std::optional<AiErrorCode> ai_error_from_byte(uint8_t byte) {
  if (byte >= kKinds.size()) return std::nullopt;
  return kKinds[byte];
}

std::optional<AiErrorCode> ai_error_from_code(std::string_view code) {
  for (AiErrorCode kind : kKinds) {
    // Whole, case-sensitive comparison: "ai.Budget" finds no kind.
    if (errors::ai::code(kind) == code) return kind;
  }
  return std::nullopt;
}

Error ai_core_error(AiErrorCode kind) { return errors::ai::error(kind); }

AiErrorCode ai_error_from_catalog(CatalogFailure failure) {
  return failure == CatalogFailure::kLoadFailed ? AiErrorCode::kCatalogUnavailable
                                                : AiErrorCode::kInvalidRequest;
}

}  // namespace velk::ai
