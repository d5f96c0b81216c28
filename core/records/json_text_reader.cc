/*
 * Reads typed values, sequences, objects and records straight from one JSON text. A read call
 * wraps the reader in a temporary Impl that holds just a reference to it, so the read position,
 * pending colon, remaining depth and scratch text persist in the reader between calls. The usual
 * path gets past the pending colon and whitespace, chooses by the value's first byte, and
 * describes a value of the wrong kind in the error. Arrays and objects take one level of depth,
 * run a callback or member reader per item, give the level back, and let finish_seq() or
 * finish_map() read the closing bracket and place the error. After the last value, finish()
 * refuses anything but whitespace.
 */
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/json_members.h"
#include "core/records/json_reader.h"
#include "core/records/json_text_parser.h"

namespace velk::records {

using namespace json_detail;

JsonReader::JsonReader(std::string_view text) : text_(text) {}

// Handles a colon that does not stand right at the read position, as in {"a" :1}. The flag is
// cleared first, so the colon is not asked for again whatever the outcome.
Status JsonReader::Impl::begin_value_slow() {
  r_.colon_pending_ = false;
  const int c = skip_ws();
  if (c == ':') {
    eat();
    return Status();
  }
  if (c < 0) return peek_err(kEofObject);
  return peek_err(kExpectedColon);
}

// Reads the colon and whitespace but leaves the value's first byte for the next read call. Inside
// an entry callback the value must then be read or skipped by the callback, because settle_value()
// takes a colon already read to mean the value was too.
Status JsonReader::peek_value_start(ValueStart& start) {
  Impl impl(*this);
  VELK_RETURN_IF_ERROR(impl.begin_value());
  const int c = impl.skip_ws();
  start = c == '{'   ? ValueStart::kObject
          : c == '[' ? ValueStart::kArray
          : c < 0    ? ValueStart::kEnd
                     : ValueStart::kOther;
  return Status();
}

// The text is copied because its view may point into the scratch text, which the next string
// overwrites. `out` keeps its old value when the read fails.
Status JsonReader::read_string(std::string& out) {
  return Impl(*this).read_text("a string", [&](std::string_view text) {
    out.assign(text);
    return Status();
  });
}

Status JsonReader::read_bool(bool& out) {
  Impl impl(*this);
  int c = 0;
  VELK_RETURN_IF_ERROR(impl.value_start(c));
  if (c < 0) return impl.peek_err(kEofValue);
  if (c == 't') {
    if (impl.take_word("true")) {
      out = true;
      return Status();
    }
    // The word did not match and nothing was read over, so the bytes are now taken singly to place
    // the error: "trxe" fails behind the x, while "tr" reports the end of the text.
    impl.eat();
    VELK_RETURN_IF_ERROR(impl.parse_ident("rue"));
    out = true;
    return Status();
  }
  if (c == 'f') {
    if (impl.take_word("false")) {
      out = false;
      return Status();
    }
    impl.eat();
    VELK_RETURN_IF_ERROR(impl.parse_ident("alse"));
    out = false;
    return Status();
  }
  return impl.peek_invalid_type("a boolean");
}

// The unsigned reads parse the number whole and then check it against the maximum of the target
// type, so a failed check is placed behind the number and `out` is not written.
Status JsonReader::read_u8(uint8_t& out) { return Impl(*this).read_unsigned(out, "u8"); }
Status JsonReader::read_u16(uint16_t& out) { return Impl(*this).read_unsigned(out, "u16"); }
Status JsonReader::read_u32(uint32_t& out) { return Impl(*this).read_unsigned(out, "u32"); }
Status JsonReader::read_u64(uint64_t& out) { return Impl(*this).read_unsigned(out, "u64"); }

Status JsonReader::read_i64(int64_t& out) {
  return Impl(*this).read_number("i64", [&](const Number& n) { return visit_i64(n, out); });
}

// The visitor has no failing path, so a number that parses is accepted whatever its kind, integers
// included.
Status JsonReader::read_f32(float& out) {
  return Impl(*this).read_number("f32", [&](const Number& n) {
    out = number_to_f32(n);
    return Status();
  });
}

Status JsonReader::read_uuid(Uuid& out) {
  return Impl(*this).read_text("a formatted UUID string", [&](std::string_view text) -> Status {
    std::optional<Uuid> parsed = parse_uuid(text);
    // The fault is worked out only after parsing has failed. The error leaves here unplaced, and
    // read_text() places it behind the closing quote.
    if (!parsed) return unplaced_error("UUID parsing failed: " + uuid_parse_fault(text));
    out = *parsed;
    return Status();
  });
}

Status JsonReader::read_ip_address(IpAddress& out) {
  return Impl(*this).read_text("IP address", [&](std::string_view text) -> Status {
    std::optional<IpAddress> parsed = parse_ip_literal(text);
    if (!parsed) return unplaced_error("invalid IP address syntax");
    out = *parsed;
    return Status();
  });
}

// Accepts a name as a plain string or as the single key of an object whose value is null. `index`
// is set as soon as the name is found, before the rest of the object form is checked, so use it
// only after success.
Status JsonReader::read_enum(std::span<const std::string_view> names, size_t& index) {
  Impl impl(*this);
  int c = 0;
  VELK_RETURN_IF_ERROR(impl.value_start(c));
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
  // Numbers, arrays and the like are refused at their first byte, without being read and described
  // as peek_invalid_type() would do.
  if (c != '{') return impl.peek_err(kExpectedValue);

  // The object form {"spelling":null}.
  VELK_RETURN_IF_ERROR(impl.enter());
  // The lambda collects the early returns, so leave() gives back the depth level taken by enter()
  // whether or not the inside was read. Its colon is read directly, since no callback comes
  // between key and value.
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
  // Both errors are placed by the bytes already read, not by the byte just seen: for {"a":null,}
  // err() passes index 9, where peek_err() would pass 10.
  if (close < 0) return impl.err(kEofObject);
  return impl.err(kExpectedValue);
}

// Reads only the name and stops behind its closing quote. Unlike read_enum(), it takes no object
// form.
Status JsonReader::read_variant_identifier(std::span<const std::string_view> names, size_t& index) {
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

// Success with `is_null` false means the value still stands unread and the caller must read it
// next. The end of the text also gives false, leaving the next read to report it. A value that
// starts with n but is not null is an error.
Status JsonReader::read_null(bool& is_null) {
  Impl impl(*this);
  int c = 0;
  VELK_RETURN_IF_ERROR(impl.value_start(c));
  is_null = false;
  if (c != 'n') return Status();
  if (impl.take_word("null")) {
    is_null = true;
    return Status();
  }
  impl.eat();
  VELK_RETURN_IF_ERROR(impl.parse_ident("ull"));
  is_null = true;
  return Status();
}

// `each` must read its element completely. Nothing here skips an element left unread, unlike
// read_object(), which calls settle_value() after its callback.
Status JsonReader::read_sequence(std::string_view expected, ElementReader each) {
  Impl impl(*this);
  VELK_RETURN_IF_ERROR(impl.begin_value());
  const int c = impl.skip_ws();
  if (c < 0) return impl.peek_err(kEofValue);
  if (c != '[') return impl.peek_invalid_type(expected);
  VELK_RETURN_IF_ERROR(impl.enter());
  Status inner = [&]() -> Status {
    bool first = true;
    for (;;) {
      bool has = false;
      VELK_RETURN_IF_ERROR(impl.has_next_element(first, has));
      if (!has) return Status();
      VELK_RETURN_IF_ERROR(each(*this));
    }
  }();
  // The depth level is given back before the inner status is looked at, so a failing callback does
  // not lose it. finish_seq() needs that status to decide how to place the error.
  impl.leave();
  return impl.finish_seq(inner);
}

// Old contents are dropped even if the value turns out not to be an array. After a failure `out`
// may hold the elements read so far.
Status JsonReader::read_u8_sequence(std::vector<uint8_t>& out) {
  out.clear();
  return read_sequence("a sequence", [&](ValueReader&) -> Status {
    // A number of one to three digits without a leading zero, at most 255 and not going on
    // as a fraction or exponent, is taken here; anything else is read by read_u8, from the
    // same place, with its own errors.
    const char* p = text_.data() + pos_;
    const size_t left = text_.size() - pos_;
    size_t digits = 0;
    unsigned value = 0;
    // Stopping at four digits is enough to tell that a number is too long for the short path, and
    // keeps `value` at 9999 or less.
    while (digits < left && digits < 4 && is_digit(p[digits])) {
      value = value * 10 + static_cast<unsigned>(p[digits] - '0');
      ++digits;
    }
    // The test against `left` comes first so that p[digits] is not read behind the end of the
    // text.
    const bool ends = digits == left || (p[digits] != '.' && p[digits] != 'e' && p[digits] != 'E' &&
                                         !is_digit(p[digits]));
    // 0 and 255 pass. 256 fails on its value, 007 on its leading zero, 1234 on its length and 12.5
    // on the dot; `pos_` has not moved, so read_u8() starts at the same first digit.
    if (digits >= 1 && digits <= 3 && (digits == 1 || p[0] != '0') && value <= 255 && ends) {
      out.push_back(static_cast<uint8_t>(value));
      pos_ += digits;
      return Status();
    }
    // The new element is added before it is read, so a failed read leaves it in `out`.
    return read_u8(out.emplace_back());
  });
}

// Asks for exactly `size` elements and no more. If another element follows, it is still unread
// when finish_seq() looks for the closing bracket.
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
      // `i` is the number of elements read so far: for size 3 and the text [1,2], the error
      // carries 2.
      if (!has) return invalid_length_error(i, expected);
      VELK_RETURN_IF_ERROR(each(i, *this));
    }
    return Status();
  }();
  impl.leave();
  return impl.finish_seq(inner);
}

