#pragma once

// Member values in the layout the writer produces, read without building a Status: a value
// that stands right behind its colon, with no whitespace, no escape and nothing out of
// range. Each function either reads the whole value and returns true, or reads nothing and
// returns false; the full reader then reads the same value from the same place and reports
// whatever is wrong with it. So these change speed only, never what is accepted, the error
// texts or their positions. Internal to the record reader.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/base/ip_address.h"
#include "core/base/uuid.h"
#include "core/records/dotted_quad.h"
#include "core/records/enums.h"
#include "core/records/json_members.h"
#include "core/records/json_reader.h"
#include "core/records/json_text_parser.h"
#include "core/records/text_scan.h"

namespace velk::records {

class QuickValues {
  // The forms read() takes in (everything else is left to the full reader).
  template <class T>
  static constexpr bool kHasQuickForm =
      std::is_same_v<T, std::string> || std::is_same_v<T, bool> ||
      (std::is_unsigned_v<T> && !std::is_same_v<T, bool>) || std::is_same_v<T, int64_t> ||
      std::is_same_v<T, Uuid> || std::is_same_v<T, IpAddress> || SpelledEnum<T>;

 public:
  explicit QuickValues(JsonReader& r) : r_(r) {}

  bool read(std::string& out) {
    std::string_view text;
    size_t end = 0;
    if (!plain_string(text, end)) return false;
    out.assign(text);
    commit(end);
    return true;
  }

  bool read(bool& out) {
    const size_t p = value_start();
    if (p == kNone) return false;
    if (word_at(p, "true")) {
      out = true;
      commit(p + 4);
      return true;
    }
    if (word_at(p, "false")) {
      out = false;
      commit(p + 5);
      return true;
    }
    return false;
  }

  template <class T>
  requires(std::is_unsigned_v<T> && !std::is_same_v<T, bool>) bool read(T& out) {
    const size_t p = value_start();
    if (p == kNone) return false;
    uint64_t value = 0;
    size_t end = 0;
    if (!digits(p, value, end) || value > std::numeric_limits<T>::max()) return false;
    out = static_cast<T>(value);
    commit(end);
    return true;
  }

  bool read(int64_t& out) {
    const size_t p = value_start();
    if (p == kNone) return false;
    const bool negative = r_.text_[p] == '-';
    // -0 reads as a float, which an integer member refuses: the full reader says so.
    if (negative && (p + 1 >= r_.text_.size() || r_.text_[p + 1] == '0')) return false;
    uint64_t value = 0;
    size_t end = 0;
    if (!digits(negative ? p + 1 : p, value, end)) return false;
    // At most 18 digits reach here, so the value fits with either sign.
    out = negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
    commit(end);
    return true;
  }

  // The hyphenated form between quotes. Its 36 bytes are hexadecimal digits and hyphens once
  // read_digits() accepts them, so the string holds no escape and ends at the next byte.
  bool read(Uuid& out) {
    const size_t p = value_start();
    if (p == kNone || r_.text_.size() - p < 38 || r_.text_[p] != '"' || r_.text_[p + 37] != '"') {
      return false;
    }
    std::optional<Uuid> uuid = uuid_detail::read_digits(r_.text_.substr(p + 1, 36), true);
    if (!uuid) return false;
    out = *uuid;
    commit(p + 38);
    return true;
  }

  bool read(IpAddress& out) {
    const size_t p = value_start();
    if (p == kNone || r_.text_[p] != '"') return false;
    // A dotted quad is digits and dots up to its closing quote; every other address goes
    // through the string reader and the full parse.
    const std::string_view text = r_.text_;
    size_t q = p + 1;
    while (q < text.size() && q - p <= 16 && (json_detail::is_digit(text[q]) || text[q] == '.')) {
      ++q;
    }
    if (q < text.size() && text[q] == '"') {
      std::optional<IpAddress> quad = parse_dotted_quad(text.substr(p + 1, q - p - 1));
      if (quad) {
        out = *quad;
        commit(q + 1);
        return true;
      }
    }
    std::string_view literal;
    size_t end = 0;
    if (!plain_string(literal, end)) return false;
    std::optional<IpAddress> parsed = parse_ip_literal(literal);
    if (!parsed) return false;
    out = *parsed;
    commit(end);
    return true;
  }

  // Spellings are plain lower-case ASCII (checked below), so a spelling followed by a quote
  // right behind the opening quote is the whole string, with nothing to decode.
  template <SpelledEnum E>
  bool read(E& out) {
    static_assert(plain_spellings<E>(), "the quick path compares spellings as raw bytes");
    const size_t p = value_start();
    if (p == kNone || r_.text_[p] != '"') return false;
    const char* at = r_.text_.data() + p + 1;
    const size_t room = r_.text_.size() - p - 1;
    const auto names = spellings<E>();
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string_view name = names[i];
      if (room > name.size() && at[name.size()] == '"' &&
          bytes_equal(at, name.data(), name.size())) {
        out = static_cast<E>(i);
        commit(p + 2 + name.size());
        return true;
      }
    }
    return false;
  }

