/*
 * Pins the schema's shape and the codec's behaviour against the generated message types. Most
 * cases write wire bytes by hand, decode them, inspect the fields and encode again, so a changed
 * field number or type shows up as a byte mismatch. In those bytes a tag is the field number times
 * eight plus the wire type: 0 for a varint, 2 for length-prefixed data. The remaining cases cover
 * equality, hashing, JSON and the text meant for logs.
 */
#include "schema/message_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "velk/macos/v1/network_extension.pb.h"
#include "velk/v1/ai.pb.h"
#include "velk/v1/finding.pb.h"
#include "velk/v1/local_api.pb.h"
#include "velk/v1/observation.pb.h"

namespace velk::schema {
namespace {

using namespace std::string_literals;

// Takes ints so that values such as 0xff can be listed without a narrowing error. Zero bytes are
// kept, because the string grows by push_back and not from a C string.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
// decode the caller gets a cleared message and carries on.
template <class M>
M decoded(const std::string& wire) {
  M m;
  EXPECT_TRUE(decode(wire, m));
  return m;
}

TEST(SchemaDescriptors, CountsAndPackages) {
  // The counts cover top-level messages and enums only, so a nested type does not change them.
  // Adding or removing a top-level type means updating its row.
  struct File {
    const google::protobuf::FileDescriptor* file;
    const char* package;
    int messages;
    int enums;
  } files[] = {
      {velk::v1::ObservationEnvelope::descriptor()->file(), "velk.v1", 28, 15},
      {velk::v1::SecurityFinding::descriptor()->file(), "velk.v1", 3, 1},
      {velk::v1::SnapshotResponse::descriptor()->file(), "velk.v1", 23, 7},
      {velk::v1::AiStatus::descriptor()->file(), "velk.v1", 14, 3},
      {velk::macos::v1::CapturedFlowEvent::descriptor()->file(), "velk.macos.v1", 6, 2},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.file->name());
    EXPECT_EQ(f.file->package(), f.package);
    EXPECT_EQ(f.file->message_type_count(), f.messages);
    EXPECT_EQ(f.file->enum_type_count(), f.enums);
    for (int i = 0; i < f.file->enum_type_count(); ++i) {
      const auto* e = f.file->enum_type(i);
      // Value 0 is always the prefix and UNSPECIFIED, values numbered without gaps.
      EXPECT_EQ(e->value(0)->number(), 0);
      EXPECT_TRUE(e->value(0)->name().ends_with("_UNSPECIFIED")) << e->value(0)->name();
      for (int v = 0; v < e->value_count(); ++v) EXPECT_EQ(e->value(v)->number(), v);
    }
  }
}

TEST(SchemaCodec, EmptyInputIsAllDefaultsAndEncodesToNothing) {
  velk::v1::ObservationEnvelope env;
  ASSERT_TRUE(decode("", env));
  EXPECT_EQ(env.payload_case(), velk::v1::ObservationEnvelope::PAYLOAD_NOT_SET);
  EXPECT_FALSE(env.has_capabilities());
  EXPECT_EQ(*encode(env), "");
}

TEST(SchemaCodec, UnknownFieldIsKeptWrittenBackAndCounts) {
  // schema_version = 1, then field 99 holding the string "x".
  const std::string wire = bytes({0x08, 0x01}) + bytes({0x9a, 0x06, 0x01, 'x'});
  // The tag of field 99 is 99 * 8 + 2 = 794, which as a varint is 9a 06.
  auto env = decoded<velk::v1::ObservationEnvelope>(wire);
  EXPECT_EQ(env.schema_version(), 1u);
  // Unknown fields are written after the known ones, so the bytes match only because field 99
  // already comes last in the input.
  EXPECT_EQ(*encode(env), wire);

  velk::v1::ObservationEnvelope plain;
  plain.set_schema_version(1);
  EXPECT_FALSE(equals(env, plain));
  EXPECT_TRUE(equals(env, decoded<velk::v1::ObservationEnvelope>(wire)));
}

TEST(SchemaCodec, KnownFieldWithWrongWireTypeBecomesUnknown) {
  // observation_id (2, string) sent as a varint.
  auto env = decoded<velk::v1::ObservationEnvelope>(bytes({0x10, 0x05}));
  // Tag 0x10 is 2 * 8 + 0, field 2 as a varint. The parser sets the mismatched value aside, so the
  // string stays empty and the bytes survive encoding.
  EXPECT_EQ(env.observation_id(), "");
  EXPECT_EQ(*encode(env), bytes({0x10, 0x05}));
}

TEST(SchemaCodec, MalformedInputFailsWhole) {
  velk::v1::ObservationEnvelope env;
  struct Case {
    const char* name;
    std::string wire;
  } cases[] = {
      {"invalid utf-8 in a string", bytes({0x12, 0x01, 0xff})},
      {"length past the end", bytes({0x12, 0x05, 'a'})},
      {"varint of eleven bytes",
       bytes({0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01})},
      {"field cut short", bytes({0x08})},
      {"tag zero", bytes({0x00, 0x01})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set again before each case, so that a zero afterwards proves decode cleared the message and
    // did not just leave it untouched.
    env.set_schema_version(7);
    EXPECT_FALSE(decode(c.wire, env));
    EXPECT_EQ(env.schema_version(), 0u) << "nothing of a failed decode is kept";
  }
}

TEST(SchemaCodec, NestingIsBoundedAtOneHundred) {
  // Unknown groups are the one way to nest without bound in this schema.
  auto nested = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += bytes({0xcb, 0x06});  // start group 99
    for (int i = 0; i < depth; ++i) s += bytes({0xcc, 0x06});  // end group 99
    return s;
  };
  velk::v1::ObservationEnvelope env;
  EXPECT_TRUE(decode(nested(99), env));
  EXPECT_FALSE(decode(nested(200), env));
}

TEST(SchemaCodec, UnrecognisedEnumNumberRoundTrips) {
  auto obs = decoded<velk::v1::NetworkObservation>(bytes({0x28, 99}));  // direction = 99
  EXPECT_EQ(static_cast<int>(obs.direction()), 99);
  EXPECT_EQ(*encode(obs), bytes({0x28, 99}));
  EXPECT_TRUE(equals(obs, decoded<velk::v1::NetworkObservation>(bytes({0x28, 99}))));
  // With three named values numbered from 0 without gaps, 99 is certain to be one the enum does
  // not name.
  EXPECT_EQ(velk::v1::FlowDirection_descriptor()->value_count(), 3);
}

TEST(SchemaCodec, ExplicitPresenceAtDefaultIsWrittenAndCompared) {
  velk::v1::ApplicationIdentity with_empty;
  with_empty.set_display_name("");
  // Field 2 with length 0: explicit presence puts the field on the wire even though its value is
  // the default.
  EXPECT_EQ(*encode(with_empty), bytes({0x12, 0x00}));
  auto back = decoded<velk::v1::ApplicationIdentity>(*encode(with_empty));
  EXPECT_TRUE(back.has_display_name());

  velk::v1::ApplicationIdentity absent;
  EXPECT_EQ(*encode(absent), "");
  EXPECT_FALSE(equals(with_empty, absent));
  // The values are both empty strings, so the difference comes from the presence bit that hash
  // mixes in.
  EXPECT_NE(hash(with_empty), hash(absent));
}

TEST(SchemaCodec, MessageFieldAtDefaultIsPresent) {
  velk::v1::ObservationEnvelope env;
  // Calling the mutable accessor is enough to make the field present, without setting anything
  // inside it.
  env.mutable_capabilities();
  EXPECT_EQ(*encode(env), bytes({0x3a, 0x00}));
  EXPECT_TRUE(decoded<velk::v1::ObservationEnvelope>(bytes({0x3a, 0x00})).has_capabilities());
}

TEST(SchemaCodec, LastScalarWinsAndMessagesMerge) {
  auto env = decoded<velk::v1::ObservationEnvelope>(bytes({0x08, 0x01, 0x08, 0x02}));
  EXPECT_EQ(env.schema_version(), 2u);

  // capabilities {network_metadata} then capabilities {application_attribution}.
  auto merged = decoded<velk::v1::ObservationEnvelope>(
      bytes({0x3a, 0x02, 0x08, 0x01, 0x3a, 0x02, 0x10, 0x01}));
  // The second occurrence sets field 2 of the submessage and leaves field 1 from the first in
  // place; replacing would have lost network_metadata.
  EXPECT_TRUE(merged.capabilities().network_metadata());
  EXPECT_TRUE(merged.capabilities().application_attribution());
}

TEST(SchemaCodec, OneofKeepsTheLaterMember) {
  // network {flow_id "a"} then process {}.
  auto env =
      decoded<velk::v1::ObservationEnvelope>(bytes({0x52, 0x03, 0x0a, 0x01, 'a', 0x5a, 0x00}));
  // Tags 0x52 and 0x5a are fields 10 and 11 of the same oneof, so setting the later one discards
  // the network payload.
  EXPECT_EQ(env.payload_case(), velk::v1::ObservationEnvelope::kProcess);
  // The same message member twice merges.
  auto same = decoded<velk::v1::ObservationEnvelope>(
      bytes({0x52, 0x03, 0x0a, 0x01, 'a', 0x52, 0x02, 0x38, 0x05}));
  ASSERT_EQ(same.payload_case(), velk::v1::ObservationEnvelope::kNetwork);
  EXPECT_EQ(same.network().flow_id(), "a");
  // Tag 0x38 is field 7 as a varint, carried by the second occurrence, while flow_id came from the
  // first.
  EXPECT_EQ(same.network().bytes_sent(), 5u);
}

TEST(SchemaCodec, RepeatedEnumAcceptsPackedAndUnpacked) {
  // Tag 0x1a holds field 3 as one length-prefixed run, and 0x18 holds one element per tag. The
  // mixed input uses both, and its elements join in wire order.
  const std::string packed = bytes({0x1a, 0x03, 0x01, 0x05, 0x06});
  const std::string unpacked = bytes({0x18, 0x01, 0x18, 0x05, 0x18, 0x06});
  const std::string mixed = bytes({0x18, 0x01, 0x1a, 0x02, 0x05, 0x06});
  for (const auto& wire : {packed, unpacked, mixed}) {
    auto c = decoded<velk::v1::FileFlowCorrelation>(wire);
    ASSERT_EQ(c.file_event_kinds_size(), 3);
    EXPECT_EQ(c.file_event_kinds(1), 5);
    // Encoding uses the packed form whichever form was read, so unpacked input does not come back
    // byte for byte.
    EXPECT_EQ(*encode(c), packed);
  }
}

TEST(SchemaCodec, FloatZeroAndNegativeZero) {
  velk::v1::SecurityFinding neg, pos;
  neg.set_confidence(-0.0f);
  pos.set_confidence(0.0f);
  // Negative zero is written because its bits are not all zero, while positive zero is omitted as
  // the default. The two messages are therefore equal though their encodings differ, so bytes
  // cannot stand in for equals.
  EXPECT_EQ(encode(neg)->size(), 5u);  // tag and four bytes
  EXPECT_EQ(*encode(pos), "");
  EXPECT_TRUE(equals(neg, pos));
  EXPECT_EQ(hash(neg), hash(pos));

  velk::v1::SecurityFinding nan;
  nan.set_confidence(std::nanf(""));
  EXPECT_FALSE(equals(nan, nan));
}

TEST(SchemaCodec, Int64ExtremesRoundTrip) {
  velk::v1::ObservationEnvelope env;
  env.set_wall_time_unix_ms(-1);
  env.set_monotonic_time_ns(UINT64_MAX);
  const std::string wire = *encode(env);
  // Each value needs ten varint bytes, since 64 bits at seven per byte round up to ten, plus a
  // one-byte tag. A negative int64 is sign-extended and takes the full length.
  EXPECT_EQ(wire.size(), 1 + 10 + 1 + 10u);
  auto back = decoded<velk::v1::ObservationEnvelope>(wire);
  EXPECT_EQ(back.wall_time_unix_ms(), -1);
  EXPECT_EQ(back.monotonic_time_ns(), UINT64_MAX);
}

TEST(SchemaText, DebugDescriptionNamesOnlyTheType) {
  velk::v1::ObservationEnvelope env;
  env.set_observation_id("secret-observation");
  EXPECT_EQ(debug_description(env), "velk.v1.ObservationEnvelope");
}

TEST(SchemaText, JsonForm) {
  velk::v1::AiStatus status;
  status.set_used_cases_today(5);
  status.set_default_service_ready(false);
  status.set_remote_wake_at_unix_ms(0);  // present at its default: written
  status.set_installation_id("");
  // Keys follow field numbers and not the order of the setters above. The false
  // default_service_ready has no explicit presence, so it is left out, while the empty
  // installation_id is written.
  EXPECT_EQ(*to_json(status),
            R"({"usedCasesToday":5,"installationId":"","remoteWakeAtUnixMs":"0"})");

  velk::v1::ObservationEnvelope env;
  env.set_wall_time_unix_ms(5);
  env.set_platform(static_cast<velk::v1::Platform>(42));
  // An enum number without a name is printed as a number.
  EXPECT_EQ(*to_json(env), R"({"wallTimeUnixMs":"5","platform":42})");
}

}  // namespace
}  // namespace velk::schema
