/*
 * Walks JSON text token by token and turns it into record members, buffered values or an error
 * with a line and column. The loops over arrays and objects begin after the opening bracket and
 * stop in front of the closing one, which finish_seq() and finish_map() then take. next_key()
 * reads a key but leaves its colon pending for whoever reads the value. Record readers match keys
 * or positions against a shape and pass each value to a callback, while tagged readers buffer
 * everything except the tag.
 */
#include "core/records/json_text_parser.h"

#include <algorithm>

#include "core/records/json_members.h"
#include "core/records/text_scan.h"

namespace velk::records {

using namespace json_detail;

Error JsonReader::Impl::error_at(size_t index, std::string_view message) const {
  const std::string_view before = r_.text_.substr(0, index);
  const size_t last_newline = before.rfind('\n');
  const size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
  const size_t line =
      1 + static_cast<size_t>(std::count(before.begin(), before.begin() + line_start, '\n'));
  return Error{std::string(kReadErrorCode), std::string(message) + " at line " +
                                                std::to_string(line) + " column " +
                                                std::to_string(index - line_start)};
}

// ---- Values of the wrong kind
// Reads the value that stands here to describe it in an invalid-type error; a value
// whose own syntax is broken reports that instead.
Error JsonReader::Impl::peek_invalid_type(std::string_view expected) {
  std::string found;
  Status status;
  switch (peek()) {
    case 'n':
      eat();
      status = parse_ident("ull");
      found = "null";
      break;
    case 't':
      eat();
      status = parse_ident("rue");
      found = "boolean `true`";
      break;
    case 'f':
      eat();
      status = parse_ident("alse");
      found = "boolean `false`";
      break;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      // The sign is taken here because parse_integer() starts at the digits and learns of the sign
      // only through its argument.
      const bool positive = peek() != '-';
      if (!positive) eat();
      Number n;
      status = parse_integer(positive, n);
      if (status.ok()) found = describe(n);
      break;
    }
    case '"': {
      eat();
      std::string_view text;
      status = parse_str(text);
      if (status.ok()) found = describe_text(text);
      break;
    }
    // A bracket is described without being consumed, so broken syntax inside the array or object
    // is not noticed here.
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default:
      return peek_err(kExpectedValue);
  }
  if (!status.ok()) return status.error();
  return fix(invalid_type_error(found, expected));
}

// ---- Arrays and objects

Status JsonReader::Impl::has_next_element(bool& first, bool& has) {
  // The closing bracket is looked at but not eaten, so calling again at the end gives has = false
  // once more. read_record_sequence() relies on this when several defaulted members are missing.
  const int c = skip_ws();
  if (c < 0) return peek_err(kEofList);
  if (c == ']') {
    has = false;
    return Status();
  }
  // No comma is asked for before the first element. In "[,1]" the comma passes here and is refused
  // when the value is read.
  if (first) {
    first = false;
    has = true;
    return Status();
  }
  if (c != ',') return peek_err(kExpectedListCommaOrEnd);
  eat();
  const int d = skip_ws();
  if (d == ']') return peek_err(kTrailingComma);
  if (d < 0) return peek_err(kEofValue);
  has = true;
  return Status();
}

// Also meets arrays with more elements than the reader wanted: with two values read from [1,2,3],
// the comma is eaten and the 3 is reported as trailing characters, while [1,2,] reports a trailing
// comma.
Status JsonReader::Impl::end_seq() {
  const int c = skip_ws();
  if (c == ']') {
    eat();
    return Status();
  }
  if (c == ',') {
    eat();
    if (skip_ws() == ']') return peek_err(kTrailingComma);
    return peek_err(kTrailingCharacters);
  }
  if (c < 0) return peek_err(kEofList);
  return peek_err(kTrailingCharacters);
}

Status JsonReader::Impl::end_map() {
  const int c = skip_ws();
  if (c == '}') {
    eat();
    return Status();
  }
  if (c == ',') return peek_err(kTrailingComma);
  if (c < 0) return peek_err(kEofObject);
  return peek_err(kTrailingCharacters);
}

