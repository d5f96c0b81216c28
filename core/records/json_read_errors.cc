/*
 * Builds the messages for values that do not fit what a record expects. The describe functions
 * turn a found value into words, and the error functions put those words, a key or a count into a
 * fixed sentence. Errors made here carry kUnplacedErrorCode and no position, which has to be added
 * later by the reader that knows it. Described text is quoted and escaped, while keys and variant
 * names stand between backquotes just as they were read.
 */
#include "core/records/json_read_errors.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <vector>

#include "core/records/json_number.h"

namespace velk::records {
namespace json_detail {
namespace {

// Judged by Unicode general category, with unassigned code points counted as not printable. ASCII
// does not come here, as quote_text() settles it first.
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

void append_unicode_escape(std::string& out, uint32_t c) {
  char hex[16];
  auto [end, ec] = std::to_chars(hex, hex + sizeof hex, c, 16);
  out.append("\\u{");
  out.append(hex, end);
  out.push_back('}');
}

// A text between double quotes with the escapes error texts use: \0 \t \r \n \\ \" by

}  // namespace

std::string quote_text(std::string_view text) {
  std::string out = "\"";
  int32_t i = 0;
  // Capped because U8_NEXT() is given 32-bit signed indexes; text beyond the cap is left out of
  // the message.
  const auto length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {  // not UTF-8; texts are checked before they get here
      append_unicode_escape(out, 0xfffd);
      continue;
    }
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
      // A combining mark is escaped as well, or it would merge on display with the character
      // before it.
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

std::string elements_in_sequence(size_t count) {
  return count == 1 ? std::string("1 element in sequence")
                    : std::to_string(count) + " elements in sequence";
}

}  // namespace json_detail

using namespace json_detail;

// ---- Error texts ----------------------------------------------------------------------

std::string one_of(std::span<const std::string_view> names) {
  // One name stands alone, two are joined by "or", and three or more follow "one of". The callers
  // here keep an empty list away, as it would leave a bare "one of ".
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

// The code marks the error as still waiting for a position; is_unplaced() tests for it.
Error unplaced_error(std::string message) {
  return Error{std::string(kUnplacedErrorCode), std::move(message)};
}

Error missing_field_error(std::string_view key) {
  return unplaced_error("missing field `" + std::string(key) + "`");
}

Error duplicate_field_error(std::string_view key) {
  return unplaced_error("duplicate field `" + std::string(key) + "`");
}

Error unknown_field_error(std::string_view key, std::span<const MemberSpec> members) {
  // Without members there is nothing to list behind "expected", so the text says that instead.
  if (members.empty()) {
    return unplaced_error("unknown field `" + std::string(key) + "`, there are no fields");
  }
  std::vector<std::string_view> names;
  names.reserve(members.size());
  for (const MemberSpec& m : members) names.push_back(m.name);
  return unplaced_error("unknown field `" + std::string(key) + "`, expected " + one_of(names));
}

Error unknown_variant_error(std::string_view text, std::span<const std::string_view> names) {
  if (names.empty()) {
    return unplaced_error("unknown variant `" + std::string(text) + "`, there are no variants");
  }
  return unplaced_error("unknown variant `" + std::string(text) + "`, expected " + one_of(names));
}

Error invalid_type_error(std::string_view found, std::string_view expected) {
  return unplaced_error("invalid type: " + std::string(found) + ", expected " +
                        std::string(expected));
}

Error invalid_value_error(std::string_view found, std::string_view expected) {
  return unplaced_error("invalid value: " + std::string(found) + ", expected " +
                        std::string(expected));
}

// The number is formatted as it is given, so zero is a normal length for an empty array.
Error invalid_length_error(size_t length, std::string_view expected) {
  return unplaced_error("invalid length " + std::to_string(length) + ", expected " +
                        std::string(expected));
}

// Two members and an expected text of "a point" give "a point with 2 elements".
std::string sequence_expected(const RecordShape& shape) {
  const size_t n = shape.members.size();
  return std::string(shape.expected) + " with " + std::to_string(n) +
         (n == 1 ? " element" : " elements");
}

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
      // Maps leave the switch, so the function ends in a return for this kind too.
      break;
  }
  return "map";
}

}  // namespace velk::records
