/*
 * Reads typed values from JSON text in one forward pass, or from a BufferedValue tree filled by an
 * earlier read. A typed read from text wraps the reader in a short-lived Impl, takes the pending
 * colon and whitespace, then parses the value or describes what stands there instead. Position,
 * pending colon, remaining depth and scratch text live in JsonReader, so callbacks continue where
 * the outer read stopped. Value checks yield unplaced errors, which gain line and column once the
 * enclosing value has been finished. BufferedReader shares the number and member checks but leaves
 * its errors unplaced.
 */
#include "core/records/json_reader.h"

#include "core/base/utf8.h"
#include "core/records/text_scan.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace velk::records {

namespace {

// These texts carry no position; error_at() appends the line and column to the one reported.
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kExpectedValue = "expected value";
// Reported when a word that starts like null, true or false goes on differently, as in nul!.
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kInvalidUnicode = "invalid unicode code point";
constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kKeyMustBeString = "key must be a string";
// Covers a trailing surrogate that comes first as well as a leading one followed by an escape that
// is not a trailing surrogate.
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
// Reported when a leading surrogate is not followed at once by a backslash and a u.
constexpr std::string_view kEndOfHexEscape = "unexpected end of hex escape";
constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

// Takes an int so that the -1 which peek() gives at the end of the text can be passed in and
// simply counts as no digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// The error code itself marks an error that still lacks a position; error_at() builds its errors
// with kReadErrorCode instead.
bool is_unplaced(const Error& error) { return error.code == kUnplacedErrorCode; }

// A number as the syntax reads it, before a member's type judges it.
struct Number {
  // The kind says which of the three value fields holds the number; the others keep their zero.
  // The parser uses kSigned for negative integers alone, and -0 or an integer outside the 64-bit
  // ranges becomes kFloat.
  enum class Kind : uint8_t { kUnsigned, kSigned, kFloat };
  Kind kind = Kind::kUnsigned;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
};

// ---- Describing found values ----------------------------------------------------------

// The shortest round-trip digits of a double in the layout error texts use: positional
// up to 16 integer digits and down to four leading zeros after the point, exponent
// notation ("1e300", "1.5e-7") otherwise; a whole number keeps ".0".
std::string format_f64(double value) {
  std::string out;
  // The sign is written first and the rest works on the magnitude. signbit() also catches negative
  // zero, which comes out as -0.0.
  if (std::signbit(value)) out.push_back('-');
  const double magnitude = std::fabs(value);
  if (magnitude == 0) {
    out.append("0.0");
    return out;
  }
  if (!std::isfinite(magnitude)) {
    out.append(std::isnan(magnitude) ? "NaN" : "inf");
    return out;
  }
  char buffer[64];
  // Without a precision, to_chars() writes the fewest digits that read back as the same double:
  // one digit, a fraction if needed and an exponent, such as 1.2345e+03.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, magnitude,
                                 std::chars_format::scientific);
  std::string_view text(buffer, static_cast<size_t>(end - buffer));
  const size_t e_at = text.find('e');
  // Collects the significant digits without the point, so 1.2345e+03 gives 12345 and the layout
  // below can put the point elsewhere.
  std::string digits;
  for (char c : text.substr(0, e_at)) {
    if (c != '.') digits.push_back(c);
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int e10 = 0;
  std::string_view exponent_text = text.substr(e_at + 1);
  // from_chars() accepts no leading plus sign, so the +03 has to lose it before it is read as 3.
  if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), e10);

  // With digits 12345 and exponent 3, length is 5, k is 3 - 4 = -1 and kk is 4: the point belongs
  // behind the fourth digit, which gives 1234.5.
  const int length = static_cast<int>(digits.size());
  const int k = e10 - (length - 1);  // exponent of the last digit
  const int kk = length + k;         // position of the decimal point
  // A whole number: 1e15 has kk 16 and is written out with 15 zeros and .0, while 1e16 has kk 17
  // and falls through to the exponent form.
  if (k >= 0 && kk <= 16) {
    out.append(digits);
    out.append(static_cast<size_t>(kk - length), '0');
    out.append(".0");
  } else if (kk > 0 && kk <= 16) {
    out.append(digits, 0, static_cast<size_t>(kk));
    out.push_back('.');
    out.append(digits, static_cast<size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // 0.00001 has the digit 1 and kk -4, so four zeros follow the point; 0.000001 has kk -5 and is
    // written as 1e-6 below.
    out.append("0.");
    out.append(static_cast<size_t>(-kk), '0');
    out.append(digits);
  } else {
    // One digit stands before the point, so the exponent shown is kk - 1: for 1.5e-7 the digits
    // are 15, kk is -6 and the exponent is -7.
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out.append(std::to_string(kk - 1));
  }
  return out;
}

// Goes by the Unicode general category. The plain space is a separator and would be refused here,
// but quote_text() handles ASCII before it asks.
bool is_printable(UChar32 c) {
  switch (u_charType(c)) {
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
      return false;
    default:
      return true;
  }
}

// A 32-bit value needs at most eight hexadecimal digits, so the buffer suffices and the result
// code of to_chars() is not looked at.
void append_unicode_escape(std::string& out, uint32_t c) {
  char hex[16];
  auto [end, ec] = std::to_chars(hex, hex + sizeof hex, c, 16);
  out.append("\\u{");
  out.append(hex, end);
  out.push_back('}');
}

// A text between double quotes with the escapes error texts use: \0 \t \r \n \\ \" by
// name, other control, invisible and combining characters as \u{hex}.
std::string quote_text(std::string_view text) {
  std::string out = "\"";
  int32_t i = 0;
  // U8_NEXT() is used with 32-bit signed indexes, so a text longer than INT32_MAX bytes is quoted
  // up to that length.
  const auto length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    // Moves i past one code point and yields a negative c for an ill-formed sequence; start keeps
    // where the sequence began so that its bytes can be copied unchanged.
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {  // not UTF-8; texts are checked before they get here
      append_unicode_escape(out, 0xfffd);
      continue;
    }
    // A continue inside the switch goes on with the while loop, so a character with a named escape
    // skips the general cases below.
    switch (c) {
      case 0:
        out.append("\\0");
        continue;
      case '\t':
        out.append("\\t");
        continue;
      case '\r':
        out.append("\\r");
        continue;
      case '\n':
        out.append("\\n");
        continue;
      case '\\':
        out.append("\\\\");
        continue;
      case '"':
        out.append("\\\"");
        continue;
      default:
        break;
    }
    if (c < 0x80) {
      if (c >= 0x20 && c < 0x7f) {
        out.push_back(static_cast<char>(c));
      } else {
        append_unicode_escape(out, static_cast<uint32_t>(c));
      }
    } else if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) || !is_printable(c)) {
      // Combining marks are escaped too, since a bare one would attach itself to the character or
      // quote before it in the message.
      append_unicode_escape(out, static_cast<uint32_t>(c));
    } else {
      out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
  }
  out.push_back('"');
  return out;
}

