// The wire rules on hand-built bytes: refusals with their exact texts and field paths,
// skipping, merging and last-wins, and the encoder's presence rules.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "core/schema/codec.h"

namespace velk::wire {
namespace {

// Byte builders: a key, a varint, and a length-delimited field around a body.
Bytes key(uint32_t number, uint8_t type) {
  // Takes the wire type as a plain number so that tests can build the undefined types 6 and 7.
  // Field 99 with type 0 is 792, which becomes 0x98 0x06.
  Bytes out;
  uint64_t v = (uint64_t{number} << 3) | type;
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
  return out;
}

// Repeats the encoding loop instead of calling `Writer`, so the expected bytes do not depend on
// the code under test.
Bytes varint(uint64_t v) {
  Bytes out;
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
  return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes field_varint(uint32_t number, uint64_t v) { return cat({key(number, 0), varint(v)}); }

// The length is taken from the body and therefore matches it. Cases that need a false length put a
// key and raw bytes together by hand.
Bytes field_ld(uint32_t number, const Bytes& body) {
  return cat({key(number, 2), varint(body.size()), body});
}

constexpr char kPrefix[] = "failed to decode Protobuf message: ";

// The formula turns the index of the highest set bit into a byte count: 127 has bit 6, (6 * 9 +
// 73) / 64 = 1, and 128 has bit 7, (7 * 9 + 73) / 64 = 2. The cases sit on both sides of such
// steps, and 0 is there because it has no set bit of its own.
TEST(WireFormat, VarintLengthIsComputedWithoutALoop) {
  struct Case {
    uint64_t value;
    size_t length;
  } cases[] = {{0, 1},
               {127, 1},
               {128, 2},
               {16383, 2},
               {16384, 3},
               {0xffffffffu, 5},
               {(uint64_t{1} << 63) - 1, 9},
               {uint64_t{1} << 63, 10},
               {std::numeric_limits<uint64_t>::max(), 10}};
  for (const Case& c : cases) {
    EXPECT_EQ(varint_length(c.value), c.length) << c.value;
    // Checks the table itself against the looping builder, so a wrong expected length cannot pass
    // unnoticed.
    EXPECT_EQ(varint(c.value).size(), c.length) << c.value;
  }
}

TEST(WireFormat, Utf8ValidationFollowsTheStandard) {
  struct Case {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"\xc3\xa9", true},           // é
      {"\xf0\x9f\x98\x80", true},   // emoji
      {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF
      {"\xc0\xaf", false},          // overlong
      {"\xe0\x80\xaf", false},      // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xc3", false},              // cut short
      {"\x80", false},              // stray continuation
      {"\xff", false},
  };
  for (const Case& c : cases) {
    // The size is passed along with the pointer, so a sequence cut short has to be recognised from
    // the length and not from a terminator.
    EXPECT_EQ(
        is_valid_utf8(ByteView(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size())),
        c.valid)
        << testing::PrintToString(c.bytes);
  }
}

// Nested envelope bytes for the documented example: process_id sent length-delimited
// inside the application of a network payload.
Bytes wrong_type_deep_inside() {
  // Built from the inside out, since each length needs its finished body. The result is 0x52 0x04
  // 0x12 0x02 0x22 0x00: field 10 holds field 2, which holds field 4 with type 2 and no content.
  Bytes application = field_ld(4, {});
  Bytes network = field_ld(2, application);
  return field_ld(10, network);
}

// Opens all groups and then closes them, with the same number throughout. The innermost group is
// empty, so `depth` is exactly the number of `skip_field` calls that are nested.
Bytes nested_groups(uint32_t number, int depth) {
  Bytes out;
  for (int i = 0; i < depth; ++i) {
    Bytes k = key(number, 3);
    out.insert(out.end(), k.begin(), k.end());
  }
  for (int i = 0; i < depth; ++i) {
    Bytes k = key(number, 4);
    out.insert(out.end(), k.begin(), k.end());
  }
  return out;
}

// Three rows separate the two kinds of overrun. A nested length of 5 with two bytes left is an
// underflow, found before the nested message is read. A nested length of 1 around the two bytes
// 0x08 0x01 lets the inner read succeed, because reads are bounded by the whole input, and fails
// at the end check afterwards. The nested text row does the same with a string that runs three
// bytes past its message.
TEST(WireDecode, RefusesMalformedInputWithTheExactText) {
  struct Case {
    const char* name;
    Bytes input;
    // A path appears once a declared field is being read. Bad keys and undeclared fields at the
    // top level give the bare cause, while the same failure inside a nested message carries the
    // path of the field that holds it.
    std::string text;  // after the common prefix
  } cases[] = {
      {"tag 0", {0x00}, "invalid tag value: 0"},
      {"tag 0 length-delimited", {0x02, 0x00}, "invalid tag value: 0"},
      {"wire type 6", key(1, 6), "invalid wire type value: 6"},
      {"wire type 7", key(1, 7), "invalid wire type value: 7"},
      // Tag 0 with a wire type of 6 or 7 in one byte: the wire type is judged first.
      {"tag 0 wire type 6", {0x06}, "invalid wire type value: 6"},
      {"tag 0 wire type 7", {0x07}, "invalid wire type value: 7"},
      {"tag 0 in two bytes", {0x80, 0x00}, "invalid tag value: 0"},
      {"wire type 6 in a two-byte key", {0x86, 0x01}, "invalid wire type value: 6"},
      {"key above 32 bits", varint(uint64_t{1} << 32), "invalid key value: 4294967296"},
      {"key varint cut short", {0x80}, "invalid varint"},
      {"value varint cut short",
       {0x08, 0xff},
       "ObservationEnvelope.schema_version: invalid varint"},
      {"varint of eleven bytes", cat({{0x08}, Bytes(10, 0xff), {0x01}}),
       "ObservationEnvelope.schema_version: invalid varint"},
      {"tenth varint byte of 2", cat({{0x08}, Bytes(9, 0xff), {0x02}}),
       "ObservationEnvelope.schema_version: invalid varint"},
      {"unknown varint of eleven bytes", cat({key(99, 0), Bytes(10, 0x80), {0x00}}),
       "invalid varint"},
      {"string past the input", cat({key(2, 2), {0x05, 'a'}}),
       "ObservationEnvelope.observation_id: buffer underflow"},
      {"nested length past the input", cat({key(7, 2), {0x05, 0x08, 0x01}}),
       "ObservationEnvelope.capabilities: buffer underflow"},
      {"nested field crossing its end", cat({key(7, 2), {0x01, 0x08, 0x01}}),
       "ObservationEnvelope.capabilities: delimited length exceeded"},
      {"nested text crossing its end", cat({field_ld(10, {0x0a, 0x03}), text("abc")}),
       "ObservationEnvelope.payload: delimited length exceeded"},
      {"wrong wire type deep inside", wrong_type_deep_inside(),
       "ApplicationIdentity.process_id: NetworkObservation.application: "
       "ObservationEnvelope.payload: invalid wire type: LengthDelimited (expected Varint)"},
      {"string sent as varint", field_varint(2, 1),
       "ObservationEnvelope.observation_id: invalid wire type: Varint (expected "
       "LengthDelimited)"},
      {"message sent as fixed32", cat({key(7, 5), {1, 2, 3, 4}}),
       "ObservationEnvelope.capabilities: invalid wire type: ThirtyTwoBit (expected "
       "LengthDelimited)"},
      {"enum sent as fixed64", cat({key(5, 1), Bytes(8, 0)}),
       "ObservationEnvelope.platform: invalid wire type: SixtyFourBit (expected Varint)"},
      {"repeated text sent as varint", field_ld(13, field_varint(2, 1)),
       "DnsObservation.addresses: ObservationEnvelope.payload: invalid wire type: Varint "
       "(expected LengthDelimited)"},
      {"declared field as a group", cat({key(1, 3), key(1, 4)}),
       "ObservationEnvelope.schema_version: invalid wire type: StartGroup (expected Varint)"},
      {"text not UTF-8", field_ld(2, {0xff}),
       "ObservationEnvelope.observation_id: invalid string value: data is not UTF-8 encoded"},
      {"stray end group", key(99, 4), "unexpected end group tag"},
      {"group closed by another number", cat({key(99, 3), key(98, 4)}), "unexpected end group tag"},
      {"unknown fixed32 cut short", cat({key(99, 5), {1, 2}}), "buffer underflow"},
      {"unknown fixed64 cut short", cat({key(99, 1), {1, 2, 3}}), "buffer underflow"},
      {"unknown bytes past the input", cat({key(99, 2), {0x03, 1}}), "buffer underflow"},
      {"unknown group never closed", key(99, 3), "invalid varint"},
      {"groups nested 101 deep", nested_groups(99, 101), "recursion limit reached"},
      {"groups nested 100 deep inside a nested message", field_ld(7, nested_groups(99, 100)),
       "ObservationEnvelope.capabilities: recursion limit reached"},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, since the assertions below are the same for every row.
    SCOPED_TRACE(c.name);
    auto result = schema_decode_envelope(c.input);
    // Must stop the test on failure, because `error()` is read next. It leaves the whole function,
    // so later rows do not run either.
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(), kPrefix + c.text);
  }
}

// The accepted side of the two recursion rows above. The outermost of 100 groups is skipped with
// budget 100 and the innermost with 1, which is still above 0. Inside a message one unit is
// already spent, so 99 is the deepest nesting that passes there.
TEST(WireDecode, NestingUpToTheBudgetIsAccepted) {
  EXPECT_TRUE(schema_decode_envelope(nested_groups(99, 100)).ok());
  EXPECT_TRUE(schema_decode_envelope(field_ld(7, nested_groups(99, 99))).ok());
}

TEST(WireDecode, ErrorsCarryTheirKindAndOperands) {
  auto result = schema_decode_envelope(wrong_type_deep_inside());
  ASSERT_FALSE(result.ok());
  const WireDecodeError& e = result.error();
  EXPECT_EQ(e.kind, WireDecodeError::Kind::kWrongWireType);
  EXPECT_EQ(e.actual, WireType::kLengthDelimited);
  EXPECT_EQ(e.expected, WireType::kVarint);
  // Has to hold before the elements are indexed. Entry 0 is the innermost field and entry 2 the
  // outermost, in the order in which the failing calls returned.
  ASSERT_EQ(e.context.size(), 3u);
  EXPECT_EQ(e.context[0].first, "ApplicationIdentity");
  EXPECT_EQ(e.context[2].second, "payload");
}

// The declared field comes after the undeclared ones of other wire types, so `schema_version` can
// be 7 only if each skip stopped exactly at the next key. A skip that is one byte off would
// misread what follows. The group also holds fields 1 and 2, numbers that the envelope declares
// for itself.
TEST(WireDecode, UndeclaredFieldsOfEveryWireTypeAreSkipped) {
  Bytes input = cat({
      field_varint(99, 12345), cat({key(98, 1), Bytes(8, 7)}), field_ld(97, text("ignored")),
      cat({key(96, 3), field_varint(1, 5), field_ld(2, text("x")), key(96, 4)}),
      cat({key(95, 5), Bytes(4, 9)}), field_varint(1, 7),  // schema_version, after all of them
      field_varint(8, 1),  // reserved in the envelope, so undeclared
  });
  auto result = schema_decode_envelope(input);
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_EQ(result->schema_version, 7u);
  EXPECT_EQ(result->payload.index(), ObservationEnvelope::kNoPayload);
}

// A message has no header or terminator, so zero bytes decode successfully and leave each field at
// its default.
TEST(WireDecode, EmptyInputIsTheDefaultRecord) {
  auto result = schema_decode_envelope({});
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value(), ObservationEnvelope{});
}

TEST(WireDecode, ScalarsKeepTheLastValueAndNarrowAsTheSchemaSays) {
  Bytes input = cat({
      field_varint(1, 1), field_varint(1, (uint64_t{1} << 32) + 5),  // uint32 keeps the low 32 bits
      field_ld(2, text("first")), field_ld(2, text("second")),
      field_varint(3, std::numeric_limits<uint64_t>::max()),  // int64 -1
      field_varint(5, 0x80000000u),                           // enum 2^31 is negative
  });
  auto result = schema_decode_envelope(input);
  ASSERT_TRUE(result.ok()) << result.error().text();
  // Shows two rules at once: the second value replaces the 1, and 4294967301 loses bit 32 and
  // becomes 5.
  EXPECT_EQ(result->schema_version, 5u);
  EXPECT_EQ(result->observation_id, "second");
  EXPECT_EQ(result->wall_time_unix_ms, -1);
  // An enum is kept as a signed 32-bit number. 2^31 wraps to the lowest value and is not refused.
  EXPECT_EQ(result->platform, std::numeric_limits<int32_t>::min());
}

// The byte 0x20 is the key of field 4 as a varint. Nine bytes of 0xff supply 63 bits and the final
// 1 supplies bit 63. A final byte of 2 would need a 65th bit and is among the refused inputs
// above.
TEST(WireDecode, TenByteVarintEndingInOneIsTheLargestValue) {
  auto result = schema_decode_envelope(cat({{0x20}, Bytes(9, 0xff), {0x01}}));
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_EQ(result->monotonic_time_ns, std::numeric_limits<uint64_t>::max());
}

TEST(WireDecode, MessagesMergeRepeatedFieldsAppendAndOptionalsRecordPresence) {
  Bytes input = cat({
      field_ld(7, field_varint(1, 1)),   // capabilities.network_metadata
      field_ld(7, field_varint(10, 1)),  // capabilities.enforcement, merged
      field_ld(11, cat({field_varint(1, 1), field_varint(3, 0)})),  // process, parent 0
  });
  auto result = schema_decode_envelope(input);
  ASSERT_TRUE(result.ok()) << result.error().text();
  ASSERT_TRUE(result->capabilities.has_value());
  // Set by the first of the two `capabilities` fields. It would be lost if the second one replaced
  // the message instead of merging into it.
  EXPECT_TRUE(result->capabilities->network_metadata);
  EXPECT_TRUE(result->capabilities->enforcement);
  ASSERT_EQ(result->payload.index(), ObservationEnvelope::kProcess);
  const auto& process = std::get<ObservationEnvelope::kProcess>(result->payload);
  // Zero was sent explicitly, so the optional holds 0. An absent field leaves it empty, as
  // `application` shows.
  EXPECT_EQ(process.parent_process_id, std::optional<uint32_t>(0));
  EXPECT_FALSE(process.application.has_value());

  // Each occurrence of a repeated field appends one element in input order, and an element of
  // length 0 counts too.
  Bytes dns = field_ld(13, cat({field_ld(2, text("10.0.0.1")), field_ld(2, text(""))}));
  auto dns_result = schema_decode_envelope(dns);
  ASSERT_TRUE(dns_result.ok());
  EXPECT_THAT(std::get<ObservationEnvelope::kDns>(dns_result->payload).addresses,
              testing::ElementsAre("10.0.0.1", ""));
}

TEST(WireDecode, OneofCasesMergeOrReplace) {
  // The same case twice merges into one value.
  Bytes same = cat({field_ld(10, field_ld(1, text("flow"))), field_ld(10, field_varint(7, 9))});
  auto merged = schema_decode_envelope(same);
  ASSERT_TRUE(merged.ok());
  const auto& network = std::get<ObservationEnvelope::kNetwork>(merged->payload);
  EXPECT_EQ(network.flow_id, "flow");
  EXPECT_EQ(network.bytes_sent, 9u);

  // Another case starts from a fresh value and replaces the first; coming back to the
  // first case does not bring its old fields back.
  Bytes other = cat({field_ld(10, field_ld(1, text("flow"))), field_ld(11, field_varint(1, 2)),
                     field_ld(10, field_varint(7, 3))});
  auto replaced = schema_decode_envelope(other);
  ASSERT_TRUE(replaced.ok());
  const auto& again = std::get<ObservationEnvelope::kNetwork>(replaced->payload);
  EXPECT_EQ(again.flow_id, "");
  EXPECT_EQ(again.bytes_sent, 3u);

  // The last declared case in the input decides the index. Selection follows from the key being
  // present and not from the value, so a status of 0 still selects. An undeclared field selects
  // nothing.
  struct Case {
    const char* name;
    Bytes input;
    size_t index;
  } commands[] = {
      {"cancel then status", cat({field_ld(4, text("r1")), field_varint(1, 1)}),
       AiCommand::kStatus},
      {"status false still selects", field_varint(1, 0), AiCommand::kStatus},
      {"only an undeclared field", field_varint(12, 1), AiCommand::kNoCommand},
  };
  for (const Case& c : commands) {
    SCOPED_TRACE(c.name);
    auto result = api_decode_ai_command(c.input);
    ASSERT_TRUE(result.ok()) << result.error().text();
    EXPECT_EQ(result->command.index(), c.index);
  }
  // A text case sent twice does not merge: the second value replaces the first.
  auto cancel = api_decode_ai_command(cat({field_ld(4, text("a")), field_ld(4, text("b"))}));
  ASSERT_TRUE(cancel.ok());
  EXPECT_EQ(std::get<AiCommand::kCancel>(cancel->command), "b");
}

TEST(WireDecode, UpdateMessagesUseTheSameRules) {
  auto block = api_merge_block_update(cat({field_ld(1, text("/bin/a")), field_varint(2, 1),
                                           field_ld(3, text("")), field_ld(1, text("/bin/b"))}));
  ASSERT_TRUE(block.ok());
  EXPECT_EQ(block->executable_path, "/bin/b");
  EXPECT_TRUE(block->blocked);
  EXPECT_EQ(block->rule_id, std::optional<std::string>(""));

  // 0xc3 opens a two-byte sequence that never continues. The error path shows that nested update
  // messages list their fields from the innermost outwards, as envelopes do.
  auto trust = api_merge_trust_update(field_ld(2, field_ld(2, {0xc3})));
  ASSERT_FALSE(trust.ok());
  EXPECT_EQ(trust.error().text(),
            std::string(kPrefix) +
                "TrustSubject.signer: TrustUpdate.subject: invalid string value: data is not "
                "UTF-8 encoded");

  // The 64-bit varint of all ones narrows to -1 in a 32-bit enum field.
  auto rule = api_merge_rule_setting_update(field_varint(3, std::numeric_limits<uint64_t>::max()));
  ASSERT_TRUE(rule.ok());
  EXPECT_EQ(rule->severity_override, std::optional<int32_t>(-1));

  // These two bytes would be refused in a text field, since 0xff cannot occur in UTF-8.
  auto response = api_decode_ai_ingest_response(field_ld(2, {0xff, 0x00}));
  ASSERT_TRUE(response.ok()) << "bytes are not UTF-8 checked";
  EXPECT_EQ(response->response, (Bytes{0xff, 0x00}));
}

TEST(WireEncode, WritesOnlyWhatThePresenceRulesSay) {
  struct Case {
    const char* name;
    Bytes encoded;
    Bytes expected;
  };
  CollectorCapabilities all;
  // Sets every member that `fields()` lists, through its member pointer. A capability added to
  // that list changes the encoding, and the expected bytes below then have to grow with it.
  std::apply([&](const auto&... defs) { ((all.*(defs.member) = true), ...); },
             CollectorCapabilities::fields());

  FileFlowCorrelation negative_zero;
  // Negative zero compares equal to 0, and the expected output is empty: the default test goes by
  // value and not by bit pattern.
  negative_zero.confidence = -0.0f;
  FileFlowCorrelation nan;
  // NaN compares unequal to everything, zero included, so it counts as set and is written.
  nan.confidence = std::numeric_limits<float>::quiet_NaN();
  FileFlowCorrelation kinds;
  // In a packed list the elements share one key and one length. 1 takes one byte and -1, widened
  // to 64 bits, takes ten, which gives the length 11 in the expected bytes.
  kinds.file_event_kinds = {1, -1};
  FileFlowCorrelation empty_kinds;

  IpLocation zero_latitude;
  // A field with explicit presence is written even at zero: key 0x29 is field 5 as a 64-bit value,
  // followed by eight zero bytes.
  zero_latitude.latitude = 0.0;
  IpLocation only_asn;
  only_asn.autonomous_system_number = 0;

  AiReply empty_sample;
  empty_sample.exported_sample = Bytes{};

  NetworkFlow empty_destination;
  // A present message without content still costs its key and a length of 0; leaving it out would
  // read back as absent.
  empty_destination.destination.emplace();

  SecurityFinding empty_application_id;
  empty_application_id.application_id = "";
  // List elements have no default to omit, so each one gets its own key 0x42, the one of length 0
  // as well.
  empty_application_id.related_flow_ids = {"", "x"};

  RuleStatus negative_enum;
  // Negative enums are sign-extended to 64 bits before encoding and take ten bytes. For -2 the
  // first byte is 0x7e with the continuation bit, 0xfe.
  negative_enum.state = -2;

  TrustedBehavior defaults;  // implicit fields at their defaults write nothing

  // Fifteen one-byte keys and five two-byte keys, each followed by the byte 1: 45 bytes.
  Bytes all_expected;
  // Field 15 gives the key 120, which fits one byte; field 16 gives 128 and needs two.
  for (uint32_t n = 1; n <= 20; ++n) all_expected = cat({all_expected, key(n, 0), {0x01}});
  ASSERT_EQ(all_expected.size(), 15u * 2 + 5u * 3);

  // Key 0x3d is field 7 as a 32-bit value, followed by the quiet NaN 0x7fc00000 with its lowest
  // byte first.
  Bytes nan_bits = {0x3d, 0, 0, 0xc0, 0x7f};
  Bytes nine_ff = Bytes(9, 0xff);
  Case cases[] = {
      {"all capabilities", encode_message(all), all_expected},
      {"negative zero float", encode_message(negative_zero), {}},
      {"NaN float", encode_message(nan), nan_bits},
      {"packed negative enum", encode_message(kinds), cat({{0x1a, 11, 0x01}, nine_ff, {0x01}})},
      {"empty packed list", encode_message(empty_kinds), {}},
      {"present zero double", encode_message(zero_latitude), cat({{0x29}, Bytes(8, 0)})},
      {"present zero integer", encode_message(only_asn), {0x38, 0x00}},
      {"present empty bytes", encode_message(empty_sample), {0x22, 0x00}},
      {"present empty message", encode_message(empty_destination), {0x2a, 0x00}},
      {"present empty text and empty list element",
       encode_message(empty_application_id),
       {0x3a, 0x00, 0x42, 0x00, 0x42, 0x01, 'x'}},
      {"negative enum", encode_message(negative_enum), cat({{0x10, 0xfe}, Bytes(8, 0xff), {0x01}})},
      {"defaults", encode_message(defaults), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.encoded, c.expected);
  }
}

TEST(WireEncode, NestedLengthsAreExact) {
  SnapshotResponse snapshot;
  // A reference into the vector, valid as long as no further flow is added.
  NetworkFlow& flow = snapshot.flows.emplace_back();
  // 200 is above 127, so the length becomes 0xc8 0x01. A size computation that assumed one byte
  // would make the enclosing lengths wrong too.
  flow.id = std::string(200, 'f');  // a two-byte length inside a nested message
  flow.capabilities.emplace().device_management = true;
  snapshot.effective_capabilities.emplace();
  Bytes bytes = api_encode_snapshot_response(snapshot);
  EXPECT_EQ(bytes.size(), encoded_length(snapshot));
  auto back = decode_message<SnapshotResponse>(bytes);
  ASSERT_TRUE(back.ok()) << back.error().text();
  // The total size alone does not prove the inner lengths. Decoding does, because a wrong one
  // would shift the fields that follow or fail the end check of its message.
  EXPECT_EQ(back.value(), snapshot);
}

}  // namespace
}  // namespace velk::wire
