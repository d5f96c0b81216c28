#pragma once

// The syntax layer of the text reader: bytes, whitespace, strings, numbers, arrays, objects
// and the values of unknown members. Internal to the record reader.
//
// Positions follow one convention throughout. A fault seen on the byte about to be read
// points at that byte (1-based column of it; the text's length at the end). A fault found
// after consuming bytes points just behind them. A fault found by a value check is
// unplaced until the reader finishes the enclosing value: a scalar is placed right behind
// it; an object or array first has whitespace and its closing bracket consumed (as far as
// they stand there), then the error is placed.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/records/json_number.h"
#include "core/records/json_read_errors.h"
#include "core/records/json_reader.h"

namespace velk::records {

// Equal bytes, compared a word at a time: keys are short, so this beats a call to memcmp.
inline bool bytes_equal(const char* a, const char* b, size_t length) {
  while (length >= 8) {
    uint64_t x;
    uint64_t y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    if (x != y) return false;
    a += 8;
    b += 8;
    length -= 8;
  }
  while (length > 0) {
    if (*a++ != *b++) return false;
    --length;
  }
  return true;
}

class JsonReader::Impl {
 public:
  using Number = json_detail::Number;
  using MemberFunction = JsonReader::MemberFunction;
  using InOrderFunction = JsonReader::InOrderFunction;

  explicit Impl(JsonReader& r) : r_(r) {}

  size_t size() const { return r_.text_.size(); }
  int peek() const { return r_.pos_ < size() ? static_cast<unsigned char>(r_.text_[r_.pos_]) : -1; }
  void eat() { ++r_.pos_; }
  int next_char() {
    const int c = peek();
    if (c >= 0) ++r_.pos_;
    return c;
  }
  [[gnu::always_inline]] int skip_ws() {
    // Compact text has no whitespace between tokens, and every whitespace byte is at most
    // 0x20, so one comparison settles the usual case.
    if (r_.pos_ < size() && static_cast<unsigned char>(r_.text_[r_.pos_]) > 0x20) {
      return static_cast<unsigned char>(r_.text_[r_.pos_]);
    }
    while (r_.pos_ < size()) {
      const char c = r_.text_[r_.pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++r_.pos_;
    }
    return peek();
  }

  Error error_at(size_t index, std::string_view message) const;
  Error err(std::string_view message) const { return error_at(r_.pos_, message); }
  Error peek_err(std::string_view message) const {
    return error_at(std::min(size(), r_.pos_ + 1), message);
  }
  Error fix(Error error) const {
    if (!json_detail::is_unplaced(error)) return error;
    return err(error.message);
  }

  // A member's value is preceded by its colon, which is read only when the value is.
  Status begin_value() {
    if (!r_.colon_pending_) return Status();
    if (r_.pos_ < size() && r_.text_[r_.pos_] == ':') {
      r_.colon_pending_ = false;
      ++r_.pos_;
      return Status();
    }
    return begin_value_slow();
  }
  Status begin_value_slow();

  // The first byte of the next value when it stands right here (behind the pending colon,
  // if any, with no whitespace), which is how the writer lays records out; the colon is
  // then read. Otherwise -2, nothing is read, and begin_value() and skip_ws() take over.
  [[gnu::always_inline]] int quick_value_start() {
    size_t p = r_.pos_;
    const size_t n = size();
    if (r_.colon_pending_) {
      if (p >= n || r_.text_[p] != ':') return -2;
      ++p;
    }
    if (p >= n || static_cast<unsigned char>(r_.text_[p]) <= 0x20) return -2;
    r_.colon_pending_ = false;
    r_.pos_ = p;
    return static_cast<unsigned char>(r_.text_[p]);
  }

  // begin_value() and skip_ws() together: the next value's first byte, or -1 at the end.
  Status value_start(int& c) {
    c = quick_value_start();
    if (c != -2) return Status();
    VELK_RETURN_IF_ERROR(begin_value());
    c = skip_ws();
    return Status();
  }

  // True (and the word read over) when `word` stands at the read position.
  bool take_word(std::string_view word) {
    if (size() - r_.pos_ < word.size() ||
        !bytes_equal(r_.text_.data() + r_.pos_, word.data(), word.size())) {
      return false;
    }
    r_.pos_ += word.size();
    return true;
  }

  Status enter() {
    if (--r_.remaining_depth_ == 0) return peek_err(json_detail::kRecursionLimit);
    eat();
    return Status();
  }
  void leave() { ++r_.remaining_depth_; }

  Status parse_ident(std::string_view rest) {
    for (char expected : rest) {
      const int c = next_char();
      if (c < 0) return err(json_detail::kEofValue);
      if (c != static_cast<unsigned char>(expected)) return err(json_detail::kExpectedIdent);
    }
    return Status();
  }

  // ---- Strings

  Status decode_hex_escape(uint16_t& out);

  Status parse_escape();

  // After the opening quote. `out` views the text, or the scratch text when the string
  // held escapes; it stays valid until the next string is read.
  Status parse_str(std::string_view& out);

  // Reads over a string without decoding it (the value of an unknown member).
  Status ignore_str();

  // ---- Numbers

  bool mantissa_nonzero(size_t start) const;

  Status finish_float(size_t start, Number& out);

  Status parse_exponent(size_t start, bool positive, Number& out);

  Status parse_decimal(size_t start, bool positive, Number& out);

  Status parse_number_tail(size_t start, bool positive, uint64_t significand, Number& out);

  // At the first digit (the minus sign, if any, already eaten).
  Status parse_integer(bool positive, Number& out);

  Status ignore_exponent();

  // A number of an unknown member: checked for syntax only.
  Status ignore_integer();

  // ---- Values of the wrong kind

  // Reads the value that stands here to describe it in an invalid-type error; a value
  // whose own syntax is broken reports that instead.
  Error peek_invalid_type(std::string_view expected);

  // ---- Arrays and objects

  Status has_next_element(bool& first, bool& has);

  Status end_seq();

  Status end_map();

  // The end of an array whose contents were read with `inner`: a failure inside still
  // lets the array's end be read as far as it stands, then takes that position.
  Status finish_seq(const Status& inner);

  Status finish_map(const Status& inner);

  Status next_key(bool& first, bool& has, std::string_view& key);

  // After an entry callback: a value it left unread is read over.
  Status settle_value() {
    if (!r_.colon_pending_) return Status();
    return r_.skip_value();
  }

  // ---- Unknown values, without recursion

  Status ignore_value();

  // ---- Whole values

  Status buffer_any(BufferedValue& out);

  // ---- Typed scalars

  template <class Visit>
  Status read_number(std::string_view expected, Visit&& visit) {
    int c = 0;
    VELK_RETURN_IF_ERROR(value_start(c));
    if (c < 0) return peek_err(json_detail::kEofValue);
    Number n;
    if (c == '-') {
      eat();
      VELK_RETURN_IF_ERROR(parse_integer(false, n));
    } else if (json_detail::is_digit(c)) {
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
      uint64_t value = 0;
      VELK_RETURN_IF_ERROR(
          json_detail::visit_unsigned(n, std::numeric_limits<T>::max(), expected, value));
      out = static_cast<T>(value);
      return Status();
    });
  }

