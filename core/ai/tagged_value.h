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

// An internally tagged value whose cases are records (the stored host events and profiles):
// the tag is found and every member read whole first, so a fault in the text of any member
// shows before a fault of a case member; then `read_case(case_index, members)` reads the
// chosen case from the buffered members, and its failure is placed at the tagged value.
template <class ReadCase>
Status read_tagged_record(records::ValueReader& r, std::span<const std::string_view> cases,
                          std::string_view expected, ReadCase&& read_case) {
  size_t case_index = 0;
  records::BufferedValue content;
  VELK_RETURN_IF_ERROR(read_kind_tagged(r, cases, expected, case_index, content));
  records::BufferedReader members(content);
  const Status status = read_case(case_index, members);
  if (!status.ok()) return r.place(status.error());
  return Status();
}

}  // namespace velk::ai
