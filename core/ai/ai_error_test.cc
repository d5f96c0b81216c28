/*
 * Pins the byte, code and text of each AI error kind and the two catalogue mappings, so that a
 * reordered enum or a reworded message fails here.
 */
#include "core/ai/ai_error.h"

#include <gtest/gtest.h>

namespace velk::ai {
namespace {

TEST(AiErrorTest, EveryKindHasItsByteCodeAndText) {
  struct Row {
    AiErrorCode kind;
    uint8_t byte;
    const char* code;
    const char* text;
  };
  // Bytes and texts are written out as literals instead of being derived from the enum, so a kind
  // that moves in the declaration order no longer matches its row.
  const Row rows[] = {
      {AiErrorCode::kDisabled, 0, "ai.disabled", "ai.disabled: AI analysis is disabled"},
      {AiErrorCode::kInvalidCase, 1, "ai.invalid_case",
       "ai.invalid_case: no bounded supported evidence is available"},
      {AiErrorCode::kInvalidRequest, 2, "ai.invalid_request",
       "ai.invalid_request: outbound validation failed"},
      {AiErrorCode::kInvalidResponse, 3, "ai.invalid_response",
       "ai.invalid_response: response validation failed"},
      {AiErrorCode::kCatalogUnavailable, 4, "ai.catalog_unavailable",
       "ai.catalog_unavailable: public catalog is unavailable"},
      {AiErrorCode::kExpired, 5, "ai.expired", "ai.expired: the local request mapping expired"},
      {AiErrorCode::kBudget, 6, "ai.budget", "ai.budget: the daily analysis budget is exhausted"},
      {AiErrorCode::kServiceUnavailable, 7, "ai.service_unavailable",
       "ai.service_unavailable: the default service is not ready"},
  };
  for (const Row& row : rows) {
    // Names the row's code in a failure, since the checks below are the same for the eight rows.
    SCOPED_TRACE(row.code);
    EXPECT_EQ(ai_error_to_byte(row.kind), row.byte);
    EXPECT_EQ(ai_error_from_byte(row.byte), row.kind);
    EXPECT_EQ(ai_error_code(row.kind), row.code);
    EXPECT_EQ(ai_error_from_code(row.code), row.kind);
    EXPECT_EQ(ai_error_text(row.kind), row.text);
    // The core error carries the kind's code; the boundary text ends with the kind's text.
    const Error core = ai_core_error(row.kind);
    EXPECT_EQ(core.code, row.code);
    // Only the ending is compared, so what the core puts before the kind's text is left open.
    EXPECT_TRUE(core.text().ends_with(row.text)) << core.text();
  }
  // Eight kinds use 0 to 7, so 8 is the first byte without one.
  EXPECT_EQ(ai_error_from_byte(8), std::nullopt);
  EXPECT_EQ(ai_error_from_byte(255), std::nullopt);
  EXPECT_EQ(ai_error_from_code("ai.transport"), std::nullopt);
  EXPECT_EQ(ai_error_from_code("ai.Budget"), std::nullopt);
}

TEST(AiErrorTest, CatalogFailuresMapToTheirKinds) {
  EXPECT_EQ(ai_error_from_catalog(CatalogFailure::kLoadFailed), AiErrorCode::kCatalogUnavailable);
  EXPECT_EQ(ai_error_from_catalog(CatalogFailure::kOther), AiErrorCode::kInvalidRequest);
}

}  // namespace
}  // namespace velk::ai
