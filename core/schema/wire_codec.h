#pragma once

// The table-driven message codec. Each message record lists its fields once, in schema
// order, as (number, name, member) entries (see observation_messages.h, api_messages.h and
// ai_messages.h); the decoder, the length pass and the writer below are driven by that
// table, and the member's C++ type says how the field travels:
//
//   uint32_t, uint64_t, int64_t, bool   varint; an int32_t member is an enum (the schema
//                                       has no int32 fields), its varint sign-extended
//   float / double                      32-bit / 64-bit little-endian
//   std::string / Bytes                 length-delimited; strings must be UTF-8
//   std::optional<T>                    proto3 optional scalar, or a singular message
//   std::vector<T>                      repeated (a vector of int32_t is a packed enum)
//   std::variant<std::monostate, ...>   a oneof whose cases take consecutive numbers

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/schema/outcome.h"
#include "core/schema/wire_format.h"

namespace velk::wire {

template <class M, class T>
struct FieldDef {
  uint32_t number;
  std::string_view name;
  T M::*member;

  constexpr bool matches(uint32_t n) const { return n == number; }
};

// A oneof: case i (1-based variant index) has field number first_number + i - 1.
template <class M, class V>
struct OneofDef {
  static constexpr uint32_t kCases = static_cast<uint32_t>(std::variant_size_v<V> - 1);

  uint32_t first_number;
  std::string_view name;
  V M::*member;