std::string describe_unsigned(uint64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string describe_signed(int64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string describe_float(double v) { return "floating point `" + format_f64(v) + "`"; }
std::string describe_text(std::string_view v) { return "string " + quote_text(v); }

// A whole float keeps its .0 in the text, so 1.0 can be told from the integer 1 in an error.
std::string describe(const Number& n) {
  switch (n.kind) {
    case Number::Kind::kUnsigned:
      return describe_unsigned(n.u);
    case Number::Kind::kSigned:
      return describe_signed(n.i);
    case Number::Kind::kFloat:
      break;
  }
  return describe_float(n.f);
}

// ---- Judging numbers by the member's type ----------------------------------------------

Status visit_unsigned(const Number& n, uint64_t max, std::string_view expected, uint64_t& out) {
  // Tells two refusals apart: an integer outside 0 to max has the wrong value, while a float has
  // the wrong type even when it is whole. For u8, 256 is an invalid value and 1.0 an invalid type.
  // out is written just on success.
  switch (n.kind) {
    case Number::Kind::kUnsigned:
      if (n.u <= max) {
        out = n.u;
        return Status();
      }
      return invalid_value_error(describe_unsigned(n.u), expected);
    case Number::Kind::kSigned:  // always negative
      return invalid_value_error(describe_signed(n.i), expected);
    case Number::Kind::kFloat:
      break;
  }
  return invalid_type_error(describe_float(n.f), expected);
}

// Accepts unsigned values up to 9223372036854775807 and any kSigned value, which already fits. -0
// was read as a float and is refused as the wrong type.
Status visit_i64(const Number& n, int64_t& out) {
  switch (n.kind) {
    case Number::Kind::kUnsigned:
      if (n.u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        out = static_cast<int64_t>(n.u);
        return Status();
      }
      return invalid_value_error(describe_unsigned(n.u), "i64");
    case Number::Kind::kSigned:
      out = n.i;
      return Status();
    case Number::Kind::kFloat:
      break;
  }
  return invalid_type_error(describe_float(n.f), "i64");
}

// To the nearest float; beyond the largest float (from its midpoint with 2^128 on) an
// infinity of the same sign.
float to_f32(double d) {
  constexpr double kMax = std::numeric_limits<float>::max();
  constexpr double kOverflow = 0x1.ffffffp127;
  if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
  // Values above the largest float are settled here rather than by the cast below, which is kept
  // for values inside the range of float. 1e39 becomes infinity, while a value just above the
  // maximum is rounded back to it.
  if (std::fabs(d) > kMax) {
    const float bound =
        std::fabs(d) >= kOverflow ? std::numeric_limits<float>::infinity()
                                  : std::numeric_limits<float>::max();
    return d < 0 ? -bound : bound;
  }
  return static_cast<float>(d);
}

// Has no failure path: a value too large for a float ends as an infinity. Integers go to float in
// one rounding, without passing through double.
float number_to_f32(const Number& n) {
  switch (n.kind) {
    case Number::Kind::kUnsigned:
      return static_cast<float>(n.u);
    case Number::Kind::kSigned:
      return static_cast<float>(n.i);
    case Number::Kind::kFloat:
      break;
  }
  return to_f32(n.f);
}

// ---- Decimal text to double -----------------------------------------------------------

locale_t c_locale() {
  // A C locale of its own keeps strtod_l() independent of the locale the process has set. The
  // static is created once, on first use, and is not freed.
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

// `text` is a syntactically valid JSON number. Very long digit strings are cut to their
// leading digits so the conversion stays bounded.
double decimal_to_double(std::string_view text) {
  constexpr size_t kMaxDigits = 800;
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) ++i;
  std::string digits;
  int64_t exponent = 0;
  // Leading zeros are not stored but still lower the exponent when they stand behind the point:
  // 0.0012 stores 12 with exponent -4, so the text converted is 12e-4. Past kMaxDigits a dropped
  // integer digit raises the exponent by one, and a dropped fraction digit changes nothing.
  auto take_digit = [&](char c, bool fraction) {
    if (digits.empty() && c == '0') {
      if (fraction) --exponent;
      return;
    }
    if (digits.size() < kMaxDigits) {
      digits.push_back(c);
      if (fraction) --exponent;
    } else if (!fraction) {
      ++exponent;
    }
  };
  while (i < text.size() && is_digit(text[i])) take_digit(text[i++], false);
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) take_digit(text[i++], true);
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exponent_negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) exponent_negative = text[i++] == '-';
    int64_t written = 0;
    while (i < text.size() && is_digit(text[i])) {
      // The cap is applied after each digit, so a long run of exponent digits cannot overflow the
      // 64-bit value.
      written = std::min<int64_t>(written * 10 + (text[i++] - '0'), 1'000'000'000);
    }
    exponent += exponent_negative ? -written : written;
  }
  // No digit but zero was met, so the exponent does not matter; the sign of a negative zero is
  // kept.
  if (digits.empty()) return negative ? -0.0 : 0.0;
  // With at most 800 digits, an exponent of 100000 is still far beyond the largest double and
  // -100000 far below the smallest, so the clamp changes no result and keeps the text short.
  exponent = std::clamp<int64_t>(exponent, -100'000, 100'000);
  std::string normalized = negative ? "-" : "";
  normalized += digits;
  normalized += 'e';
  normalized += std::to_string(exponent);
  return strtod_l(normalized.c_str(), nullptr, c_locale());
}

// Expects a code point up to 0x10FFFF that is no surrogate, which parse_escape() ensures. U+00E9
// takes the two-byte form: 0xC0 | 0x03 and 0x80 | 0x29 give C3 A9.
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

// Returns -1 for a character that is no hexadecimal digit, which decode_hex_escape() turns into an
// invalid escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Compares exactly, case included. The position in names is what the callers hand back as the
// index of the enum spelling or tag case.
std::optional<size_t> find_name(std::span<const std::string_view> names, std::string_view text) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i].size() == text.size() && names[i] == text) return i;
  }
  return std::nullopt;
}

// A linear search by exact name. nullopt means the record has no such member, and the caller then
// applies the record's rule for unknown ones.
std::optional<size_t> find_member(std::span<const MemberSpec> members, std::string_view key) {
  for (size_t i = 0; i < members.size(); ++i) {
    if (members[i].name.size() == key.size() && members[i].name == key) return i;
  }
  return std::nullopt;
}

// The same answer, trying `hint` first: the writer puts members in declaration order, so the
// member after the previous one is almost always the one that comes next.
std::optional<size_t> find_member_from(std::span<const MemberSpec> members, std::string_view key,
                                       size_t hint) {
  // A hint one past the last member is allowed and simply leads to the full search.
  if (hint < members.size() && members[hint].name == key) return hint;
  return find_member(members, key);
}

// Which members of a record were met, without an allocation for the usual record sizes.
class SeenMembers {
 public:
  // Up to 128 members use the two inline words and leave spill_ empty; from 129 on the vector
  // holds one flag per member. test() and set() tell the two cases apart by whether spill_ is
  // empty.
  explicit SeenMembers(size_t count) {
    if (count > kInline) spill_.assign(count, false);
  }
  // Member 70 is bit 6 of word 1. The index is not checked, so it must be below the count given to
  // the constructor.
  bool test(size_t i) const { return spill_.empty() ? (bits_[i / 64] >> (i % 64)) & 1 : spill_[i]; }
  void set(size_t i) {
    if (spill_.empty()) {
      bits_[i / 64] |= uint64_t{1} << (i % 64);
    } else {
      spill_[i] = true;
    }
  }

 private:
  static constexpr size_t kInline = 128;
  std::array<uint64_t, kInline / 64> bits_{};
  std::vector<bool> spill_;
};

// Both readers call this after the last member, so of several missing required members the first
// in declaration order is reported. Members of another kind may be absent, and their callback is
// then not run.
template <class Seen>
Status check_required(const RecordShape& shape, const Seen& seen) {
  for (size_t i = 0; i < shape.members.size(); ++i) {
    if (!seen.test(i) && shape.members[i].kind == MemberKind::kRequired) {
      return missing_field_error(shape.members[i].name);
    }
  }
  return Status();
}

// Serves as the expected part when a buffered array holds more elements than were consumed.
std::string elements_in_sequence(size_t count) {
  return count == 1 ? std::string("1 element in sequence")
                    : std::to_string(count) + " elements in sequence";
}


}  // namespace

// ---- Error texts ----------------------------------------------------------------------

