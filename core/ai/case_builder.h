#pragma once

// The only producer of AI cases: turns the core's records about one matter into a case
// where every identifying value is an alias and every other fact a coarse attribute, and
// which has passed the outbound validation. Entities and alias numbers are issued in a
// fixed order of work, so the same material always yields the same case text.

#include <optional>
#include <string>

#include "core/ai/ai_error.h"
#include "core/ai/case_material.h"
#include "core/ai/pseudonym_table.h"

namespace velk::ai {

inline constexpr size_t kMaxCaseRecords = 40;  // flows and candidates together
inline constexpr size_t kMaxFindingEvidenceItems = 128;

// Builds and validates one case. `table` is a fresh table holding the catalogue, the
// always-mask terms and the cached profiles; it is consumed. Fails with ai.invalid_case
// for material that cannot become a bounded case, or with the validated serialisation's
// kind (normally ai.invalid_request); nothing partial is returned.
AiResult<BuiltCase> pseudonymize_case(PseudonymTable table, const CaseMaterial& material);

// The application entity of a program (the shared entity of the unknown application when
// there is none).
AiResult<std::string> case_app_entity(PseudonymTable& table,
                                      const std::optional<core::ApplicationIdentity>& identity);

// Whole seconds from `t0` to `t`, negative as 0, capped at 86,400; never overflows.
uint64_t case_relative_seconds(int64_t t, int64_t t0);

}  // namespace velk::ai