// The key passed to `each` may view the scratch text, so a callback that needs it after reading
// another string must copy it first.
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
      VELK_RETURN_IF_ERROR(each(key, *this));
      // A callback that ignores its entry leaves the colon pending, which is the sign for the
      // value to be skipped here. Without this, the next key would be looked for at that colon.
      VELK_RETURN_IF_ERROR(impl.settle_value());
    }
  }();
  impl.leave();
  return impl.finish_map(inner);
}

// A record is accepted as an object, matched by key, or as an array, matched by position.
Status JsonReader::read_record(const RecordShape& shape, MemberReader each) {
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

// `readers` must hold one function for each entry of shape.members, in the same order, since both
// forms index it by member number.
Status JsonReader::read_record_with(const RecordShape& shape, const MemberFunction* readers,
                                    void* record, InOrderFunction in_order) {
  Impl impl(*this);
  VELK_RETURN_IF_ERROR(impl.begin_value());
  const int c = impl.skip_ws();
  if (c < 0) return impl.peek_err(kEofValue);
  if (c == '{') {
    VELK_RETURN_IF_ERROR(impl.enter());
    Status inner = impl.read_record_fields(shape, readers, record, in_order);
    impl.leave();
    return impl.finish_map(inner);
  }
  if (c == '[') {
    VELK_RETURN_IF_ERROR(impl.enter());
    Status inner = impl.read_record_sequence(shape, [&](size_t i, ValueReader&) -> Status {
      // A member function reports failure by returning false and leaves the error in `failure`;
      // this turns it into the Status that the sequence reader expects.
      Status failure;
      if (!readers[i](*this, record, failure)) return failure;
      return Status();
    });
    impl.leave();
    return impl.finish_seq(inner);
  }
  return impl.peek_invalid_type(shape.expected);
}

// As read_record_object(), with the members read by their table's functions. The writer puts
// keys in table order, so `in_order` first reads the members that stand in that order and
// layout; from the first that does not, the key after the previous member is tried first, in
// place, and only a key elsewhere is decoded and looked up.
Status JsonReader::Impl::read_record_fields(const RecordShape& shape, const MemberFunction* readers,
                                            void* record, InOrderFunction in_order) {
  const size_t count = shape.members.size();
  size_t done = 0;
  if (in_order != nullptr) {
    Status failure;
    // `done` comes back as the number of leading members already read. The general loop carries on
    // from there, not from the start of the object.
    if (!in_order(r_, record, done, failure)) return failure;
    // Every member read and the object closes: what the loop below would find at once.
    if (done == count && peek() == '}') return Status();
  }
  SeenMembers seen(count);
  // Members read in order count as seen, so a later repeat of one is refused as a duplicate.
  for (size_t i = 0; i < done; ++i) seen.set(i);
  size_t seen_count = done;
  size_t hint = done;
  // Once a member has been read, the next key must have a comma before it.
  bool first = done == 0;
  for (;;) {
    int c = skip_ws();
    // The closing brace is only looked at here; finish_map() reads it.
    if (c == '}') break;
    if (c == '"' && first) {
      first = false;
    } else if (c == ',' && !first) {
      eat();
      c = skip_ws();
    } else {
      // Every other case (the end of the text, a missing comma, a key that is no string)
      // takes the general path, which reports it.
      c = -2;
    }
    size_t index = count;
    // With members a, b, c and keys in the order a, c, b: a matches in place, c is looked up and
    // moves the hint to the end, and b is then looked up too. A key spelled with escapes fails the
    // byte comparison and is decoded below.
    if (c == '"' && hint < count && take_plain_key(shape.members[hint].name)) {
      index = hint;
      r_.colon_pending_ = true;
    } else {
      bool has = false;
      std::string_view key;
      if (c == -2) {
        VELK_RETURN_IF_ERROR(next_key(first, has, key));
      } else if (c == '"') {
        eat();
        VELK_RETURN_IF_ERROR(parse_str(key));
        has = true;
        r_.colon_pending_ = true;
      } else if (c == '}') {
        // The comma was already read, so a closing brace here means that no member followed it.
        return peek_err(kTrailingComma);
      } else if (c < 0) {
        return peek_err(kEofValue);
      } else {
        return peek_err(kKeyMustBeString);
      }
      if (!has) break;
      const std::optional<size_t> found = find_member(shape.members, key);
      if (!found) {
        if (shape.unknown == UnknownMembers::kReject) {
          return unknown_field_error(key, shape.members);
        }
        // Skipping reads the pending colon too. The hint stays as it was, so the member expected
        // before the unknown key is still tried first after it.
        VELK_RETURN_IF_ERROR(r_.skip_value());
        continue;
      }
      index = *found;
    }
    // Checked before the reader runs, so a repeated key cannot overwrite the value read first.
    if (seen.test(index)) return duplicate_field_error(shape.members[index].name);
    seen.set(index);
    ++seen_count;
    hint = index + 1;
    Status failure;
    if (!readers[index](r_, record, failure)) return failure;
    VELK_RETURN_IF_ERROR(settle_value());
  }
  // The writer writes every member, so usually none can be missing.
  if (seen_count == count) return Status();
  // Since duplicates are refused, equal counts above mean that each member was seen once; only a
  // record with members left out gets here.
  return check_required(shape, seen);
}

Status JsonReader::skip_value() {
  Impl impl(*this);
  VELK_RETURN_IF_ERROR(impl.begin_value());
  return impl.ignore_value();
}

// `out` is reset first, so nothing from an earlier value mixes with the new one.
Status JsonReader::read_buffered(BufferedValue& out) {
  Impl impl(*this);
  VELK_RETURN_IF_ERROR(impl.begin_value());
  out = BufferedValue{};
  return impl.buffer_any(out);
}

// Gives a caller's own value check a position. Call it right after reading the value, because the
// current read position is used; an error that already has a place is returned unchanged.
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
  // A scalar with broken syntax reports that fault in place of the type error.
  VELK_RETURN_IF_ERROR(impl.buffer_any(scalar));
  return impl.fix(invalid_type_error(describe(scalar), expected));
}

// Call this after the outermost value: the read calls stop right behind their value and do not
// look at what follows.
Status JsonReader::finish() {
  Impl impl(*this);
  if (impl.skip_ws() >= 0) return impl.peek_err(kTrailingCharacters);
  return Status();
}

}  // namespace velk::records
