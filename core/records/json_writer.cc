#include "core/records/json_writer.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstring>

#include "core/base/shortest_number.h"
#include "core/records/text_scan.h"

namespace velk::records {

namespace {

// For each byte: 0 when it is copied, otherwise the letter of its short escape, or 'u'
// for the \u00XX form.
constexpr std::array<char, 256> make_escape_table() {
  std::array<char, 256> table{};
  for (int b = 0; b < 0x20; ++b) table[b] = 'u';
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}

constexpr std::array<char, 256> kEscape = make_escape_table();

}  // namespace

ObjectWriter JsonWriter::open_object() {
  out_.push_back('{');
  return ObjectWriter(*this);
}

void JsonWriter::write_string(std::string_view text) {
  out_.push_back('"');
  size_t run_start = 0;
  bool non_ascii = false;  // not needed: bytes above 0x7F are copied as they are
  // The bytes that need an escape are exactly the ones that end a plain run inside a JSON
  // string, so the reader's word-at-a-time scan finds them here too.
  for (size_t i = find_string_stop(text, 0, non_ascii); i < text.size();
       i = find_string_stop(text, i + 1, non_ascii)) {
    const char escape = kEscape[static_cast<unsigned char>(text[i])];
    out_.append(text.data() + run_start, i - run_start);
    out_.push_back('\\');
    if (escape == 'u') {
      static constexpr char kHex[] = "0123456789abcdef";
      const auto byte = static_cast<unsigned char>(text[i]);
      out_.append("u00");
      out_.push_back(kHex[byte >> 4]);
      out_.push_back(kHex[byte & 0xf]);
    } else {
      out_.push_back(escape);
    }
    run_start = i + 1;
  }
  out_.append(text.data() + run_start, text.size() - run_start);
  out_.push_back('"');
}

void JsonWriter::write_bool(bool value) { out_.append(value ? "true" : "false"); }

void JsonWriter::write_null() { out_.append("null"); }

void JsonWriter::write_unsigned(uint64_t value) {
  char digits[20];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  out_.append(digits, end);
}

void JsonWriter::write_signed(int64_t value) {
  // Sign and 19 digits; to_chars writes the most negative value correctly.
  char digits[20];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  out_.append(digits, end);
}

std::string format_f32(float value) {
  std::string out;
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  if (bits >> 31) out.push_back('-');
  if ((bits & 0x7fffffffu) == 0) {
    out.append("0.0");
    return out;
  }
  // The shortest digits that read back as the same float, nearest to the exact value.
  const ShortestDigits shortest = shortest_digits(value);
  const std::string& digits = shortest.digits;
  const int exponent = shortest.exponent;
  const int n = static_cast<int>(digits.size());
  if (exponent >= -6 && exponent <= 12) {
    if (n - 1 <= exponent) {
      out.append(digits);
      out.append(static_cast<size_t>(exponent + 1 - n), '0');
      out.append(".0");
    } else if (exponent < 0) {
      out.append("0.");
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out.append(digits);
    } else {
      out.append(digits, 0, static_cast<size_t>(exponent + 1));
      out.push_back('.');
      out.append(digits, static_cast<size_t>(exponent + 1));
    }
  } else {
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out.push_back(exponent >= 0 ? '+' : '-');
    out.append(std::to_string(exponent >= 0 ? exponent : -exponent));
  }
  return out;
}

void JsonWriter::write_f32(float value) {
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  if ((bits & 0x7f800000u) == 0x7f800000u) {
    write_null();
    return;
  }
  out_.append(format_f32(value));
}

void JsonWriter::begin_array() { out_.push_back('['); }

void JsonWriter::next_element() {
  if (!out_.empty() && out_.back() != '[') out_.push_back(',');
}

void JsonWriter::end_array() { out_.push_back(']'); }

void ObjectWriter::key(std::string_view key) {
  if (!first_) writer_->append(',');
  first_ = false;
  writer_->write_string(key);
  writer_->append(':');
}

void ObjectWriter::plain_key(std::string_view key) {
  std::string& out = writer_->buffer();
  if (!first_) out.push_back(',');
  first_ = false;
  out.push_back('"');
  out.append(key);
  out.append("\":", 2);
}

void write_json_value(JsonWriter& w, std::string_view text) { w.write_string(text); }
void write_json_value(JsonWriter& w, const std::string& text) { w.write_string(text); }
void write_json_value(JsonWriter& w, const char* text) { w.write_string(text); }
void write_json_value(JsonWriter& w, bool value) { w.write_bool(value); }
void write_json_value(JsonWriter& w, float value) { w.write_f32(value); }
// A UUID's text holds no byte that needs an escape.
void write_json_value(JsonWriter& w, const Uuid& uuid) {
  std::string& out = w.buffer();
  out.push_back('"');
  append_uuid(out, uuid);
  out.push_back('"');
}
void write_json_value(JsonWriter& w, const IpAddress& address) {
  w.write_string(format_ip(address));
}

}  // namespace velk::records
