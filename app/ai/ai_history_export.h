#pragma once

// The send history as the user saves it: the records in the core's own message form.

#include <optional>
#include <string>
#include <vector>

#include "app/model/ai_values.h"

namespace velk::app::ai {

// One JSON object holding only the records; nothing when it cannot be encoded.
std::optional<std::string> aiHistoryExport(const std::vector<AiAuditRecord>& records);

}  // namespace velk::app::ai