  constexpr bool matches(uint32_t n) const {
    return n >= first_number && n - first_number < kCases;
  }
};

template <class M, class T>
constexpr FieldDef<M, T> field(uint32_t number, std::string_view name, T M::*member) {
  return {number, name, member};
}

template <class M, class V>
constexpr OneofDef<M, V> oneof(uint32_t first_number, std::string_view name, V M::*member) {
  return {first_number, name, member};
}

// Table entries in a record's fields(), which names the record `M`: the member carries
// the schema's field name, so the name in decode errors is the member's own.
#define VELK_WIRE_FIELD(number, member) ::velk::wire::field(number, #member, &M::member)
#define VELK_WIRE_ONEOF(first_number, member) ::velk::wire::oneof(first_number, #member, &M::member)

// A message whose fields are already encoded (without its own key and length), written as
// it stands wherever a field of its message type goes; for writers that keep encoded
// messages from earlier. Only written, never decoded.
struct EncodedMessage {
  ByteView bytes;
};

// A message record: a plain struct with its schema name and its field table.
template <class T>
concept WireMessage = requires {
  { T::kName } -> std::convertible_to<std::string_view>;
  T::fields();
};

namespace detail {

// Each record's field table, built once at compile time: calling fields() inside the
// decode loop would rebuild the tuple for every field read.
template <WireMessage M>
inline constexpr auto kFieldTable = M::fields();

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

template <class T>
inline constexpr bool kIsRepeated = false;
template <class T>
inline constexpr bool kIsRepeated<std::vector<T>> = !std::is_same_v<T, uint8_t>;

template <class T>
constexpr WireType wire_type_of() {
  if constexpr (std::is_same_v<T, float>) {
    return WireType::kThirtyTwoBit;
  } else if constexpr (std::is_same_v<T, double>) {
    return WireType::kSixtyFourBit;
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, Bytes> ||
                       std::is_same_v<T, EncodedMessage> || WireMessage<T>) {
    return WireType::kLengthDelimited;
  } else {
    static_assert(std::is_same_v<T, bool> || std::is_same_v<T, uint32_t> ||
                      std::is_same_v<T, uint64_t> || std::is_same_v<T, int64_t> ||
                      std::is_same_v<T, int32_t>,
                  "unsupported field type");
    return WireType::kVarint;
  }
}

template <class T>
constexpr uint64_t to_varint(T value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value ? 1 : 0;
  } else if constexpr (std::is_same_v<T, int32_t>) {
    // Enums are sign-extended: a negative value takes ten bytes.
    return static_cast<uint64_t>(static_cast<int64_t>(value));
  } else {
    return static_cast<uint64_t>(value);
  }
}

template <WireMessage M>
bool read_fields(Reader& r, const uint8_t* end, M& message, int budget);
template <WireMessage M>
size_t message_length(const M& message);
template <WireMessage M>
void write_fields(Writer& w, const M& message);

// A nested message body: a length the input must hold, then fields up to exactly that
// end. The fields are read against the whole input, so a field that overruns the body is
// caught here as "delimited length exceeded".
template <WireMessage M>
bool read_nested(Reader& r, M& message, int budget) {
  if (budget <= 0) return r.fail(WireDecodeError::Kind::kRecursionLimit);
  size_t length;
  if (!r.read_length(length)) return false;
  const uint8_t* end = r.position() + length;
  if (!read_fields(r, end, message, budget - 1)) return false;
  if (r.position() != end) return r.fail(WireDecodeError::Kind::kDelimitedLengthExceeded);
  return true;
}

// Reads one value of a singular field, replacing a scalar and merging into a message.
template <class T>
bool read_value(Reader& r, WireType type, T& out, int budget) {
  constexpr WireType kExpected = wire_type_of<T>();
  if (type != kExpected) return r.fail_wire_type(type, kExpected);
  if constexpr (WireMessage<T>) {
    return read_nested(r, out, budget);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return r.read_string(out);
  } else if constexpr (std::is_same_v<T, Bytes>) {
    return r.read_bytes(out);
  } else if constexpr (std::is_same_v<T, float>) {
    uint32_t bits;
    if (!r.read_fixed32(bits)) return false;
    out = std::bit_cast<float>(bits);
    return true;
  } else if constexpr (std::is_same_v<T, double>) {
    uint64_t bits;
    if (!r.read_fixed64(bits)) return false;
    out = std::bit_cast<double>(bits);
    return true;
  } else {
    uint64_t v;
    if (!r.read_varint(v)) return false;
    if constexpr (std::is_same_v<T, bool>) {
      out = v != 0;
    } else if constexpr (std::is_same_v<T, int32_t>) {
      out = static_cast<int32_t>(static_cast<uint32_t>(v));
    } else {
      // uint32 keeps the low 32 bits; int64 is the two's-complement pattern.
      out = static_cast<T>(v);
    }
    return true;
  }
}

template <class M, class T>
bool read_field(Reader& r, M& message, const FieldDef<M, T>& def, uint32_t, WireType type,
                int budget) {
  T& slot = message.*(def.member);
  if constexpr (kIsOptional<T>) {
    // The first occurrence makes the field present, also with the default value; a
    // message that occurs again merges into the same record.
    if (!slot) slot.emplace();
    return read_value(r, type, *slot, budget);
  } else if constexpr (kIsRepeated<T>) {
    using E = typename T::value_type;
    if constexpr (std::is_same_v<E, int32_t>) {
      if (type != WireType::kLengthDelimited) {
        int32_t value = 0;
        if (!read_value(r, type, value, budget)) return false;
        slot.push_back(value);
        return true;
      }
      size_t length;
      if (!r.read_length(length)) return false;
      const uint8_t* end = r.position() + length;
      while (r.position() < end) {
        int32_t value = 0;
        if (!read_value(r, WireType::kVarint, value, budget)) return false;
        slot.push_back(value);
      }
      if (r.position() != end) return r.fail(WireDecodeError::Kind::kDelimitedLengthExceeded);
      return true;
    } else {
      constexpr WireType kExpected = wire_type_of<E>();
      if (type != kExpected) return r.fail_wire_type(type, kExpected);
      E element{};
      if (!read_value(r, type, element, budget)) return false;
      slot.push_back(std::move(element));
      return true;
    }
  } else {
    static_assert(!WireMessage<T>, "singular message fields are held as std::optional");
    return read_value(r, type, slot, budget);
  }
}

template <class V, class F, size_t... I>
bool with_case_index(size_t index, F&& f, std::index_sequence<I...>) {
  bool result = false;
  (void)((index == I + 1 ? (result = f(std::integral_constant<size_t, I + 1>{}), true) : false) ||
         ...);
  return result;
}

template <class M, class V>
bool read_field(Reader& r, M& message, const OneofDef<M, V>& def, uint32_t number, WireType type,
                int budget) {
  V& slot = message.*(def.member);
  size_t index = number - def.first_number + 1;
  return with_case_index<V>(
      index,
      [&](auto constant) {
        constexpr size_t kIndex = decltype(constant)::value;
        // The case already held merges (a message) or is replaced (a scalar or text); a
        // different case replaces the old one and is decoded afresh in its place (a failed
        // read fails the whole decode, so the half-read case is never seen).
        if (slot.index() != kIndex) slot.template emplace<kIndex>();
        return read_value(r, type, std::get<kIndex>(slot), budget);
      },
      std::make_index_sequence<OneofDef<M, V>::kCases>{});
}

// Decodes one field of a declared number. Returns 1 when decoded, 0 when the message does
// not declare the number, -1 on failure (with the field added to the error's context).
template <WireMessage M>
int dispatch(Reader& r, M& message, uint32_t number, WireType type, int budget) {
  int result = 0;
  std::apply(
      [&](const auto&... defs) {
        (void)((defs.matches(number) ? (result = read_field(r, message, defs, number, type, budget)
                                                     ? 1
                                                     : (r.fail_in(M::kName, defs.name), -1),
                                        true)
                                     : false) ||
               ...);
      },
      kFieldTable<M>);
  return result;
}

template <WireMessage M>
bool read_fields(Reader& r, const uint8_t* end, M& message, int budget) {
  while (r.position() < end) {
    uint32_t number;
    WireType type;
    if (!r.read_key(number, type)) return false;
    int handled = dispatch(r, message, number, type, budget);
    if (handled < 0) return false;
    if (handled == 0 && !r.skip_field(number, type, budget)) return false;
  }
  return true;
}

// Length pass.

template <class T>
bool is_default(const T& value) {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, Bytes>) {
    return value.empty();
  } else {
    // 0.0 == -0.0, so a negative zero is not written; a NaN is.
    return value == T{};
  }
}

