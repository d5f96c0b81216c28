#pragma once

// Reading an internally tagged value (a host event, a profile): one object carrying its case
// name in the member `kind`, anywhere among its members, or an array whose first element is
// the case name. The other members (or elements) come back whole for the case's own reader.

#include <cstddef>
#include <span>
#include <string_view>

#include "core/base/result.h"
#include "core/records/json_reader.h"

namespace velk::ai {

// `expected` names the type in the error for a value of another kind ("internally tagged
// enum Profile"). Errors are those of the record reader ("duplicate field `kind`",
// "missing field `kind`", "unknown variant ...").
Status read_kind_tagged(records::ValueReader& r, std::span<const std::string_view> cases,
                        std::string_view expected, size_t& case_index,
                        records::BufferedValue& content);

}  // namespace velk::ai