  // A string value handed to `convert`, whose unplaced error is placed behind the string.
  template <class Convert>
  Status read_text(std::string_view expected, Convert&& convert) {
    int c = 0;
    VELK_RETURN_IF_ERROR(value_start(c));
    if (c < 0) return peek_err(json_detail::kEofValue);
    if (c != '"') return peek_invalid_type(expected);
    eat();
    std::string_view text;
    VELK_RETURN_IF_ERROR(parse_str(text));
    Status status = convert(text);
    if (!status.ok()) return fix(status.error());
    return status;
  }

  Status read_record_object(const RecordShape& shape, MemberReader each);

  Status read_record_sequence(const RecordShape& shape, MemberReader each);

  // The object form of a record read through a field table.
  Status read_record_fields(const RecordShape& shape, const MemberFunction* readers, void* record,
                            InOrderFunction in_order);

  // When the key that stands here (at its opening quote) is `name`, byte for byte, reads
  // over it and the closing quote. `name` must be plain (no escape, quote or control byte),
  // so the key decodes to exactly those bytes.
  bool take_plain_key(std::string_view name) {
    const size_t at = r_.pos_ + 1;
    const size_t length = name.size();
    if (size() - r_.pos_ < length + 2) return false;
    const char* p = r_.text_.data() + at;
    if (p[length] != '"' || !bytes_equal(p, name.data(), length)) return false;
    r_.pos_ = at + length + 1;
    return true;
  }

  Status read_tagged_object(std::string_view tag, std::span<const std::string_view> cases,
                            size_t& case_index, BufferedValue& content);

  Status read_tagged_array(std::string_view tag, std::span<const std::string_view> cases,
                           size_t& case_index, BufferedValue& content);

 private:
  JsonReader& r_;
};

}  // namespace velk::records
