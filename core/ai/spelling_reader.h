#pragma once

// The AI documents' (the case, the answer, the service replies) reading of an enumeration:
// a JSON string only, matched exactly against the type's spellings; any other value fails
// with the reader's "invalid type" error and an unknown text with "unknown variant".

#include <optional>

#include "core/base/result.h"
#include "core/records/json_reader.h"

namespace velk::ai {

template <records::SpelledEnum E>
Status read_spelling(records::ValueReader& r, E& out) {
  size_t index = 0;
  VELK_RETURN_IF_ERROR(r.read_variant_identifier(records::spellings<E>(), index));
  out = static_cast<E>(index);
  return Status();
}

// The same, or null for an absent value.
template <records::SpelledEnum E>
Status read_optional_spelling(records::ValueReader& r, std::optional<E>& out) {
  bool is_null = false;
  VELK_RETURN_IF_ERROR(r.read_null(is_null));
  if (is_null) {
    out.reset();
    return Status();
  }
  E value{};
  VELK_RETURN_IF_ERROR(read_spelling(r, value));
  out = value;
  return Status();
}

}  // namespace velk::ai
