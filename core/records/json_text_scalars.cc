// The text parser's strings and numbers: escapes decoded into the scratch text, numbers
// read with the exact range and error rules of the record format, and both skipped with
// their syntax checked when the member is unknown.

#include <cmath>
#include <limits>

#include "core/base/ascii.h"
#include "core/records/json_text_parser.h"
#include "core/records/text_scan.h"

namespace velk::records {

using namespace json_detail;

namespace {

// Writes one to four bytes by the size of the code point: 0x20ac takes the three-byte branch and
// gives e2 82 ac. Surrogates are not refused here, so parse_escape() must sort them out first.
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

}  // namespace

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
    // Shifts in four bits per digit, so 20ac builds 0x2, 0x20, 0x20a, 0x20ac. A bad digit counts
    // as zero just to let the loop finish; the value is then discarded.
    value = static_cast<uint16_t>((value << 4) | (v < 0 ? 0 : v));
  }
  r_.pos_ += 4;
  // Checked after the position has moved, so the error stands behind all four characters,
  // whichever was bad.
  if (!valid) return err(kInvalidEscape);
  out = value;
  return Status();
}

// Starts behind the backslash and appends the decoded character to the scratch text. Bytes are
// read before they are judged, so an unknown escape is reported behind its letter.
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
  // A trailing surrogate cannot come first, and encoding it alone would put invalid UTF-8 into the
  // scratch text, which parse_str() relies on never happening.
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
    // Each half gives ten bits: d83d and de00 become 0x3d << 10 | 0x200 = 0xf600, and adding
    // 0x10000 gives 0x1f600. The largest pair gives 0x10ffff, which still fits the four-byte form.
    code_point = (((first - 0xd800u) << 10) | (second - 0xdc00u)) + 0x10000u;
  }
  append_utf8(scratch, code_point);
  return Status();
}

// After the opening quote. `out` views the text, or the scratch text when the string
// held escapes; it stays valid until the next string is read.
Status JsonReader::Impl::parse_str(std::string_view& out) {
  std::string& scratch = r_.scratch_;
  // This ends the life of a view returned for an earlier string with escapes.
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
        // Without escapes the string is returned as a view of the text, with no copy.
        out = r_.text_.substr(start, r_.pos_ - start);
      } else {
        scratch.append(r_.text_.substr(start, r_.pos_ - start));
        out = scratch;
      }
      // The closing quote is read before the UTF-8 check, so that error stands behind the whole
      // string.
      ++r_.pos_;
      if (non_ascii && !is_valid_utf8_text(out)) return err(kInvalidUnicode);
      return Status();
    }
    if (c == '\\') {
      // Saves the plain run before the escape. For a\nb the scratch text gets a, then the line
      // feed from parse_escape(), and b when the closing quote is met.
      scratch.append(r_.text_.substr(start, r_.pos_ - start));
      ++r_.pos_;
      escaped = true;
      VELK_RETURN_IF_ERROR(parse_escape());
      // The next plain run starts behind the escape; otherwise its raw bytes would be copied as
      // well.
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
    // The control byte is not read over first, so this error is placed one byte earlier than the
    // one in parse_str().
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
        // Four hex digits are required, but surrogates are not checked for pairs, since nothing is
        // decoded.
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
  // Stops at the exponent so that its digits do not count: 0.0e99 has a zero mantissa although 99
  // follows.
  for (size_t i = start; i < r_.pos_; ++i) {
    const char c = r_.text_[i];
    if (c == 'e' || c == 'E') break;
    if (c >= '1' && c <= '9') return true;
  }
  return false;
}

// `start` includes the minus sign, so the conversion sees the number as written. Only an infinite
// result is refused.
Status JsonReader::Impl::finish_float(size_t start, Number& out) {
  const double value = decimal_to_double(r_.text_.substr(start, r_.pos_ - start));
  if (std::isinf(value)) return err(kNumberOutOfRange);
  out.kind = Number::Kind::kFloat;
  out.f = value;
  return Status();
}

// The exponent is added up only to notice that it exceeds 32 bits. The value itself comes from
// finish_float(), which converts the whole text again.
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
    // Tests before multiplying, so the sum cannot overflow: 2147483647 passes, while 2147483648
    // stops here on its last digit.
    if (exponent >= kMax / 10 && (exponent > kMax / 10 || digit > kMax % 10)) {
      // An exponent beyond 32 bits: a huge value is out of range, a tiny one is zero.
      if (mantissa_nonzero(start) && positive_exponent) return err(kNumberOutOfRange);
      while (is_digit(peek())) eat();
      out.kind = Number::Kind::kFloat;
      // Reached for a zero mantissa or a hugely negative exponent, such as 0e99999999999 or
      // 1e-99999999999. The minus sign survives as -0.0.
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
  // At least one digit must follow the dot, so 1. and 1.e5 are both refused.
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
  // The sign of the negated bits shows whether the value fits. 5 turns into -5 and 2^63 into the
  // lowest int64_t, both negative. 0 stays 0 and 2^63 + 1 turns positive, so these two become
  // floats.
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
  // A negative number starts one byte back, at the minus sign the caller has read, so that a float
  // conversion includes it.
  const size_t start = positive ? r_.pos_ : r_.pos_ - 1;
  const int c = next_char();
  if (c < 0) return err(kEofValue);
  if (c == '0') {
    // A leading zero must stand alone: 0, 0.5 and 0e1 go on, 01 is refused.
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
    // Tests before multiplying: 18446744073709551615 still fits, while a last digit of 6 goes to
    // the float path. That digit has not been read yet, so the loop below takes it along with the
    // rest.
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

// The size of the exponent is not looked at, so 1e999 passes here, while parse_exponent() leads to
// an out-of-range error for it.
Status JsonReader::Impl::ignore_exponent() {
  eat();
  const int sign = peek();
  if (sign == '+' || sign == '-') eat();
  const int c = peek();
  if (!is_digit(c)) {
    // A wrong byte is read over first, so the error stands behind it; at the end of the text there
    // is nothing to read.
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
    // Reports an invalid number even at the end of the text, where parse_decimal() reports an
    // unfinished value.
    if (!any_digit) return peek_err(kInvalidNumber);
    d = peek();
    if (d == 'e' || d == 'E') return ignore_exponent();
    return Status();
  }
  if (d == 'e' || d == 'E') return ignore_exponent();
  return Status();
}

}  // namespace velk::records