// The end of an array whose contents were read with `inner`: a failure inside still
// lets the array's end be read as far as it stands, then takes that position.
Status JsonReader::Impl::finish_seq(const Status& inner) {
  if (inner.ok()) return end_seq();
  // The failure may have come between a key and its value, so the pending colon is cleared before
  // reading on. The result of end_seq() is dropped because the inner error is the one to report.
  r_.colon_pending_ = false;
  (void)end_seq();
  return fix(inner.error());
}

Status JsonReader::Impl::finish_map(const Status& inner) {
  if (inner.ok()) return end_map();
  // Same order as in finish_seq(): clear the flag, move past the end if possible, then report the
  // inner error.
  r_.colon_pending_ = false;
  (void)end_map();
  return fix(inner.error());
}

// Expects the opening brace to be consumed already, and leaves the closing one in place when has
// is false. The key is a view, so callers that keep it copy it before reading on.
Status JsonReader::Impl::next_key(bool& first, bool& has, std::string_view& key) {
  int c = skip_ws();
  if (c == '}') {
    has = false;
    return Status();
  }
  // A comma counts as a separator only after the first member. In "{,", first is cleared below and
  // the comma then fails as a key that is not a string.
  if (c == ',' && !first) {
    eat();
    c = skip_ws();
  } else if (c < 0) {
    return peek_err(kEofObject);
  } else if (first) {
    first = false;
  } else {
    return peek_err(kExpectedObjectCommaOrEnd);
  }
  if (c == '"') {
    eat();
    VELK_RETURN_IF_ERROR(parse_str(key));
    has = true;
    r_.colon_pending_ = true;
    return Status();
  }
  // A closing brace without a comma has returned above, so this one follows a comma.
  if (c == '}') return peek_err(kTrailingComma);
  if (c < 0) return peek_err(kEofValue);
  return peek_err(kKeyMustBeString);
}

// ---- Unknown values, without recursion
Status JsonReader::Impl::ignore_value() {
  // Nesting costs one byte in this string per level instead of a call frame. The innermost open
  // bracket is held in enclosing, or 0 at the top level, and only those further out are stored
  // here.
  std::string frames;  // the open brackets, innermost last
  int enclosing = 0;
  for (;;) {
    const int peeked = skip_ws();
    if (peeked < 0) return peek_err(kEofValue);
    int frame = 0;
    switch (peeked) {
      case 'n':
        eat();
        VELK_RETURN_IF_ERROR(parse_ident("ull"));
        break;
      case 't':
        eat();
        VELK_RETURN_IF_ERROR(parse_ident("rue"));
        break;
      case 'f':
        eat();
        VELK_RETURN_IF_ERROR(parse_ident("alse"));
        break;
      case '-':
        eat();
        VELK_RETURN_IF_ERROR(ignore_integer());
        break;
      case '"':
        eat();
        VELK_RETURN_IF_ERROR(ignore_str());
        break;
      case '[':
      case '{':
        // At the top level there is no bracket to save; a stored 0 would make frames look
        // non-empty and keep the loop from ending with the value.
        if (enclosing) frames.push_back(static_cast<char>(enclosing));
        enclosing = 0;
        eat();
        frame = peeked;
        break;
      default:
        if (is_digit(peeked)) {
          VELK_RETURN_IF_ERROR(ignore_integer());
          break;
        }
        return peek_err(kExpectedValue);
    }

    bool accept_comma;
    // Right after an opening bracket a closing one may follow, but no comma.
    if (frame) {
      accept_comma = false;
    } else if (enclosing) {
      frame = enclosing;
      enclosing = 0;
      accept_comma = true;
    } else if (!frames.empty()) {
      frame = static_cast<unsigned char>(frames.back());
      frames.pop_back();
      accept_comma = true;
    } else {
      return Status();
    }

    // Closes as many brackets as end at this point. For [[1],2], the ] after 1 closes the inner
    // array and the outer one is popped; the comma then leaves this loop so that 2 is read. The
    // last ] finds frames empty and ends the value.
    for (;;) {
      const int c = skip_ws();
      if (c == ',' && accept_comma) {
        eat();
        break;
      }
      // The closing bracket has to match the kind that is open, so "[1}" fails with the error for
      // a missing list comma or end.
      const bool closes = (c == ']' && frame == '[') || (c == '}' && frame == '{');
      if (!closes) {
        if (c < 0) return peek_err(frame == '[' ? kEofList : kEofObject);
        if (accept_comma) {
          return peek_err(frame == '[' ? kExpectedListCommaOrEnd : kExpectedObjectCommaOrEnd);
        }
        break;
      }
      eat();
      if (frames.empty()) return Status();
      frame = static_cast<unsigned char>(frames.back());
      frames.pop_back();
      accept_comma = true;
    }

    // Takes the key and colon here, so the outer loop finds itself in front of a value each time.
    // A brace after a comma, as in {"a":1,}, is reported as a key that is not a string, not as the
    // trailing comma that next_key() reports.
    if (frame == '{') {
      const int c = skip_ws();
      if (c == '"') {
        eat();
      } else if (c < 0) {
        return peek_err(kEofObject);
      } else {
        return peek_err(kKeyMustBeString);
      }
      VELK_RETURN_IF_ERROR(ignore_str());
      const int colon = skip_ws();
      if (colon == ':') {
        eat();
      } else if (colon < 0) {
        return peek_err(kEofObject);
      } else {
        return peek_err(kExpectedColon);
      }
    }
    enclosing = frame;
  }
}

