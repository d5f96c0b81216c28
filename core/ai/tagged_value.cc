/*
 * Splits a value tagged by `kind` into the index of its case in `cases` and the remaining content.
 * A reader over JSON text makes the split itself; any other reader buffers the whole value first,
 * and the helper here then takes it apart. Both outputs are meaningful only when the status is ok.
 */
#include "core/ai/tagged_value.h"

namespace velk::ai {

namespace {

using records::BufferedValue;

// The same forms from a value that reached its reader already buffered (a tagged value
// nested inside another buffered value).
Status read_tagged_buffered(const BufferedValue& value, std::span<const std::string_view> cases,
                            std::string_view expected, size_t& case_index, BufferedValue& content) {
  // Compares the name exactly and stores its position; `case_index` stays untouched when nothing
  // matches.
  auto case_name = [&](const BufferedValue& name) -> Status {
    if (name.kind != BufferedValue::Kind::kText) {
      return records::invalid_type_error(records::describe(name), "variant identifier");
    }
    for (size_t i = 0; i < cases.size(); ++i) {
      if (cases[i] == name.text) {
        case_index = i;
        return Status();
      }
    }
    return records::unknown_variant_error(name.text, cases);
  };
  content = BufferedValue{};
  if (value.kind == BufferedValue::Kind::kMap) {
    content.kind = BufferedValue::Kind::kMap;
    bool tagged = false;
    // The tag may follow other members, so the loop runs to the end. Only a repeated `kind` is
    // refused here; other repeats pass through in their order.
    for (const records::BufferedMember& member : value.map) {
      if (member.name == "kind") {
        if (tagged) return records::duplicate_field_error("kind");
        VELK_RETURN_IF_ERROR(case_name(member.value));
        tagged = true;
      } else {
        content.map.push_back(member);
      }
    }
    if (!tagged) return records::missing_field_error("kind");
    return Status();
  }
  if (value.kind == BufferedValue::Kind::kSequence) {
    if (value.sequence.empty()) return records::missing_field_error("kind");
    // With the cases "a" and "b", the array ["b", 7, 8] gives index 1 and the content [7, 8].
    VELK_RETURN_IF_ERROR(case_name(value.sequence.front()));
    content.kind = BufferedValue::Kind::kSequence;
    content.sequence.assign(value.sequence.begin() + 1, value.sequence.end());
    return Status();
  }
  return records::invalid_type_error(records::describe(value), expected);
}

}  // namespace

Status read_kind_tagged(records::ValueReader& r, std::span<const std::string_view> cases,
                        std::string_view expected, size_t& case_index, BufferedValue& content) {
  if (auto* text = dynamic_cast<records::JsonReader*>(&r)) {
    return text->read_internally_tagged("kind", cases, expected, case_index, content);
  }
  BufferedValue whole;
  VELK_RETURN_IF_ERROR(r.read_buffered(whole));
  return read_tagged_buffered(whole, cases, expected, case_index, content);
}

}  // namespace velk::ai
