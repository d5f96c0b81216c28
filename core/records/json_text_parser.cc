#include "core/records/json_text_parser.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/records/json_members.h"
#include "core/records/text_scan.h"

namespace velk::records {

using namespace json_detail;

namespace {

void append_utf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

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

// ---- Strings

Status JsonReader::Impl::decode_hex_escape(uint16_t& out) {
  if (size() - r_.pos_ < 4) {
    r_.pos_ = size();
    return err(kEofString);
  }
  uint16_t value = 0;
  bool valid = true;
  for (size_t k = 0; k < 4; ++k) {
    const int v = hex_value(r_.text_[r_.pos_ + k]);
    if (v < 0) valid = false;
    value = static_cast<uint16_t>((value << 4) | (v < 0 ? 0 : v));
  }
  r_.pos_ += 4;
  if (!valid) return err(kInvalidEscape);
  out = value;
  return Status();
}

Status JsonReader::Impl::parse_escape() {
  const int c = next_char();
  if (c < 0) return err(kEofString);
  std::string& scratch = r_.scratch_;
  switch (c) {
    case '"':
      scratch.push_back('"');
      return Status();
    case '\\':
      scratch.push_back('\\');
      return Status();
    case '/':
      scratch.push_back('/');
      return Status();
    case 'b':
      scratch.push_back('\b');
      return Status();
    case 'f':
      scratch.push_back('\f');
      return Status();
    case 'n':
      scratch.push_back('\n');
      return Status();
    case 'r':
      scratch.push_back('\r');
      return Status();
    case 't':
      scratch.push_back('\t');
      return Status();
    case 'u':
      break;
    default:
      return err(kInvalidEscape);
  }
  uint16_t first = 0;
  VELK_RETURN_IF_ERROR(decode_hex_escape(first));
  uint32_t code_point = first;
  if (first >= 0xdc00 && first <= 0xdfff) return err(kLoneSurrogate);
  if (first >= 0xd800 && first <= 0xdbff) {
    // A leading surrogate must be followed at once by a trailing one.
    int d = peek();
    if (d < 0) return err(kEofString);
    eat();
    if (d != '\\') return err(kEndOfHexEscape);
    d = peek();
    if (d < 0) return err(kEofString);
    eat();
    if (d != 'u') return err(kEndOfHexEscape);
    uint16_t second = 0;
    VELK_RETURN_IF_ERROR(decode_hex_escape(second));
    if (second < 0xdc00 || second > 0xdfff) return err(kLoneSurrogate);
    code_point = (((first - 0xd800u) << 10) | (second - 0xdc00u)) + 0x10000u;
  }
  append_utf8(scratch, code_point);
  return Status();
}

// After the opening quote. `out` views the text, or the scratch text when the string
// held escapes; it stays valid until the next string is read.
Status JsonReader::Impl::parse_str(std::string_view& out) {
  std::string& scratch = r_.scratch_;
  scratch.clear();
  size_t start = r_.pos_;
  bool escaped = false;
  // Escapes only ever produce valid UTF-8, so the decoded text needs checking only when the
  // plain runs held bytes outside ASCII.
  bool non_ascii = false;
  for (;;) {
    r_.pos_ = find_string_stop(r_.text_, r_.pos_, non_ascii);
    if (r_.pos_ == size()) return err(kEofString);
    const char c = r_.text_[r_.pos_];
    if (c == '"') {
      if (!escaped) {
        out = r_.text_.substr(start, r_.pos_ - start);
      } else {
        scratch.append(r_.text_.substr(start, r_.pos_ - start));
        out = scratch;
      }
      ++r_.pos_;
      if (non_ascii && !is_valid_utf8_text(out)) return err(kInvalidUnicode);
      return Status();
    }
    if (c == '\\') {
      scratch.append(r_.text_.substr(start, r_.pos_ - start));
      ++r_.pos_;
      escaped = true;
      VELK_RETURN_IF_ERROR(parse_escape());
      start = r_.pos_;
      continue;
    }
    ++r_.pos_;
    return err(kControlCharacter);
  }
}

// Reads over a string without decoding it (the value of an unknown member).
Status JsonReader::Impl::ignore_str() {
  bool non_ascii = false;  // not checked: the value is never used
  for (;;) {
    r_.pos_ = find_string_stop(r_.text_, r_.pos_, non_ascii);
    if (r_.pos_ == size()) return err(kEofString);
    const char c = r_.text_[r_.pos_];
    if (c == '"') {
      ++r_.pos_;
      return Status();
    }
    if (c != '\\') return err(kControlCharacter);
    ++r_.pos_;
    const int e = next_char();
    if (e < 0) return err(kEofString);
    switch (e) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        break;
      case 'u': {
        uint16_t ignored = 0;
        VELK_RETURN_IF_ERROR(decode_hex_escape(ignored));
        break;
      }
      default:
        return err(kInvalidEscape);
    }
  }
}

// ---- Numbers

bool JsonReader::Impl::mantissa_nonzero(size_t start) const {
  for (size_t i = start; i < r_.pos_; ++i) {
    const char c = r_.text_[i];
    if (c == 'e' || c == 'E') break;
    if (c >= '1' && c <= '9') return true;
  }
  return false;
}

Status JsonReader::Impl::finish_float(size_t start, Number& out) {
  const double value = decimal_to_double(r_.text_.substr(start, r_.pos_ - start));
  if (std::isinf(value)) return err(kNumberOutOfRange);
  out.kind = Number::Kind::kFloat;
  out.f = value;
  return Status();
}

Status JsonReader::Impl::parse_exponent(size_t start, bool positive, Number& out) {
  eat();  // 'e' or 'E'
  bool positive_exponent = true;
  const int sign = peek();
  if (sign == '+') {
    eat();
  } else if (sign == '-') {
    eat();
    positive_exponent = false;
  }
  const int first = next_char();
  if (first < 0) return err(kEofValue);
  if (!is_digit(first)) return err(kInvalidNumber);
  int32_t exponent = first - '0';
  while (is_digit(peek())) {
    const int digit = peek() - '0';
    eat();
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    if (exponent >= kMax / 10 && (exponent > kMax / 10 || digit > kMax % 10)) {
      // An exponent beyond 32 bits: a huge value is out of range, a tiny one is zero.
      if (mantissa_nonzero(start) && positive_exponent) return err(kNumberOutOfRange);
      while (is_digit(peek())) eat();
      out.kind = Number::Kind::kFloat;
      out.f = positive ? 0.0 : -0.0;
      return Status();
    }
    exponent = exponent * 10 + digit;
  }
  return finish_float(start, out);
}

Status JsonReader::Impl::parse_decimal(size_t start, bool positive, Number& out) {
  eat();  // '.'
  bool any_digit = false;
  while (is_digit(peek())) {
    eat();
    any_digit = true;
  }
  if (!any_digit) {
    if (peek() >= 0) return peek_err(kInvalidNumber);
    return peek_err(kEofValue);
  }
  const int c = peek();
  if (c == 'e' || c == 'E') return parse_exponent(start, positive, out);
  return finish_float(start, out);
}

Status JsonReader::Impl::parse_number_tail(size_t start, bool positive, uint64_t significand,
                                           Number& out) {
  const int c = peek();
  if (c == '.') return parse_decimal(start, positive, out);
  if (c == 'e' || c == 'E') return parse_exponent(start, positive, out);
  if (positive) {
    out.kind = Number::Kind::kUnsigned;
    out.u = significand;
    return Status();
  }
  // -0 and magnitudes beyond the signed range read as floats.
  const uint64_t negated = ~significand + 1;
  const auto as_signed = static_cast<int64_t>(negated);
  if (as_signed >= 0) {
    out.kind = Number::Kind::kFloat;
    out.f = -static_cast<double>(significand);
  } else {
    out.kind = Number::Kind::kSigned;
    out.i = as_signed;
  }
  return Status();
}

// At the first digit (the minus sign, if any, already eaten).
Status JsonReader::Impl::parse_integer(bool positive, Number& out) {
  const size_t start = positive ? r_.pos_ : r_.pos_ - 1;
  const int c = next_char();
  if (c < 0) return err(kEofValue);
  if (c == '0') {
    if (is_digit(peek())) return peek_err(kInvalidNumber);
    return parse_number_tail(start, positive, 0, out);
  }
  if (c < '1' || c > '9') return err(kInvalidNumber);
  uint64_t significand = static_cast<uint64_t>(c - '0');
  for (;;) {
    const int d = peek();
    if (!is_digit(d)) return parse_number_tail(start, positive, significand, out);
    const auto digit = static_cast<uint64_t>(d - '0');
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    if (significand >= kMax / 10 && (significand > kMax / 10 || digit > kMax % 10)) {
      // Beyond 64 bits: the rest is read as a float.
      while (is_digit(peek())) eat();
      const int e = peek();
      if (e == '.') return parse_decimal(start, positive, out);
      if (e == 'e' || e == 'E') return parse_exponent(start, positive, out);
      return finish_float(start, out);
    }
    eat();
    significand = significand * 10 + digit;
  }
}

Status JsonReader::Impl::ignore_exponent() {
  eat();
  const int sign = peek();
  if (sign == '+' || sign == '-') eat();
  const int c = peek();
  if (!is_digit(c)) {
    if (c >= 0) eat();
    return err(kInvalidNumber);
  }
  eat();
  while (is_digit(peek())) eat();
  return Status();
}

// A number of an unknown member: checked for syntax only.
Status JsonReader::Impl::ignore_integer() {
  const int c = peek();
  if (c >= 0) eat();
  if (c == '0') {
    if (is_digit(peek())) return peek_err(kInvalidNumber);
  } else if (c >= '1' && c <= '9') {
    while (is_digit(peek())) eat();
  } else {
    return err(kInvalidNumber);
  }
  int d = peek();
  if (d == '.') {
    eat();
    bool any_digit = false;
    while (is_digit(peek())) {
      eat();
      any_digit = true;
    }
    if (!any_digit) return peek_err(kInvalidNumber);
    d = peek();
    if (d == 'e' || d == 'E') return ignore_exponent();
    return Status();
  }
  if (d == 'e' || d == 'E') return ignore_exponent();
  return Status();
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
  const int c = skip_ws();
  if (c < 0) return peek_err(kEofList);
  if (c == ']') {
    has = false;
    return Status();
  }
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
  r_.colon_pending_ = false;
  (void)end_seq();
  return fix(inner.error());
}

Status JsonReader::Impl::finish_map(const Status& inner) {
  if (inner.ok()) return end_map();
  r_.colon_pending_ = false;
  (void)end_map();
  return fix(inner.error());
}

Status JsonReader::Impl::next_key(bool& first, bool& has, std::string_view& key) {
  int c = skip_ws();
  if (c == '}') {
    has = false;
    return Status();
  }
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
  if (c == '}') return peek_err(kTrailingComma);
  if (c < 0) return peek_err(kEofValue);
  return peek_err(kKeyMustBeString);
}

// ---- Unknown values, without recursion
Status JsonReader::Impl::ignore_value() {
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

    for (;;) {
      const int c = skip_ws();
      if (c == ',' && accept_comma) {
        eat();
        break;
      }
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
      Status inner = [&]() -> Status {
        bool first = true;
        for (;;) {
          bool has = false;
          VELK_RETURN_IF_ERROR(has_next_element(first, has));
          if (!has) return Status();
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
          out.map.push_back(BufferedMember{std::string(key), BufferedValue{}});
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

Status JsonReader::Impl::read_record_object(const RecordShape& shape, MemberReader each) {
  SeenMembers seen(shape.members.size());
  size_t hint = 0;
  bool first = true;
  for (;;) {
    bool has = false;
    std::string_view key;
    VELK_RETURN_IF_ERROR(next_key(first, has, key));
    if (!has) break;
    const std::optional<size_t> index = find_member_from(shape.members, key, hint);
    if (index) {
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
      if (shape.members[i].kind == MemberKind::kDefaulted) continue;
      return invalid_length_error(i, sequence_expected(shape));
    }
    VELK_RETURN_IF_ERROR(each(i, r_));
  }
  return Status();
}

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
      VELK_RETURN_IF_ERROR(r_.read_variant_identifier(cases, case_index));
      have_tag = true;
    } else {
      content.map.push_back(BufferedMember{std::string(key), BufferedValue{}});
      VELK_RETURN_IF_ERROR(begin_value());
      VELK_RETURN_IF_ERROR(buffer_any(content.map.back().value));
    }
  }
  if (!have_tag) return missing_field_error(tag);
  return Status();
}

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
    VELK_RETURN_IF_ERROR(has_next_element(first, has));
    if (!has) return Status();
    content.sequence.emplace_back();
    VELK_RETURN_IF_ERROR(buffer_any(content.sequence.back()));
  }
}

}  // namespace velk::records