  // A string member is built straight from its text.
  bool read(std::optional<std::string>& out) {
    const size_t p = value_start();
    if (p == kNone) return false;
    if (word_at(p, "null")) {
      out.reset();
      commit(p + 4);
      return true;
    }
    std::string_view text;
    size_t end = 0;
    if (!plain_string(text, end)) return false;
    if (out) {
      out->assign(text);
    } else {
      out.emplace(text);
    }
    commit(end);
    return true;
  }

  template <class T>
  bool read(std::optional<T>& out) {
    const size_t p = value_start();
    if (p == kNone) return false;
    if (word_at(p, "null")) {
      out.reset();
      commit(p + 4);
      return true;
    }
    // A value with no quick form is left alone: the full reader builds it itself, so it is
    // not built here first.
    if constexpr (!kHasQuickForm<T>) {
      return false;
    } else {
      if (!out) out.emplace();
      return read(*out);
    }
  }

  // When `pattern` (a member's key and colon, behind its comma when it has one) stands at
  // the read position, reads over it up to the key's closing quote and leaves the colon
  // pending, just as the full reader leaves a key it matched; otherwise reads nothing.
  template <size_t N>
  [[gnu::always_inline]] bool take_key(const std::array<char, N>& pattern) {
    if (r_.text_.size() - r_.pos_ < N || !same_bytes(r_.text_.data() + r_.pos_, pattern)) {
      return false;
    }
    r_.pos_ += N - 1;
    r_.colon_pending_ = true;
    return true;
  }

  // After a member read by the full reader: a value it left unread is read over.
  Status settle() {
    if (!r_.colon_pending_) return Status();
    return r_.skip_value();
  }

  // Any other form (records, lists, maps, floats) is left to the full reader.
  template <class T>
  bool read(T&) {
    return false;
  }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);

  template <SpelledEnum E>
  static constexpr bool plain_spellings() {
    for (std::string_view name : spellings<E>()) {
      if (name.empty()) return false;
      for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x80 || c == '"' || c == '\\') return false;
      }
    }
    return true;
  }

  static uint64_t load8(const char* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
  }
  static uint32_t load4(const char* p) {
    uint32_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
  }

  // `pattern` at `p`, its length known when compiled: whole words, the last one overlapping
  // the one before, so no byte loop and no call.
  template <size_t N>
  [[gnu::always_inline]] static bool same_bytes(const char* p, const std::array<char, N>& pattern) {
    const char* k = pattern.data();
    if constexpr (N >= 8) {
      uint64_t differ = 0;
      for (size_t i = 0; i + 8 < N; i += 8) differ |= load8(p + i) ^ load8(k + i);
      differ |= load8(p + N - 8) ^ load8(k + N - 8);
      return differ == 0;
    } else if constexpr (N >= 4) {
      return ((load4(p) ^ load4(k)) | (load4(p + N - 4) ^ load4(k + N - 4))) == 0;
    } else {
      return bytes_equal(p, k, N);
    }
  }

  // Where the value starts when it stands right behind its pending colon (or right here
  // when no colon is pending), not on whitespace and not at the end; else kNone.
  size_t value_start() const {
    size_t p = r_.pos_;
    const size_t n = r_.text_.size();
    if (r_.colon_pending_) {
      if (p >= n || r_.text_[p] != ':') return kNone;
      ++p;
    }
    if (p >= n || static_cast<unsigned char>(r_.text_[p]) <= 0x20) return kNone;
    return p;
  }

  bool word_at(size_t p, std::string_view word) const {
    return r_.text_.size() - p >= word.size() &&
           bytes_equal(r_.text_.data() + p, word.data(), word.size());
  }

  void commit(size_t end) {
    r_.pos_ = end;
    r_.colon_pending_ = false;
  }

  // A string without escapes or control bytes whose non-ASCII bytes are valid UTF-8: its
  // contents and the position behind its closing quote.
  bool plain_string(std::string_view& text, size_t& end) const {
    const size_t p = value_start();
    if (p == kNone || r_.text_[p] != '"') return false;
    bool non_ascii = false;
    const size_t stop = find_string_stop(r_.text_, p + 1, non_ascii);
    if (stop == r_.text_.size() || r_.text_[stop] != '"') return false;
    text = r_.text_.substr(p + 1, stop - p - 1);
    if (non_ascii && !is_valid_utf8_text(text)) return false;
    end = stop + 1;
    return true;
  }

  // An integer of 1 to 18 digits without a leading zero (or the single digit 0), followed
  // by nothing that would make it a float.
  bool digits(size_t p, uint64_t& value, size_t& end) const {
    const std::string_view text = r_.text_;
    const size_t n = text.size();
    size_t i = p;
    uint64_t v = 0;
    while (i < n && i - p < 19 && json_detail::is_digit(text[i])) {
      v = v * 10 + static_cast<uint64_t>(text[i] - '0');
      ++i;
    }
    const size_t count = i - p;
    if (count == 0 || count > 18 || (count > 1 && text[p] == '0')) return false;
    if (i < n &&
        (text[i] == '.' || text[i] == 'e' || text[i] == 'E' || json_detail::is_digit(text[i]))) {
      return false;
    }
    value = v;
    end = i;
    return true;
  }

  JsonReader& r_;
};

}  // namespace velk::records