template <class T>
size_t value_length(const T& value) {
  if constexpr (std::is_same_v<T, EncodedMessage>) {
    return varint_length(value.bytes.size()) + value.bytes.size();
  } else if constexpr (WireMessage<T>) {
    size_t n = message_length(value);
    return varint_length(n) + n;
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, Bytes>) {
    return varint_length(value.size()) + value.size();
  } else if constexpr (std::is_same_v<T, float>) {
    return 4;
  } else if constexpr (std::is_same_v<T, double>) {
    return 8;
  } else {
    return varint_length(to_varint(value));
  }
}

template <class T>
void write_value(Writer& w, const T& value) {
  if constexpr (std::is_same_v<T, EncodedMessage>) {
    w.put_varint(value.bytes.size());
    w.put_raw(value.bytes.data(), value.bytes.size());
  } else if constexpr (WireMessage<T>) {
    w.put_varint(message_length(value));
    write_fields(w, value);
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, Bytes>) {
    w.put_varint(value.size());
    w.put_raw(value.data(), value.size());
  } else if constexpr (std::is_same_v<T, float>) {
    w.put_fixed32(std::bit_cast<uint32_t>(value));
  } else if constexpr (std::is_same_v<T, double>) {
    w.put_fixed64(std::bit_cast<uint64_t>(value));
  } else {
    w.put_varint(to_varint(value));
  }
}

template <class E>
size_t packed_payload_length(const std::vector<E>& values) {
  size_t n = 0;
  for (E v : values) n += varint_length(to_varint(v));
  return n;
}

template <class M, class T>
size_t field_length(const M& message, const FieldDef<M, T>& def) {
  const T& value = message.*(def.member);
  if constexpr (kIsOptional<T>) {
    using V = typename T::value_type;
    if (!value) return 0;
    return varint_length(make_key(def.number, wire_type_of<V>())) + value_length(*value);
  } else if constexpr (kIsRepeated<T>) {
    using E = typename T::value_type;
    if (value.empty()) return 0;
    if constexpr (std::is_same_v<E, int32_t>) {
      size_t payload = packed_payload_length(value);
      return varint_length(make_key(def.number, WireType::kLengthDelimited)) +
             varint_length(payload) + payload;
    } else {
      size_t key = varint_length(make_key(def.number, wire_type_of<E>()));
      size_t n = 0;
      for (const E& element : value) n += key + value_length(element);
      return n;
    }
  } else {
    if (is_default(value)) return 0;
    return varint_length(make_key(def.number, wire_type_of<T>())) + value_length(value);
  }
}