std::string one_of(std::span<const std::string_view> names) {
  // Two names are joined by "or", three or more are listed after "one of". Both callers in this
  // file deal with an empty list first, because it would leave a bare "one of ".
  std::string out;
  if (names.size() == 1) {
    out = "`" + std::string(names[0]) + "`";
  } else if (names.size() == 2) {
    out = "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  } else {
    out = "one of ";
    for (size_t i = 0; i < names.size(); ++i) {
      if (i) out.append(", ");
      out.append("`").append(names[i]).append("`");
    }
  }
  return out;
}

// fix() recognises the code set here and adds the position; an error with another code passes
// through fix() unchanged.
Error unplaced_error(std::string message) {
  return Error{std::string(kUnplacedErrorCode), std::move(message)};
}

Error missing_field_error(std::string_view key) {
  return unplaced_error("missing field `" + std::string(key) + "`");
}

Error duplicate_field_error(std::string_view key) {
  return unplaced_error("duplicate field `" + std::string(key) + "`");
}

// The names are listed in declaration order. An empty list has its own wording, as nothing could
// follow "expected".
Error unknown_field_error(std::string_view key, std::span<const MemberSpec> members) {
  if (members.empty()) {
    return unplaced_error("unknown field `" + std::string(key) + "`, there are no fields");
  }
  std::vector<std::string_view> names;
  names.reserve(members.size());
  for (const MemberSpec& m : members) names.push_back(m.name);
  return unplaced_error("unknown field `" + std::string(key) + "`, expected " + one_of(names));
}

// The text goes in as it was decoded, without the quoting and escapes that quote_text() would add.
Error unknown_variant_error(std::string_view text, std::span<const std::string_view> names) {
  if (names.empty()) {
    return unplaced_error("unknown variant `" + std::string(text) + "`, there are no variants");
  }
  return unplaced_error("unknown variant `" + std::string(text) + "`, expected " + one_of(names));
}

// An invalid type is a value of another kind than asked for; invalid_value_error() is for the
// right kind with a value that does not fit.
Error invalid_type_error(std::string_view found, std::string_view expected) {
  return unplaced_error("invalid type: " + std::string(found) + ", expected " +
                        std::string(expected));
}

Error invalid_value_error(std::string_view found, std::string_view expected) {
  return unplaced_error("invalid value: " + std::string(found) + ", expected " +
                        std::string(expected));
}

// length is either the number of elements found or, where members are walked by position, the
// index of the one that had no element.
Error invalid_length_error(size_t length, std::string_view expected) {
  return unplaced_error("invalid length " + std::to_string(length) + ", expected " +
                        std::string(expected));
}

// One member gives "with 1 element", two give "with 2 elements", each behind the shape's own
// expected text.
std::string sequence_expected(const RecordShape& shape) {
  const size_t n = shape.members.size();
  return std::string(shape.expected) + " with " + std::to_string(n) +
         (n == 1 ? " element" : " elements");
}

// Sequences and maps are named without their contents, so their message stays short whatever they
// hold; scalars show their value.
std::string describe(const BufferedValue& value) {
  switch (value.kind) {
    case BufferedValue::Kind::kUnit:
      return "null";
    case BufferedValue::Kind::kBool:
      return value.boolean ? "boolean `true`" : "boolean `false`";
    case BufferedValue::Kind::kUnsigned:
      return describe_unsigned(value.unsigned_value);
    case BufferedValue::Kind::kSigned:
      return describe_signed(value.signed_value);
    case BufferedValue::Kind::kFloat:
      return describe_float(value.float_value);
    case BufferedValue::Kind::kText:
      return describe_text(value.text);
    case BufferedValue::Kind::kSequence:
      return "sequence";
    case BufferedValue::Kind::kMap:
      break;
  }
  return "map";
}

// ---- The text reader ------------------------------------------------------------------
//
// Positions follow one convention throughout. A fault seen on the byte about to be read
// points at that byte (1-based column of it; the text's length at the end). A fault found
// after consuming bytes points just behind them. A fault found by a value check is
// unplaced until the reader finishes the enclosing value: a scalar is placed right behind
// it; an object or array first has whitespace and its closing bracket consumed (as far as
// they stand there), then the error is placed.

class JsonReader::Impl {
 public:
  // Impl holds nothing but a reference to the reader, which keeps all the state. That is why the
  // public methods can each make a new one, even inside callbacks of an outer read.
  explicit Impl(JsonReader& r) : r_(r) {}

  size_t size() const { return r_.text_.size(); }
  // Returns the byte as 0 to 255, or -1 at the end, so a byte outside ASCII is not mistaken for
  // the end.
  int peek() const {
    return r_.pos_ < size() ? static_cast<unsigned char>(r_.text_[r_.pos_]) : -1;
  }
  // Moves on without a bounds check, so it may be called just where a byte is known to stand,
  // after peek() or skip_ws() returned one.
  void eat() { ++r_.pos_; }
  // At the end it returns -1 and leaves the position alone, which keeps pos_ from passing the size
  // of the text.
  int next_char() {
    const int c = peek();
    if (c >= 0) ++r_.pos_;
    return c;
  }
  // Returns the byte it stops at without consuming it, or -1 at the end.
  int skip_ws() {
    // Compact text has no whitespace between tokens, and every whitespace byte is at most
    // 0x20, so one comparison settles the usual case.
    if (r_.pos_ < size() && static_cast<unsigned char>(r_.text_[r_.pos_]) > 0x20) {
      return static_cast<unsigned char>(r_.text_[r_.pos_]);
    }
    // Other control bytes also get this far, but just the four JSON whitespace bytes are passed
    // over.
    while (r_.pos_ < size()) {
      const char c = r_.text_[r_.pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++r_.pos_;
    }
    return peek();
  }

  Error error_at(size_t index, std::string_view message) const {
    const std::string_view before = r_.text_.substr(0, index);
    const size_t last_newline = before.rfind('\n');
    const size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
    const size_t line = 1 + static_cast<size_t>(std::count(before.begin(),
                                                           before.begin() + line_start, '\n'));
    return Error{std::string(kReadErrorCode), std::string(message) + " at line " +
                                                  std::to_string(line) + " column " +
                                                  std::to_string(index - line_start)};
  }
  // Points at the byte consumed last; peek_err() points at the byte that comes next, or at the
  // text's length when none is left.
  Error err(std::string_view message) const { return error_at(r_.pos_, message); }
  Error peek_err(std::string_view message) const {
    return error_at(std::min(size(), r_.pos_ + 1), message);
  }
  // An error that already has a position is returned as it is, so nested values can each call this
  // and the innermost placement stays.
  Error fix(Error error) const {
    if (!is_unplaced(error)) return error;
    return err(error.message);
  }

  // A member's value is preceded by its colon, which is read only when the value is.
  Status begin_value() {
    // In an array or at the top level no colon is pending and nothing happens. Otherwise the flag
    // is cleared before the colon is looked for, so a failed read does not leave it set.
    if (!r_.colon_pending_) return Status();
    r_.colon_pending_ = false;
    const int c = skip_ws();
    if (c == ':') {
      eat();
      return Status();
    }
    if (c < 0) return peek_err(kEofObject);
    return peek_err(kExpectedColon);
  }

  Status enter() {
    // The bracket that uses up the last level is refused before it is eaten, so the error points
    // at it. After a successful enter() the caller owes one leave(), also when the contents fail.
    if (--r_.remaining_depth_ == 0) return peek_err(kRecursionLimit);
    eat();
    return Status();
  }
  void leave() { ++r_.remaining_depth_; }

  // The caller has eaten the first letter. A wrong byte is consumed before the error is made, so
  // nul! is reported at column 4, where the ! stands. What follows a complete word is left to the
  // next read.
  Status parse_ident(std::string_view rest) {
    for (char expected : rest) {
      const int c = next_char();
      if (c < 0) return err(kEofValue);
      if (c != static_cast<unsigned char>(expected)) return err(kExpectedIdent);
    }
    return Status();
  }

  // ---- Strings

  Status decode_hex_escape(uint16_t& out) {
    // Fewer than four bytes cannot hold the escape, so the position moves to the end of the text
    // and an unfinished string is reported.
    if (size() - r_.pos_ < 4) {
      r_.pos_ = size();
      return err(kEofString);
    }
    uint16_t value = 0;
    bool valid = true;
    // All four bytes are consumed even when one is wrong, so the error stands behind the whole
    // group. The digits 00e9 build up 0, 0, 0xe and 0xe9.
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

  // Starts behind the backslash and appends the decoded character to the scratch text, which
  // parse_str() goes on filling.
  Status parse_escape() {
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
    // A trailing surrogate cannot come first, so it is refused before a pair is looked for.
    if (first >= 0xdc00 && first <= 0xdfff) return err(kLoneSurrogate);
    if (first >= 0xd800 && first <= 0xdbff) {
      // A leading surrogate must be followed at once by a trailing one.
      int d = peek();
      // Each byte is eaten before it is judged, so a wrong one is the byte the error points at.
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
      // The pair D83D DE00 gives (0x3D << 10) | 0x200 = 0xF600, and adding 0x10000 makes U+1F600.
      code_point = (((first - 0xd800u) << 10) | (second - 0xdc00u)) + 0x10000u;
    }
    append_utf8(scratch, code_point);
    return Status();
  }

  // After the opening quote. `out` views the text, or the scratch text when the string
  // held escapes; it stays valid until the next string is read.
  Status parse_str(std::string_view& out) {
    std::string& scratch = r_.scratch_;
    // The strings of a reader share one scratch text, so clearing it here ends the use of an
    // earlier view that pointed into it.
    scratch.clear();
    // start marks the beginning of the plain bytes not yet copied. A string without escapes is one
    // such run and is handed out without a copy.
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
        // The check runs on the whole decoded text after the closing quote has been eaten, so the
        // error stands behind the string.
        if (non_ascii && !is_valid_utf8_text(out)) return err(kInvalidUnicode);
        return Status();
      }
      if (c == '\\') {
        // Copies the plain run before the backslash, lets parse_escape() append the decoded
        // character and starts the next run behind the escape. For a\nb the scratch text gets a,
        // then the newline, and b is added at the closing quote.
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
  Status ignore_str() {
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
          // Just the four digits are checked. Surrogates need not form pairs here, since nothing
          // is decoded.
          VELK_RETURN_IF_ERROR(decode_hex_escape(ignored));
          break;
        }
        default:
          return err(kInvalidEscape);
      }
    }
  }