// ---- Whole values

Status JsonReader::Impl::buffer_any(BufferedValue& out) {
  // Arrays and objects are appended to out without clearing it, so callers pass a fresh value.
  const int c = skip_ws();
  if (c < 0) return peek_err(kEofValue);
  switch (c) {
    case 'n':
      eat();
      out.kind = BufferedValue::Kind::kUnit;
      return parse_ident("ull");
    case 't':
      eat();
      out.kind = BufferedValue::Kind::kBool;
      out.boolean = true;
      return parse_ident("rue");
    case 'f':
      eat();
      out.kind = BufferedValue::Kind::kBool;
      out.boolean = false;
      return parse_ident("alse");
    case '"': {
      eat();
      std::string_view text;
      VELK_RETURN_IF_ERROR(parse_str(text));
      out.kind = BufferedValue::Kind::kText;
      out.text.assign(text);
      return Status();
    }
    case '[': {
      VELK_RETURN_IF_ERROR(enter());
      out.kind = BufferedValue::Kind::kSequence;
      // The lambda catches early returns in inner, so leave() and finish_seq() run after a failure
      // too and each enter() that succeeded is matched.
      Status inner = [&]() -> Status {
        bool first = true;
        for (;;) {
          bool has = false;
          VELK_RETURN_IF_ERROR(has_next_element(first, has));
          if (!has) return Status();
          // The element is added first and filled in place. The recursive call grows only that
          // element's own containers, so the reference to back() stays valid.
          out.sequence.emplace_back();
          VELK_RETURN_IF_ERROR(buffer_any(out.sequence.back()));
        }
      }();
      leave();
      return finish_seq(inner);
    }
    case '{': {
      VELK_RETURN_IF_ERROR(enter());
      out.kind = BufferedValue::Kind::kMap;
      Status inner = [&]() -> Status {
        bool first = true;
        for (;;) {
          bool has = false;
          std::string_view key;
          VELK_RETURN_IF_ERROR(next_key(first, has, key));
          if (!has) return Status();
          // Repeated keys are all kept, in text order; nothing is checked for duplicates here.
          out.map.push_back(BufferedMember{std::string(key), BufferedValue{}});
          // The colon has to be dealt with first, because buffer_any() would refuse it as the
          // start of a value.
          VELK_RETURN_IF_ERROR(begin_value());
          VELK_RETURN_IF_ERROR(buffer_any(out.map.back().value));
        }
      }();
      leave();
      return finish_map(inner);
    }
    default:
      break;
  }
  if (c == '-' || is_digit(c)) {
    const bool positive = c != '-';
    if (!positive) eat();
    Number n;
    VELK_RETURN_IF_ERROR(parse_integer(positive, n));
    switch (n.kind) {
      case Number::Kind::kUnsigned:
        out.kind = BufferedValue::Kind::kUnsigned;
        out.unsigned_value = n.u;
        break;
      case Number::Kind::kSigned:
        out.kind = BufferedValue::Kind::kSigned;
        out.signed_value = n.i;
        break;
      case Number::Kind::kFloat:
        out.kind = BufferedValue::Kind::kFloat;
        out.float_value = n.f;
        break;
    }
    return Status();
  }
  return peek_err(kExpectedValue);
}

