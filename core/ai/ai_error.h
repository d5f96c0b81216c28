#pragma once

// The one error of every AI operation: a kind without detail. The first check that fails
// decides the kind; nothing else about the cause leaves the operation, so a caller (and
// the model service, and the user) learns no more than the kind's fixed text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/base/error_codes.h"
#include "core/base/result.h"

namespace velk::ai {

using AiErrorCode = errors::AiErrorCode;

// "ai.invalid_request" and the like: the code alone, as audit records keep it.
std::string_view ai_error_code(AiErrorCode kind);
// The kind's whole text: its code, ": " and its fixed message, for example
// "ai.budget: the daily analysis budget is exhausted".
std::string ai_error_text(AiErrorCode kind);
// The kind stored as one byte (its declaration order, 0 to 7); nothing for other bytes.
uint8_t ai_error_to_byte(AiErrorCode kind);
std::optional<AiErrorCode> ai_error_from_byte(uint8_t byte);
// The kind whose code is `code`; nothing for any other text (ai.transport included, which
// only audit records carry).
std::optional<AiErrorCode> ai_error_from_code(std::string_view code);
// The AI family of the core's error, as the boundary reports it.
Error ai_core_error(AiErrorCode kind);

// How the public catalogue failed, as far as the AI layer cares.
enum class CatalogFailure : uint8_t { kLoadFailed, kOther };
// A failed load is "catalog unavailable"; any other catalogue error refuses the request.
AiErrorCode ai_error_from_catalog(CatalogFailure failure);

// A value or an AiErrorCode; success or an AiErrorCode, for operations that only check.
// The core's one result type, with the kind kept in place.
template <class T>
using AiResult = Result<T, AiErrorCode>;
using AiStatus = BasicStatus<AiErrorCode>;

}  // namespace velk::ai
