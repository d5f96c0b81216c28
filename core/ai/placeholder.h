#pragma once

// Alias placeholders: "<", an upper-case KIND, "_", a number 1 to 9999 without leading
// zeros, ">" (as in <LAN_IP_2> or <TENANT_1>). The grammar is shared by the alias table,
// the outbound validation and the check of a model's answer texts.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "core/ai/ai_error.h"
#include "core/ai/case_document.h"

namespace velk::ai {

struct Placeholder {
  std::string_view kind;  // points into the parsed text
  uint32_t number = 0;
};

// The KIND and number when `text` is exactly one placeholder, else nothing. The grammar
// does not check that KIND is a kind in use; callers do.
std::optional<Placeholder> pseudonym_parse_placeholder(std::string_view text);

// Alias text to the original it stands for, in byte order of the aliases.
using Originals = std::map<std::string, std::string, std::less<>>;

// The most bytes a restored text may have.
inline constexpr size_t kMaxRestoredBytes = 4096;

// `text` with every placeholder found in `originals` replaced by its original; other
// placeholders and lone angle brackets stay. A result over 4,096 bytes is refused with
// ai.invalid_response (no partial text).
AiResult<std::string> pseudonym_restore_placeholders(const Originals& originals,
                                                     std::string_view text);

// The well-formed placeholders in the entity labels and text attribute values of a case,
// in byte order without repeats.
std::set<std::string> ai_wire_collect_placeholders(const Payload& payload);

}  // namespace velk::ai