  // ---- Numbers

  bool mantissa_nonzero(size_t start) const {
    // Stops at the exponent, whose digits do not count. This tells 0e99999999999, which is zero,
    // from 1e99999999999, which is out of range.
    for (size_t i = start; i < r_.pos_; ++i) {
      const char c = r_.text_[i];
      if (c == 'e' || c == 'E') break;
      if (c >= '1' && c <= '9') return true;
    }
    return false;
  }

  Status finish_float(size_t start, Number& out) {
    // The text is converted from its first byte, sign included, rather than from the digits
    // gathered so far, which may have been cut off at 64 bits.
    const double value = decimal_to_double(r_.text_.substr(start, r_.pos_ - start));
    // A value too large for a double is refused, while one too small for it becomes zero without
    // an error.
    if (std::isinf(value)) return err(kNumberOutOfRange);
    out.kind = Number::Kind::kFloat;
    out.f = value;
    return Status();
  }

  Status parse_exponent(size_t start, bool positive, Number& out) {
    eat();  // 'e' or 'E'
    bool positive_exponent = true;
    const int sign = peek();
    if (sign == '+') {
      eat();
    } else if (sign == '-') {
      eat();
      positive_exponent = false;
    }
    // At least one digit is required; a wrong byte is eaten first so that the error points at it.
    const int first = next_char();
    if (first < 0) return err(kEofValue);
    if (!is_digit(first)) return err(kInvalidNumber);
    int32_t exponent = first - '0';
    while (is_digit(peek())) {
      const int digit = peek() - '0';
      eat();
      constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
      // 2147483647 is the largest exponent that passes: at 214748364 a next digit of 8 or 9 would
      // leave 32 bits. Past that, a zero mantissa such as 0e99999999999 still reads as zero, with
      // the number's own sign.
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

  Status parse_decimal(size_t start, bool positive, Number& out) {
    eat();  // '.'
    bool any_digit = false;
    while (is_digit(peek())) {
      eat();
      any_digit = true;
    }
    // A point needs a digit behind it, so 1. is refused. The error points at the byte that stands
    // in the digit's place, or at the end.
    if (!any_digit) {
      if (peek() >= 0) return peek_err(kInvalidNumber);
      return peek_err(kEofValue);
    }
    const int c = peek();
    if (c == 'e' || c == 'E') return parse_exponent(start, positive, out);
    return finish_float(start, out);
  }

  // The byte behind the integer digits decides. A point or an exponent makes the number a float
  // even when it is whole, so 1.0 and 1e2 are floats; those paths go back to start and do not use
  // significand.
  Status parse_number_tail(size_t start, bool positive, uint64_t significand, Number& out) {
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
    // Two's complement negation: 5 becomes the bits of -5, a negative value. 0 stays 0 and
    // 9223372036854775809 turns positive, so both take the float branch, while 9223372036854775808
    // is exactly the smallest int64_t and stays an integer.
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
  Status parse_integer(bool positive, Number& out) {
    // start takes in the minus sign, so a later conversion from the text sees it.
    const size_t start = positive ? r_.pos_ : r_.pos_ - 1;
    const int c = next_char();
    if (c < 0) return err(kEofValue);
    // A leading zero must stand alone: 0, 0.5 and 0e1 pass, 01 is refused at the 1.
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
      // The largest value is 18446744073709551615. At 1844674407370955161 a next digit up to 5
      // still fits; with a 6 the number is read as a float instead of wrapping around.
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

  // Checks the form of the exponent without working out its value, so a skipped 1e999 is accepted
  // although a typed read refuses it.
  Status ignore_exponent() {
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
  Status ignore_integer() {
    // The caller has eaten the minus sign, if any. An end of text here counts as an invalid
    // number, where parse_integer() reports an unfinished value.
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
  Error peek_invalid_type(std::string_view expected) {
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
      // The bracket is left unread, since its kind is all the message needs; the position
      // therefore stays in front of it.
      case '[':
        found = "sequence";
        break;
      case '{':
        found = "map";
        break;
      default:
        // No value can start with this byte, so there is no type to describe and a syntax error is
        // reported.
        return peek_err(kExpectedValue);
    }
    if (!status.ok()) return status.error();
    // A scalar has been consumed by now, so its error stands right behind it.
    return fix(invalid_type_error(found, expected));
  }

  // ---- Arrays and objects

  Status has_next_element(bool& first, bool& has) {
    // The closing bracket is seen but not eaten, as end_seq() does that. Asking again at the
    // bracket gives the same answer, which read_record_sequence() relies on when several members
    // are missing at the end.
    const int c = skip_ws();
    if (c < 0) return peek_err(kEofList);
    if (c == ']') {
      has = false;
      return Status();
    }
    // The first element has no comma before it. What stands here is not judged, so in [,1] the
    // stray comma is left for the element's own reader to refuse.
    if (first) {
      first = false;
      has = true;
      return Status();
    }
    if (c != ',') return peek_err(kExpectedListCommaOrEnd);
    eat();
    const int d = skip_ws();
    // The comma has been eaten, so in [1,] the error points at the bracket.
    if (d == ']') return peek_err(kTrailingComma);
    if (d < 0) return peek_err(kEofValue);
    has = true;
    return Status();
  }

  // Elements can still be unread when a tuple or record has taken all it wants: for [1,2,3] read
  // as two elements, the comma is eaten and the 3 is reported as trailing characters.
  Status end_seq() {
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

  // Succeeds just at the closing brace, which next_key() leaves unread when it finds no further
  // member.
  Status end_map() {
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
  Status finish_seq(const Status& inner) {
    if (inner.ok()) return end_seq();
    // The failure may have come before a member's colon was read, and a flag left set would make a
    // later read look for that colon.
    r_.colon_pending_ = false;
    (void)end_seq();
    // A wrong element count found in [1] is placed at column 3, because end_seq() has eaten the
    // bracket. Where other text stands before the bracket, the position moves over whitespace and
    // one comma at most.
    return fix(inner.error());
  }

  Status finish_map(const Status& inner) {
    if (inner.ok()) return end_map();
    r_.colon_pending_ = false;
    (void)end_map();
    // For {"a":1} with a required member missing, the brace is eaten and the error stands at
    // column 7. For the repeated key in {"a":1,"a":2} a colon comes next, so the error stays at
    // column 10, behind the key.
    return fix(inner.error());
  }

  Status next_key(bool& first, bool& has, std::string_view& key) {
    // Finds the next key and stops behind its closing quote. The key may view the scratch text, so
    // it has to be used or copied before another string is read.
    int c = skip_ws();
    if (c == '}') {
      has = false;
      return Status();
    }
    // A comma separates members just after the first one; in {,"a":1} it is refused as a key that
    // is not a string.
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
      // The colon is left to begin_value(), so a callback may ignore the member and settle_value()
      // can tell by the flag that the value is unread.
      r_.colon_pending_ = true;
      return Status();
    }
    if (c == '}') return peek_err(kTrailingComma);
    if (c < 0) return peek_err(kEofValue);
    return peek_err(kKeyMustBeString);
  }

  // After an entry callback: a value it left unread is read over.
  Status settle_value() {
    // Goes by the colon alone: once a read has taken it, the callback is expected to have consumed
    // the value as well.
    if (!r_.colon_pending_) return Status();
    return r_.skip_value();
  }

  // ---- Unknown values, without recursion

  Status ignore_value() {
    // enclosing is the innermost bracket whose contents are being read and frames holds the ones
    // around it, so nesting costs a byte per level and no call stack. The depth limit of enter()
    // does not apply here.
    std::string frames;  // the open brackets, innermost last
    int enclosing = 0;
    // Each round reads one scalar or opening bracket, then closes what ends there and reads the
    // comma and key before the next value. In [1,{"a":2}] the [ moves into frames when the { opens
    // and returns to frame when the } closes.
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
      // Straight after an opening bracket a closing one may follow but a comma may not; after a
      // finished value a comma is accepted.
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

      // Goes round once for each bracket that closes, so ]]} needs no value in between. A comma,
      // or the first entry behind an opening bracket, ends it.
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
        // The bracket just closed was the outermost one, so the whole value has been read.
        if (frames.empty()) return Status();
        frame = static_cast<unsigned char>(frames.back());
        frames.pop_back();
        accept_comma = true;
      }

      // Inside an object a key and a colon come before the next value. They are read here, so the
      // start of the outer loop deals with values alone.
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
      // Another value inside this bracket comes next, so the bracket becomes the innermost open
      // one again.
      enclosing = frame;
    }
  }

  // ---- Whole values

  Status buffer_any(BufferedValue& out) {
    // Builds the tree by recursion, one level for each open bracket, with the depth bounded by
    // enter(). On failure out holds the part read so far.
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
        // The contents are read in a lambda so that an early return on failure still passes
        // through leave() and finish_seq(), which restore the depth and place the error.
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
            // The key is copied at once, because reading the value may overwrite the scratch text
            // it can point into. A repeated key is kept as a second entry, which
            // BufferedReader::read_record() refuses if it names a member.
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
      // parse_integer() expects the minus sign to be eaten and reaches back one byte for it.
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

  // ---- Typed scalars

  template <class Visit>
  Status read_number(std::string_view expected, Visit&& visit) {
    // The number is parsed in full before visit judges it, so broken syntax is reported ahead of a
    // wrong type or range. An unplaced error from visit is placed right behind the number.
    VELK_RETURN_IF_ERROR(begin_value());
    const int c = skip_ws();
    if (c < 0) return peek_err(kEofValue);
    Number n;
    if (c == '-') {
      eat();
      VELK_RETURN_IF_ERROR(parse_integer(false, n));
    } else if (is_digit(c)) {
      VELK_RETURN_IF_ERROR(parse_integer(true, n));
    } else {
      return peek_invalid_type(expected);
    }
    Status status = visit(n);
    if (!status.ok()) return fix(status.error());
    return status;
  }

  template <class T>
  Status read_unsigned(T& out, std::string_view expected) {
    return read_number(expected, [&](const Number& n) -> Status {
      // The value goes through 64 bits and is narrowed after visit_unsigned() has checked it
      // against the largest T, so the cast loses nothing.
      uint64_t value = 0;
      VELK_RETURN_IF_ERROR(visit_unsigned(n, std::numeric_limits<T>::max(), expected, value));
      out = static_cast<T>(value);
      return Status();
    });
  }

  // A string value handed to `convert`, whose unplaced error is placed behind the string.
  template <class Convert>
  Status read_text(std::string_view expected, Convert&& convert) {
    VELK_RETURN_IF_ERROR(begin_value());
    const int c = skip_ws();
    if (c < 0) return peek_err(kEofValue);
    if (c != '"') return peek_invalid_type(expected);
    eat();
    std::string_view text;
    VELK_RETURN_IF_ERROR(parse_str(text));
    // convert has to copy what it keeps, as text is a view that the next string read may
    // overwrite.
    Status status = convert(text);
    if (!status.ok()) return fix(status.error());
    return status;
  }

  Status read_record_object(const RecordShape& shape, MemberReader each) {
    // One flag per member catches repeated keys during the loop and missing required members after
    // it.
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
        // A repeated key is refused before its value is read, so the first value is not
        // overwritten.
        if (seen.test(*index)) return duplicate_field_error(key);
        seen.set(*index);
        // Points at the member declared next. Members that come in declaration order are then each
        // found with one comparison, even if some are left out at the end.
        hint = *index + 1;
        VELK_RETURN_IF_ERROR(each(*index, r_));
        VELK_RETURN_IF_ERROR(settle_value());
      } else if (shape.unknown == UnknownMembers::kReject) {
        return unknown_field_error(key, shape.members);
      } else {
        // skip_value() takes the pending colon itself, then passes over the value whatever its
        // type.
        VELK_RETURN_IF_ERROR(r_.skip_value());
      }
    }
    return check_required(shape, seen);
  }

  Status read_record_sequence(const RecordShape& shape, MemberReader each) {
    bool first = true;
    for (size_t i = 0; i < shape.members.size(); ++i) {
      bool has = false;
      VELK_RETURN_IF_ERROR(has_next_element(first, has));
      if (!has) {
        // Elements are matched to members by position. When the array ends early, a member that is
        // left over must be kDefaulted; any other kind makes the array too short, and the error
        // gives that member's index.
        if (shape.members[i].kind == MemberKind::kDefaulted) continue;
        return invalid_length_error(i, sequence_expected(shape));
      }
      VELK_RETURN_IF_ERROR(each(i, r_));
    }
    return Status();
  }

  Status read_tagged_object(std::string_view tag, std::span<const std::string_view> cases,
                            size_t& case_index, BufferedValue& content) {
    // The tag may come after other members, so these are buffered until the case is known and can
    // then be read from content.
    content.kind = BufferedValue::Kind::kMap;
    bool have_tag = false;
    bool first = true;
    for (;;) {
      bool has = false;
      std::string_view key;
      VELK_RETURN_IF_ERROR(next_key(first, has, key));
      if (!has) break;
      // The tag itself is not put into content. A second tag is refused, while other repeated keys
      // are kept as they come.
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

  Status read_tagged_array(std::string_view tag, std::span<const std::string_view> cases,
                           size_t& case_index, BufferedValue& content) {
    bool first = true;
    bool has = false;
    VELK_RETURN_IF_ERROR(has_next_element(first, has));
    // The tag is the first element, so an empty array counts as lacking it. The elements behind it
    // go into content, whose indexes therefore start after the tag.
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

 private:
  JsonReader& r_;
};

// Strings without escapes are handed out as views into this text, so it has to outlive the reader
// and those views.
JsonReader::JsonReader(std::string_view text) : text_(text) {}

Status JsonReader::peek_value_start(ValueStart& start) {
  // Takes the pending colon and whitespace but not the value. settle_value() then sees no pending
  // colon, so a callback that calls this has to read or skip the value itself.
  Impl impl(*this);
  VELK_RETURN_IF_ERROR(impl.begin_value());
  const int c = impl.skip_ws();
  // The end of the text is a result here and not an error; a read that follows reports it.
  start = c == '{' ? ValueStart::kObject
          : c == '[' ? ValueStart::kArray
          : c < 0    ? ValueStart::kEnd
                     : ValueStart::kOther;
  return Status();
}

Status JsonReader::read_string(std::string& out) {
  return Impl(*this).read_text("a string", [&](std::string_view text) {
    out.assign(text);
    return Status();
  });
}

Status JsonReader::read_bool(bool& out) {
  Impl impl(*this);
  VELK_RETURN_IF_ERROR(impl.begin_value());
  const int c = impl.skip_ws();
  if (c < 0) return impl.peek_err(kEofValue);
  if (c == 't') {
    impl.eat();
    VELK_RETURN_IF_ERROR(impl.parse_ident("rue"));
    out = true;
    return Status();
  }
  if (c == 'f') {
    impl.eat();
    VELK_RETURN_IF_ERROR(impl.parse_ident("alse"));
    out = false;
    return Status();
  }
  // A number or string is read whole so that it can be named: a 1 here is reported as an integer
  // where a boolean was expected.
  return impl.peek_invalid_type("a boolean");
}

// The label appears in error texts; the range that is checked comes from the type of out.
Status JsonReader::read_u8(uint8_t& out) { return Impl(*this).read_unsigned(out, "u8"); }
Status JsonReader::read_u16(uint16_t& out) { return Impl(*this).read_unsigned(out, "u16"); }
Status JsonReader::read_u32(uint32_t& out) { return Impl(*this).read_unsigned(out, "u32"); }
Status JsonReader::read_u64(uint64_t& out) { return Impl(*this).read_unsigned(out, "u64"); }

Status JsonReader::read_i64(int64_t& out) {
  return Impl(*this).read_number("i64", [&](const Number& n) { return visit_i64(n, out); });
}

Status JsonReader::read_f32(float& out) {
  // This visitor does not refuse a number: one too large for a float gives an infinity. One beyond
  // the range of double has already been refused while parsing.
  return Impl(*this).read_number("f32", [&](const Number& n) {
    out = number_to_f32(n);
    return Status();
  });
}

Status JsonReader::read_uuid(Uuid& out) {
  return Impl(*this).read_text("a formatted UUID string", [&](std::string_view text) -> Status {
    // out is written once the text has parsed in full. On failure uuid_parse_fault() is given the
    // same text to supply the reason.
    std::optional<Uuid> parsed = parse_uuid(text);
    if (!parsed) return unplaced_error("UUID parsing failed: " + uuid_parse_fault(text));
    out = *parsed;
    return Status();
  });
}

Status JsonReader::read_ip_address(IpAddress& out) {
  return Impl(*this).read_text("IP address", [&](std::string_view text) -> Status {
    // Sees the text with its escapes decoded. A refusal is reported without quoting the text.
    std::optional<IpAddress> parsed = parse_ip_literal(text);
    if (!parsed) return unplaced_error("invalid IP address syntax");
    out = *parsed;
    return Status();
  });
}

Status JsonReader::read_enum(std::span<const std::string_view> names, size_t& index) {
  // Accepts a spelling as a string or as the single key of an object. Other values are reported as
  // a missing value, not as an invalid type.
  Impl impl(*this);
  VELK_RETURN_IF_ERROR(impl.begin_value());
  const int c = impl.skip_ws();
  if (c == '"') {
    impl.eat();
    std::string_view text;
    VELK_RETURN_IF_ERROR(impl.parse_str(text));
    const std::optional<size_t> found = find_name(names, text);
    if (!found) return impl.fix(unknown_variant_error(text, names));
    index = *found;
    return Status();
  }
  if (c < 0) return impl.peek_err(kEofValue);
  if (c != '{') return impl.peek_err(kExpectedValue);

  // The object form {"spelling":null}.
  VELK_RETURN_IF_ERROR(impl.enter());
  // leave() has to run whether or not the contents read well, hence the lambda; the closing brace
  // is read after it.
  Status inner = [&]() -> Status {
    const int k = impl.skip_ws();
    if (k < 0) return impl.peek_err(kEofObject);
    if (k == '}') return impl.peek_err(kExpectedValue);
    if (k != '"') return impl.peek_err(kKeyMustBeString);
    impl.eat();
    std::string_view text;
    VELK_RETURN_IF_ERROR(impl.parse_str(text));
    const std::optional<size_t> found = find_name(names, text);
    if (!found) return impl.fix(unknown_variant_error(text, names));
    // Written before the null is checked, so index may have changed even when the read fails
    // afterwards.
    index = *found;
    const int colon = impl.skip_ws();
    if (colon < 0) return impl.peek_err(kEofObject);
    if (colon != ':') return impl.peek_err(kExpectedColon);
    impl.eat();
    const int v = impl.skip_ws();
    if (v < 0) return impl.peek_err(kEofValue);
    if (v != 'n') return impl.peek_invalid_type("unit");
    impl.eat();
    return impl.parse_ident("ull");
  }();
  impl.leave();
  VELK_RETURN_IF_ERROR(inner);
  const int close = impl.skip_ws();
  if (close == '}') {
    impl.eat();
    return Status();
  }
  if (close < 0) return impl.err(kEofObject);
  return impl.err(kExpectedValue);
}

Status JsonReader::read_variant_identifier(std::span<const std::string_view> names,
                                           size_t& index) {
  // Takes a string alone, without the object form of read_enum(). It reads a pending colon itself,
  // so read_tagged_object() can call it directly behind the key.
  Impl impl(*this);
  VELK_RETURN_IF_ERROR(impl.begin_value());
  const int c = impl.skip_ws();
  if (c < 0) return impl.peek_err(kEofValue);
  if (c != '"') return impl.peek_invalid_type("variant identifier");
  impl.eat();
  std::string_view text;
  VELK_RETURN_IF_ERROR(impl.parse_str(text));
  const std::optional<size_t> found = find_name(names, text);
  if (!found) return impl.fix(unknown_variant_error(text, names));
  index = *found;
  return Status();
}

Status JsonReader::read_null(bool& is_null) {
  Impl impl(*this);
  VELK_RETURN_IF_ERROR(impl.begin_value());
  // A false result means the value still stands unread with its colon already taken, so the caller
  // has to read it next. The end of the text also gives false and is left for that read to report.
  is_null = false;
  if (impl.skip_ws() != 'n') return Status();
  impl.eat();
  VELK_RETURN_IF_ERROR(impl.parse_ident("ull"));
  is_null = true;
  return Status();
}

Status JsonReader::read_sequence(std::string_view expected, ElementReader each) {
  Impl impl(*this);
  VELK_RETURN_IF_ERROR(impl.begin_value());
  const int c = impl.skip_ws();
  if (c < 0) return impl.peek_err(kEofValue);
  if (c != '[') return impl.peek_invalid_type(expected);
  VELK_RETURN_IF_ERROR(impl.enter());
  // The callback has to consume exactly one element: one left unread would stand where
  // has_next_element() looks for a comma.
  Status inner = [&]() -> Status {
    bool first = true;
    for (;;) {
      bool has = false;
      VELK_RETURN_IF_ERROR(impl.has_next_element(first, has));
      if (!has) return Status();
      VELK_RETURN_IF_ERROR(each(*this));
    }
  }();
  impl.leave();
  return impl.finish_seq(inner);
}

Status JsonReader::read_tuple(size_t size, std::string_view expected, MemberReader each) {
  Impl impl(*this);
  VELK_RETURN_IF_ERROR(impl.begin_value());
  const int c = impl.skip_ws();
  if (c < 0) return impl.peek_err(kEofValue);
  if (c != '[') return impl.peek_invalid_type(expected);
  VELK_RETURN_IF_ERROR(impl.enter());
  Status inner = [&]() -> Status {
    bool first = true;
    for (size_t i = 0; i < size; ++i) {
      bool has = false;
      VELK_RETURN_IF_ERROR(impl.has_next_element(first, has));
      // Too few elements are noticed here. Too many are noticed by end_seq(), through
      // finish_seq(), and reported as trailing characters.
      if (!has) return invalid_length_error(i, expected);
      VELK_RETURN_IF_ERROR(each(i, *this));
    }
    return Status();
  }();
  impl.leave();
  return impl.finish_seq(inner);
}

Status JsonReader::read_object(std::string_view expected, EntryReader each) {
  Impl impl(*this);
  VELK_RETURN_IF_ERROR(impl.begin_value());
  const int c = impl.skip_ws();
  if (c < 0) return impl.peek_err(kEofValue);
  if (c != '{') return impl.peek_invalid_type(expected);
  VELK_RETURN_IF_ERROR(impl.enter());
  Status inner = [&]() -> Status {
    bool first = true;
    for (;;) {
      bool has = false;
      std::string_view key;
      VELK_RETURN_IF_ERROR(impl.next_key(first, has, key));
      if (!has) return Status();
      // key may point into the scratch text, so a callback that needs it after reading a string
      // has to copy it first. Repeated keys are passed on as they come.
      VELK_RETURN_IF_ERROR(each(key, *this));
      VELK_RETURN_IF_ERROR(impl.settle_value());
    }
  }();
  impl.leave();
  return impl.finish_map(inner);
}

Status JsonReader::read_record(const RecordShape& shape, MemberReader each) {
  // Accepts a record as an object, matched by key, or as an array, matched by position. The shape
  // supplies the members for both, and the callback reads one member by its index.
  Impl impl(*this);
  VELK_RETURN_IF_ERROR(impl.begin_value());
  const int c = impl.skip_ws();
  if (c < 0) return impl.peek_err(kEofValue);
  if (c == '{') {
    VELK_RETURN_IF_ERROR(impl.enter());
    Status inner = impl.read_record_object(shape, each);
    impl.leave();
    return impl.finish_map(inner);
  }
  if (c == '[') {
    VELK_RETURN_IF_ERROR(impl.enter());
    Status inner = impl.read_record_sequence(shape, each);
    impl.leave();
    return impl.finish_seq(inner);
  }
  return impl.peek_invalid_type(shape.expected);
}

Status JsonReader::skip_value() {
  Impl impl(*this);
  // Checks syntax alone, so a string with invalid UTF-8 or a number too large for a double passes
  // here.
  VELK_RETURN_IF_ERROR(impl.begin_value());
  return impl.ignore_value();
}

Status JsonReader::read_buffered(BufferedValue& out) {
  Impl impl(*this);
  VELK_RETURN_IF_ERROR(impl.begin_value());
  // buffer_any() appends to the vectors and sets just the fields of the kind it finds, so what an
  // earlier value left in out has to go first.
  out = BufferedValue{};
  return impl.buffer_any(out);
}

// Lets code that checks a value after reading it, such as one read through BufferedReader, give an
// unplaced error the reader's current position.
Error JsonReader::place(Error error) { return Impl(*this).fix(std::move(error)); }

Status JsonReader::read_internally_tagged(std::string_view tag,
                                          std::span<const std::string_view> cases,
                                          std::string_view expected, size_t& case_index,
                                          BufferedValue& content) {
  Impl impl(*this);
  VELK_RETURN_IF_ERROR(impl.begin_value());
  content = BufferedValue{};
  const int c = impl.skip_ws();
  if (c < 0) return impl.peek_err(kEofValue);
  if (c == '{') {
    VELK_RETURN_IF_ERROR(impl.enter());
    Status inner = impl.read_tagged_object(tag, cases, case_index, content);
    impl.leave();
    return impl.finish_map(inner);
  }
  if (c == '[') {
    VELK_RETURN_IF_ERROR(impl.enter());
    Status inner = impl.read_tagged_array(tag, cases, case_index, content);
    impl.leave();
    return impl.finish_seq(inner);
  }
  // Any other value is read whole, then refused.
  BufferedValue scalar;
  // Reading the value first lets broken syntax be reported ahead of the wrong type, and puts the
  // type error behind the value. content stays empty.
  VELK_RETURN_IF_ERROR(impl.buffer_any(scalar));
  return impl.fix(invalid_type_error(describe(scalar), expected));
}

Status JsonReader::finish() {
  Impl impl(*this);
  // Whitespace may follow the value last read; anything else is refused at its first byte.
  if (impl.skip_ws() >= 0) return impl.peek_err(kTrailingCharacters);
  return Status();
}

// ---- The buffered reader --------------------------------------------------------------

namespace {

// Turns a buffered number back into the form the text reader judges, so both readers share the
// same ranges and wording. nullopt means the value is no number.
std::optional<Number> buffered_number(const BufferedValue& v) {
  Number n;
  switch (v.kind) {
    case BufferedValue::Kind::kUnsigned:
      n.kind = Number::Kind::kUnsigned;
      n.u = v.unsigned_value;
      return n;
    case BufferedValue::Kind::kSigned:
      n.kind = Number::Kind::kSigned;
      n.i = v.signed_value;
      return n;
    case BufferedValue::Kind::kFloat:
      n.kind = Number::Kind::kFloat;
      n.f = v.float_value;
      return n;
    default:
      return std::nullopt;
  }
}

}  // namespace

template <class T>
Status BufferedReader::read_unsigned(T& out, std::string_view expected) {
  // The error has no position, as the buffered tree keeps none; a caller can add one with
  // JsonReader::place().
  const std::optional<Number> n = buffered_number(*value_);
  if (!n) return invalid_type_error(describe(*value_), expected);
  uint64_t value = 0;
  VELK_RETURN_IF_ERROR(visit_unsigned(*n, std::numeric_limits<T>::max(), expected, value));
  out = static_cast<T>(value);
  return Status();
}

Status BufferedReader::peek_value_start(ValueStart& start) {
  // Null, booleans, numbers and text all count as kOther. kEnd does not occur, because a buffered
  // value is already complete.
  start = value_->kind == BufferedValue::Kind::kMap        ? ValueStart::kObject
          : value_->kind == BufferedValue::Kind::kSequence ? ValueStart::kArray
                                                            : ValueStart::kOther;
  return Status();
}

Status BufferedReader::read_string(std::string& out) {
  if (value_->kind != BufferedValue::Kind::kText) {
    return invalid_type_error(describe(*value_), "a string");
  }
  // The tree is left unchanged, so the same value can be read more than once.
  out = value_->text;
  return Status();
}

Status BufferedReader::read_bool(bool& out) {
  if (value_->kind != BufferedValue::Kind::kBool) {
    return invalid_type_error(describe(*value_), "a boolean");
  }
  out = value_->boolean;
  return Status();
}

Status BufferedReader::read_u8(uint8_t& out) { return read_unsigned(out, "u8"); }
Status BufferedReader::read_u16(uint16_t& out) { return read_unsigned(out, "u16"); }
Status BufferedReader::read_u32(uint32_t& out) { return read_unsigned(out, "u32"); }
Status BufferedReader::read_u64(uint64_t& out) { return read_unsigned(out, "u64"); }

Status BufferedReader::read_i64(int64_t& out) {
  // A -0 from the text was buffered as a float, so it is refused here just as in a direct read.
  const std::optional<Number> n = buffered_number(*value_);
  if (!n) return invalid_type_error(describe(*value_), "i64");
  return visit_i64(*n, out);
}

Status BufferedReader::read_f32(float& out) {
  const std::optional<Number> n = buffered_number(*value_);
  if (!n) return invalid_type_error(describe(*value_), "f32");
  out = number_to_f32(*n);
  return Status();
}

Status BufferedReader::read_uuid(Uuid& out) {
  if (value_->kind != BufferedValue::Kind::kText) {
    return invalid_type_error(describe(*value_), "a formatted UUID string");
  }
  // Text buffered by JsonReader has its escapes decoded already, so the parser sees the same
  // characters as in a direct read.
  std::optional<Uuid> parsed = parse_uuid(value_->text);
  if (!parsed) return unplaced_error("UUID parsing failed: " + uuid_parse_fault(value_->text));
  out = *parsed;
  return Status();
}

Status BufferedReader::read_ip_address(IpAddress& out) {
  if (value_->kind != BufferedValue::Kind::kText) {
    return invalid_type_error(describe(*value_), "IP address");
  }
  std::optional<IpAddress> parsed = parse_ip_literal(value_->text);
  if (!parsed) return unplaced_error("invalid IP address syntax");
  out = *parsed;
  return Status();
}

Status BufferedReader::read_enum(std::span<const std::string_view> names, size_t& index) {
  // Accepts a spelling as text or as the one key of a map whose value is null or an empty map, so
  // {"a":null} and {"a":{}} both give a. The text reader takes just the null.
  const BufferedValue& v = *value_;
  if (v.kind == BufferedValue::Kind::kText) {
    const std::optional<size_t> found = find_name(names, v.text);
    if (!found) return unknown_variant_error(v.text, names);
    index = *found;
    return Status();
  }
  if (v.kind != BufferedValue::Kind::kMap) {
    return invalid_type_error(describe(v), "string or map");
  }
  // Having no key or several is a wrong value rather than a wrong type, since a map as such is
  // accepted.
  if (v.map.size() != 1) return invalid_value_error("map", "map with a single key");
  const std::string& name = v.map.front().name;
  const BufferedValue& inner = v.map.front().value;
  const std::optional<size_t> found = find_name(names, name);
  if (!found) return unknown_variant_error(name, names);
  const bool unit = inner.kind == BufferedValue::Kind::kUnit ||
                    (inner.kind == BufferedValue::Kind::kMap && inner.map.empty());
  if (!unit) return invalid_type_error(describe(inner), "unit");
  // Set after the payload has passed, so a refused value leaves index as it was.
  index = *found;
  return Status();
}

Status BufferedReader::read_variant_identifier(std::span<const std::string_view> names,
                                               size_t& index) {
  // A map is refused even when it has a single key, unlike in read_enum().
  if (value_->kind != BufferedValue::Kind::kText) {
    return invalid_type_error(describe(*value_), "variant identifier");
  }
  const std::optional<size_t> found = find_name(names, value_->text);
  if (!found) return unknown_variant_error(value_->text, names);
  index = *found;
  return Status();
}

Status BufferedReader::read_null(bool& is_null) {
  // Nothing is consumed, so a value that is not null can be read from this same reader next.
  is_null = value_->kind == BufferedValue::Kind::kUnit;
  return Status();
}

Status BufferedReader::read_sequence(std::string_view expected, ElementReader each) {
  if (value_->kind != BufferedValue::Kind::kSequence) {
    return invalid_type_error(describe(*value_), expected);
  }
  for (const BufferedValue& element : value_->sequence) {
    // Each element gets a reader of its own, so a callback that leaves its element unread does not
    // disturb the ones after it.
    BufferedReader reader(element);
    VELK_RETURN_IF_ERROR(each(reader));
  }
  return Status();
}

Status BufferedReader::read_tuple(size_t size, std::string_view expected, MemberReader each) {
  if (value_->kind != BufferedValue::Kind::kSequence) {
    return invalid_type_error(describe(*value_), expected);
  }
  const auto& elements = value_->sequence;
  for (size_t i = 0; i < size; ++i) {
    if (i >= elements.size()) return invalid_length_error(i, expected);
    BufferedReader reader(elements[i]);
    VELK_RETURN_IF_ERROR(each(i, reader));
  }
  // Three elements for a size of two give an invalid length of 3 with 2 elements expected. The
  // check comes after the loop, so the callback has run for the first two by then.
  if (elements.size() > size) {
    return invalid_length_error(elements.size(), elements_in_sequence(size));
  }
  return Status();
}

Status BufferedReader::read_object(std::string_view expected, EntryReader each) {
  if (value_->kind != BufferedValue::Kind::kMap) {
    return invalid_type_error(describe(*value_), expected);
  }
  // Entries come in the order in which they were stored, repeated keys included. The key belongs
  // to the tree, so reading the value does not overwrite it.
  for (const BufferedMember& member : value_->map) {
    BufferedReader reader(member.value);
    VELK_RETURN_IF_ERROR(each(member.name, reader));
  }
  return Status();
}

Status BufferedReader::read_record(const RecordShape& shape, MemberReader each) {
  const BufferedValue& v = *value_;
  if (v.kind == BufferedValue::Kind::kMap) {
    SeenMembers seen(shape.members.size());
    for (const BufferedMember& member : v.map) {
      const std::optional<size_t> index = find_member(shape.members, member.name);
      if (!index) {
        if (shape.unknown == UnknownMembers::kReject) {
          return unknown_field_error(member.name, shape.members);
        }
        // An unknown member needs no skipping, as its value is already held in the tree.
        continue;
      }
      // Buffering keeps repeated keys, so this is where they are noticed, before the callback runs
      // a second time for the same member.
      if (seen.test(*index)) return duplicate_field_error(member.name);
      seen.set(*index);
      BufferedReader reader(member.value);
      VELK_RETURN_IF_ERROR(each(*index, reader));
    }
    return check_required(shape, seen);
  }
  if (v.kind == BufferedValue::Kind::kSequence) {
    const auto& elements = v.sequence;
    // Counts the elements used, which can be fewer than i once defaulted members find the array at
    // its end. The surplus check below compares with it.
    size_t consumed = 0;
    for (size_t i = 0; i < shape.members.size(); ++i) {
      if (consumed >= elements.size()) {
        if (shape.members[i].kind == MemberKind::kDefaulted) continue;
        return invalid_length_error(i, sequence_expected(shape));
      }
      BufferedReader reader(elements[consumed++]);
      VELK_RETURN_IF_ERROR(each(i, reader));
    }
    if (elements.size() > consumed) {
      return invalid_length_error(elements.size(), elements_in_sequence(consumed));
    }
    return Status();
  }
  return invalid_type_error(describe(v), shape.expected);
}

// A buffered value has no read position to move, so there is nothing to do.
Status BufferedReader::skip_value() { return Status(); }

Status BufferedReader::read_buffered(BufferedValue& out) {
  // Copies the whole subtree, so out does not depend on the tree this reader views.
  out = *value_;
  return Status();
}

}  // namespace velk::records