// Members may come in any order. Duplicate and unknown keys fail as soon as they are met, whereas
// missing members are reported only after the closing brace is reached.
Status JsonReader::Impl::read_record_object(const RecordShape& shape, MemberReader each) {
  SeenMembers seen(shape.members.size());
  // The lookup starts behind the last match, so keys in shape order are expected at the hint:
  // after index 0 it is 1. It can equal the member count after the last member, and a skipped
  // unknown key leaves it unchanged.
  size_t hint = 0;
  bool first = true;
  for (;;) {
    bool has = false;
    std::string_view key;
    VELK_RETURN_IF_ERROR(next_key(first, has, key));
    if (!has) break;
    const std::optional<size_t> index = find_member_from(shape.members, key, hint);
    if (index) {
      // Checked before the value is read, so a repeated member cannot overwrite the first one.
      if (seen.test(*index)) return duplicate_field_error(key);
      seen.set(*index);
      hint = *index + 1;
      VELK_RETURN_IF_ERROR(each(*index, r_));
      VELK_RETURN_IF_ERROR(settle_value());
    } else if (shape.unknown == UnknownMembers::kReject) {
      return unknown_field_error(key, shape.members);
    } else {
      VELK_RETURN_IF_ERROR(r_.skip_value());
    }
  }
  return check_required(shape, seen);
}

Status JsonReader::Impl::read_record_sequence(const RecordShape& shape, MemberReader each) {
  bool first = true;
  for (size_t i = 0; i < shape.members.size(); ++i) {
    bool has = false;
    VELK_RETURN_IF_ERROR(has_next_element(first, has));
    if (!has) {
      // Goes on instead of stopping, because a later member that is not defaulted still has to
      // raise the error.
      if (shape.members[i].kind == MemberKind::kDefaulted) continue;
      return invalid_length_error(i, sequence_expected(shape));
    }
    VELK_RETURN_IF_ERROR(each(i, r_));
  }
  // Surplus elements are not looked at here; they are left for end_seq() to refuse.
  return Status();
}

// The tag may stand anywhere, so the other members are buffered until the object ends and the case
// is known. From {"a":1,"t":"x"} with tag t, content receives only a.
Status JsonReader::Impl::read_tagged_object(std::string_view tag,
                                            std::span<const std::string_view> cases,
                                            size_t& case_index, BufferedValue& content) {
  content.kind = BufferedValue::Kind::kMap;
  bool have_tag = false;
  bool first = true;
  for (;;) {
    bool has = false;
    std::string_view key;
    VELK_RETURN_IF_ERROR(next_key(first, has, key));
    if (!has) break;
    if (key == tag) {
      if (have_tag) return duplicate_field_error(tag);
      // Called with the colon still pending, unlike buffer_any() below, which needs begin_value()
      // first.
      VELK_RETURN_IF_ERROR(r_.read_variant_identifier(cases, case_index));
      have_tag = true;
    } else {
      content.map.push_back(BufferedMember{std::string(key), BufferedValue{}});
      VELK_RETURN_IF_ERROR(begin_value());
      VELK_RETURN_IF_ERROR(buffer_any(content.map.back().value));
    }
  }
  // Decided only once the whole object has been walked, so a syntax error in any member is
  // reported ahead of a missing tag.
  if (!have_tag) return missing_field_error(tag);
  return Status();
}

// In this form the tag has to be the first element, and the rest are buffered in order. An empty
// array counts as a missing tag.
Status JsonReader::Impl::read_tagged_array(std::string_view tag,
                                           std::span<const std::string_view> cases,
                                           size_t& case_index, BufferedValue& content) {
  bool first = true;
  bool has = false;
  VELK_RETURN_IF_ERROR(has_next_element(first, has));
  if (!has) return missing_field_error(tag);
  VELK_RETURN_IF_ERROR(r_.read_variant_identifier(cases, case_index));
  content.kind = BufferedValue::Kind::kSequence;
  for (;;) {
    // first was cleared by the tag, so each further element needs a comma before it.
    VELK_RETURN_IF_ERROR(has_next_element(first, has));
    if (!has) return Status();
    content.sequence.emplace_back();
    VELK_RETURN_IF_ERROR(buffer_any(content.sequence.back()));
  }
}

}  // namespace velk::records
