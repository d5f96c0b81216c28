// Shared by the codec's differential tests: runs the core's codec and libprotobuf over the
// same messages. Each message family has its own test file, so no single file instantiates
// the codec for every message at once (that one file used to hold up the whole build).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>

#include "core/schema/codec.h"
#include "core/schema/proto_oracle.h"
#include "schema/message_util.h"

namespace velk::wire::differential {

inline std::string as_string(const Bytes& b) { return std::string(b.begin(), b.end()); }

inline ByteView as_view(const std::string& s) {
  return ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// Runs one generated message through the core both ways and reports every difference.
template <WireMessage W, class P>
void check_against_oracle(const P& original) {
  std::string wire_bytes = original.SerializeAsString();
  auto decoded = decode_message<W>(as_view(wire_bytes));
  ASSERT_TRUE(decoded.ok()) << decoded.error().text();

  oracle::Diffs diffs;
  oracle::compare(decoded.value(), original, diffs);
  for (const auto& d : diffs) ADD_FAILURE() << d;
  if (!diffs.empty()) return;

  // The core keeps no unknown fields, so it must write exactly what libprotobuf writes
  // for the message without them.
  P known = original;
  known.DiscardUnknownFields();
  Bytes encoded = encode_message(decoded.value());
  EXPECT_EQ(encoded.size(), encoded_length(decoded.value()));
  EXPECT_EQ(as_string(encoded), known.SerializeAsString());

  P reparsed;
  ASSERT_TRUE(reparsed.ParseFromString(as_string(encoded)));
  EXPECT_TRUE(velk::schema::equals(reparsed, known));
}

template <WireMessage W, class P>
struct Pair {
  using Wire = W;
  using Proto = P;
};

template <class Pairs, class F>
void for_each_pair(F&& f) {
  std::apply([&](auto... pairs) { (f(pairs), ...); }, Pairs{});
}

// A default record against a default message checks every table entry's number, name, kind
// and presence against the descriptor.
template <class Pairs>
void expect_tables_cover_schema() {
  for_each_pair<Pairs>([](auto pair) {
    using W = typename decltype(pair)::Wire;
    using P = typename decltype(pair)::Proto;
    SCOPED_TRACE(std::string(W::kName));
    const auto* descriptor = P::descriptor();
    EXPECT_EQ(descriptor->name(), W::kName);
    EXPECT_EQ(oracle::table_field_count<W>(), descriptor->field_count());
    oracle::Diffs diffs;
    oracle::compare(W{}, P{}, diffs);
    for (const auto& d : diffs) ADD_FAILURE() << d;
  });
}

// Forty random messages of each kind agree with libprotobuf both ways.
template <class Pairs>
void expect_random_messages_agree(uint64_t seed) {
  oracle::RandomMessageBuilder builder(seed);
  for_each_pair<Pairs>([&](auto pair) {
    using W = typename decltype(pair)::Wire;
    using P = typename decltype(pair)::Proto;
    SCOPED_TRACE(std::string(W::kName));
    for (int i = 0; i < 40; ++i) {
      P message;
      builder.fill(&message);
      check_against_oracle<W>(message);
      if (::testing::Test::HasFailure()) return;
    }
  });
}

}  // namespace velk::wire::differential