template <class M, class V>
size_t field_length(const M& message, const OneofDef<M, V>& def) {
  const V& value = message.*(def.member);
  return std::visit(
      [&](const auto& held) -> size_t {
        using A = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<A, std::monostate>) {
          return 0;
        } else {
          // A set case is written whatever its value.
          uint32_t number = def.first_number + static_cast<uint32_t>(value.index()) - 1;
          return varint_length(make_key(number, wire_type_of<A>())) + value_length(held);
        }
      },
      value);
}

template <class M, class T>
void write_field(Writer& w, const M& message, const FieldDef<M, T>& def) {
  const T& value = message.*(def.member);
  if constexpr (kIsOptional<T>) {
    using V = typename T::value_type;
    if (!value) return;
    w.put_key(def.number, wire_type_of<V>());
    write_value(w, *value);
  } else if constexpr (kIsRepeated<T>) {
    using E = typename T::value_type;
    if (value.empty()) return;
    if constexpr (std::is_same_v<E, int32_t>) {
      w.put_key(def.number, WireType::kLengthDelimited);
      w.put_varint(packed_payload_length(value));
      for (E v : value) w.put_varint(to_varint(v));
    } else {
      for (const E& element : value) {
        w.put_key(def.number, wire_type_of<E>());
        write_value(w, element);
      }
    }
  } else {
    if (is_default(value)) return;
    w.put_key(def.number, wire_type_of<T>());
    write_value(w, value);
  }
}

template <class M, class V>
void write_field(Writer& w, const M& message, const OneofDef<M, V>& def) {
  const V& value = message.*(def.member);
  std::visit(
      [&](const auto& held) {
        using A = std::decay_t<decltype(held)>;
        if constexpr (!std::is_same_v<A, std::monostate>) {
          uint32_t number = def.first_number + static_cast<uint32_t>(value.index()) - 1;
          w.put_key(number, wire_type_of<A>());
          write_value(w, held);
        }
      },
      value);
}

template <WireMessage M>
size_t message_length(const M& message) {
  return std::apply(
      [&](const auto&... defs) { return (size_t{0} + ... + field_length(message, defs)); },
      kFieldTable<M>);
}

template <WireMessage M>
void write_fields(Writer& w, const M& message) {
  // The table lists fields in ascending number, so this writes in schema order.
  std::apply([&](const auto&... defs) { (write_field(w, message, defs), ...); }, kFieldTable<M>);
}

}  // namespace detail

template <WireMessage M>
using DecodeResult = Outcome<M, WireDecodeError>;

// Decodes one top-level message from all of `bytes` (no framing) with the full nesting
// budget. Undeclared fields are skipped and lost; a declared field with another wire type
// fails.
template <WireMessage M>
DecodeResult<M> decode_message(ByteView bytes) {
  Reader r(bytes);
  M message{};
  if (!detail::read_fields(r, r.end(), message, kRecursionBudget)) return std::move(r.error());
  return message;
}

// The same into a record the caller holds, for a caller that keeps the record where it
// is; on failure `message` is partly filled and `error` says why.
template <WireMessage M>
bool decode_message_into(ByteView bytes, M& message, WireDecodeError& error) {
  Reader r(bytes);
  if (detail::read_fields(r, r.end(), message, kRecursionBudget)) return true;
  error = std::move(r.error());
  return false;
}

// The exact number of bytes encode_message writes.
template <WireMessage M>
size_t encoded_length(const M& message) {
  return detail::message_length(message);
}

// Encodes in field-number order into one buffer of exactly the encoded length.
template <WireMessage M>
Bytes encode_message(const M& message) {
  Writer w(detail::message_length(message));
  detail::write_fields(w, message);
  return std::move(w).take();
}

// The same bytes written into `into`, which holds encoded_length(message) bytes.
template <WireMessage M>
void encode_message_into(const M& message, uint8_t* into) {
  Writer w(into);
  detail::write_fields(w, message);
}

}  // namespace velk::wire
