/*
 * Pins down the exact text of a case, what the reader accepts and refuses, and the key order of
 * the value tree. One sample case and its JSON text are the reference: writing must give that text
 * and reading must give the case back, while the refusal cases are largely made by changing one
 * fragment of it. Two small builders put a handwritten event or attribute value into a minimal
 * case, which lets the tests feed the reader forms the structs cannot hold.
 */
#include "core/ai/case_document.h"

#include <gtest/gtest.h>

#include <string>

#include "core/records/json_reader.h"

namespace velk::ai {
namespace {

// The worked example: one finding about one connection.
Payload worked_example() {
  // schema_version and the two flags are left at their struct defaults, which the expected text
  // spells out as 2, false and false.
  Payload p;
  p.allowlist_version = "2026-10-22.2";
  p.mode = PayloadMode::kExplain;
  p.entities.push_back(Entity{"n1", EntityKind::kApp, "<APP_1>", {}});
  Entity ip{"n2", EntityKind::kIp, "<IP_1>", {}};
  // The names go in out of order on purpose for the comparison: the text must list address_class,
  // asn, asn_operator, asn_operator_class. A name that is the start of another sorts before it.
  ip.attrs["asn_operator_class"] = Attribute::of_text("cdn");
  ip.attrs["asn"] = Attribute::of_number(13335);
  ip.attrs["address_class"] = Attribute::of_text("public");
  ip.attrs["asn_operator"] = Attribute::of_text("cloudflare");
  p.entities.push_back(ip);
  Event e;
  e.id = "e1";
  e.kind = EventKind::kConnect;
  e.subject = "n1";
  e.object = "n2";
  e.t_rel_s = 42;
  e.bytes_bucket = 12;
  e.port = 443;
  e.protocol = core::TransportProtocol::kTcp;
  e.quality = core::EvidenceQuality::kExact;
  p.events.push_back(e);
  p.findings.push_back(Finding{"r1", "NET-BEACON-001", {"e1"}});
  return p;
}

// ReaderIsStrict searches this text for fragments to replace, so a change here must keep those
// fragments findable as well as match what the writer gives for worked_example.
constexpr std::string_view kWorkedExampleText =
    R"({"schema_version":2,"contains_payload":false,"contains_credentials":false,)"
    R"("allowlist_version":"2026-10-22.2","mode":"explain","entities":[)"
    R"({"id":"n1","type":"app","label":"<APP_1>","attrs":{}},)"
    R"({"id":"n2","type":"ip","label":"<IP_1>","attrs":{"address_class":"public","asn":13335,)"
    R"("asn_operator":"cloudflare","asn_operator_class":"cdn"}}],)"
    R"("events":[{"id":"e1","kind":"connect","subject":"n1","object":"n2","t_rel_s":42,)"
    R"("bytes_bucket":12,"port":443,"protocol":"tcp","quality":"exact"}],)"
    R"("findings":[{"id":"r1","rule_id":"NET-BEACON-001","event_ids":["e1"]}]})";

std::string serialize(const Payload& p) {
  std::string out;
  ai_json_payload_serialize(p, out);
  return out;
}

// A minimal readable case, with `event` spliced in as the one event.
std::string case_with_event(std::string_view event) {
  // The event goes in unescaped and unchecked, so a caller can leave out keys or give a number too
  // wide for its field.
  return std::string(R"({"schema_version":2,"contains_payload":false,"contains_credentials":false,)"
                     R"("allowlist_version":"v","mode":"clues","entities":[],"events":[)") +
         std::string(event) + R"(],"findings":[]})";
}

// The value lands right after the key x, still inside attrs. A caller can therefore end it and add
// another member, as the repeated-name test does.
std::string case_with_attr(std::string_view value) {
  return std::string(R"({"schema_version":2,"contains_payload":false,"contains_credentials":false,)"
                     R"("allowlist_version":"v","mode":"clues","entities":[{"id":"n1","type":"ip",)"
                     R"("label":"<IP_1>","attrs":{"x":)") +
         std::string(value) + R"(}}],"events":[],"findings":[]})";
}

TEST(CaseDocumentTest, WorkedExampleIsWrittenByteForByteAndReadBack) {
  const Payload p = worked_example();
  const std::string text = serialize(p);
  EXPECT_EQ(text, kWorkedExampleText);
  EXPECT_EQ(serialize(worked_example()), text) << "the same case gives the same bytes";

  Result<Payload> read = ai_wire_payload_parse(text);
  ASSERT_TRUE(read.ok()) << read.error().message;
  // Equal structs show that no field is lost on the way through text. The second writing shows
  // that a case that was read gives the same bytes as one that was built.
  EXPECT_EQ(read.value(), p);
  EXPECT_EQ(serialize(read.value()), text);
}

TEST(CaseDocumentTest, SerializeAppendsToExistingText) {
  // Covers the branch for a string that already holds text; the serialize helper starts from an
  // empty one and covers the other.
  std::string out = "prefix:";
  ai_json_payload_serialize(worked_example(), out);
  EXPECT_EQ(out, "prefix:" + std::string(kWorkedExampleText));
}

TEST(CaseDocumentTest, AbsentValuesAreWrittenAsNullAndMissingKeysReadAsAbsent) {
  Payload p;
  p.allowlist_version = "v";
  p.mode = PayloadMode::kClues;
  p.entities.push_back(Entity{"n1", EntityKind::kHost, "<HOST_1>", {}});
  // object, bytes_bucket, port and protocol stay empty and must appear as null. t_rel_s also keeps
  // its default, but it is not optional and must appear as 0.
  Event e;
  e.id = "e1";
  e.kind = EventKind::kDnsConfigChanged;
  e.subject = "n1";
  e.quality = core::EvidenceQuality::kCorrelated;
  p.events.push_back(e);
  const std::string text = serialize(p);
  EXPECT_NE(
      text.find(R"("object":null,"t_rel_s":0,"bytes_bucket":null,"port":null,"protocol":null)"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("attrs":{})"), std::string::npos);
  EXPECT_NE(text.find(R"("findings":[])"), std::string::npos);

  Result<Payload> with_nulls = ai_wire_payload_parse(text);
  // The same event again with the four optional keys left out instead of null. t_rel_s has to stay
  // although 0 is its default, since a missing required key is an error.
  Result<Payload> without_keys = ai_wire_payload_parse(case_with_event(
      R"({"id":"e1","kind":"dns_config_changed","subject":"n1","t_rel_s":0,"quality":"correlated"})"));
  ASSERT_TRUE(with_nulls.ok());
  ASSERT_TRUE(without_keys.ok()) << without_keys.error().message;
  EXPECT_EQ(with_nulls.value().events, p.events);
  EXPECT_EQ(without_keys.value().events, p.events);
}

TEST(CaseDocumentTest, EscapesStringsMinimally) {
  Payload p;
  // The length of 16 counts bytes, with the last letter taking two: 0xc3 and 0xa9 are the UTF-8
  // form of one non-ASCII letter.
  p.allowlist_version = std::string("q\"b\\s/\b\t\n\f\r\x01\x1f\x7f\xc3\xa9", 16);
  const std::string text = serialize(p);
  // Quote, backslash and control characters are escaped, by the short form where JSON has one,
  // else in lower-case hex as for 0x01 and 0x1f. The slash, 0x7f and the two-byte letter pass
  // unchanged. Those last bytes stand in an ordinary literal because a raw literal would keep the
  // hex escapes as plain characters.
  EXPECT_NE(text.find(R"("allowlist_version":"q\"b\\s/\b\t\n\f\r\u0001\u001f)"
                      "\x7f\xc3\xa9\""),
            std::string::npos)
      << text;
  Result<Payload> read = ai_wire_payload_parse(text);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value().allowlist_version, p.allowlist_version);
}

// One input that must be refused. The message is matched by a part of it, so its position and
// other wording may vary.
struct RejectCase {
  const char* name;
  std::string text;
  const char* message_part;  // the error must name this
};

TEST(CaseDocumentTest, ReaderIsStrict) {
  const std::string good = std::string(kWorkedExampleText);
  // Changes the first occurrence only, so the fragment with empty attrs hits entity n1. The EXPECT
  // reports a fragment that the sample no longer contains, which would otherwise leave a case
  // testing nothing.
  auto replace = [&](std::string_view from, std::string_view to) {
    std::string out = good;
    const size_t at = out.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    out.replace(at, from.size(), to);
    return out;
  };
  // The width cases sit one past the limit: 4294967296 is 2 to the 32nd and 65536 is 2 to the
  // 16th. 1.0 and 1e2 are whole numbers in value, yet refused for their form. A second protocol
  // key counts as a duplicate even when its value is null. With both mode and events missing, the
  // error names mode, which comes first in the member table.
  const RejectCase cases[] = {
      {"unknown key in case", replace(R"("mode":"explain",)", R"("mode":"explain","extra":1,)"),
       "unknown field `extra`"},
      {"unknown key in entity", replace(R"("attrs":{}})", R"("attrs":{},"x":null})"),
       "unknown field `x`"},
      {"unknown key in event", replace(R"("quality":"exact")", R"("quality":"exact","note":"")"),
       "unknown field `note`"},
      {"unknown key in finding", replace(R"("event_ids":["e1"])", R"("event_ids":["e1"],"k":[])"),
       "unknown field `k`"},
      {"entity type twice", replace(R"("type":"app",)", R"("type":"app","type":"app",)"),
       "duplicate field `type`"},
      {"protocol twice", replace(R"("protocol":"tcp",)", R"("protocol":"tcp","protocol":null,)"),
       "duplicate field `protocol`"},
      {"event without t_rel_s", replace(R"("t_rel_s":42,)", ""), "missing field `t_rel_s`"},
      {"case without mode and events",
       R"({"schema_version":2,"contains_payload":false,"contains_credentials":false,)"
       R"("allowlist_version":"v","entities":[],"findings":[]})",
       "missing field `mode`"},
      {"mode in other case", replace(R"("mode":"explain")", R"("mode":"Explain")"),
       "unknown variant `Explain`"},
      {"enum as object", replace(R"("mode":"explain")", R"("mode":{"explain":null})"), "variant"},
      {"schema_version too wide",
       replace(R"("schema_version":2)", R"("schema_version":4294967296)"), "u32"},
      {"port too wide", replace(R"("port":443)", R"("port":65536)"), "u16"},
      {"negative t_rel_s", replace(R"("t_rel_s":42)", R"("t_rel_s":-1)"), "u64"},
      {"integer with fraction", replace(R"("t_rel_s":42)", R"("t_rel_s":1.0)"), "u64"},
      {"integer with exponent", replace(R"("t_rel_s":42)", R"("t_rel_s":1e2)"), "u64"},
      {"null for a required value", replace(R"("label":"<APP_1>")", R"("label":null)"), "a string"},
      {"trailing characters", good + " x", "trailing characters"},
      {"a boolean as text", replace(R"("contains_payload":false)", R"("contains_payload":"false")"),
       "a boolean"},
  };
  for (const RejectCase& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Payload> read = ai_wire_payload_parse(c.text);
    // ASSERT ends the test at a text that was wrongly accepted, because there is then no error to
    // inspect. A wrong code or message is only recorded, and the loop goes on.
    ASSERT_FALSE(read.ok()) << c.text;
    EXPECT_EQ(read.error().code, records::kReadErrorCode);
    EXPECT_NE(read.error().message.find(c.message_part), std::string::npos) << read.error().message;
  }
}

TEST(CaseDocumentTest, ReaderAcceptsWhiteSpaceAroundAndWideButValidValues) {
  // Space, tab, carriage return and line feed are the four characters JSON counts as white space;
  // each stands on both sides here.
  const std::string text = " \t\r\n" + std::string(kWorkedExampleText) + " \n\t\r";
  EXPECT_TRUE(ai_wire_payload_parse(text).ok());

  // A bytes_bucket of 255 fits its width; the outbound validation refuses it later.
  Result<Payload> wide = ai_wire_payload_parse(case_with_event(
      R"({"id":"e1","kind":"connect","subject":"n1","t_rel_s":0,"bytes_bucket":255,"quality":"exact"})"));
  ASSERT_TRUE(wide.ok()) << wide.error().message;
  // An empty optional would not equal 255, so this also shows that the value was stored.
  EXPECT_EQ(wide.value().events[0].bytes_bucket, 255);
  // 256 is one past uint8_t and must be refused, not cut down to 0.
  EXPECT_FALSE(
      ai_wire_payload_parse(
          case_with_event(
              R"({"id":"e1","kind":"connect","subject":"n1","t_rel_s":0,"bytes_bucket":256,"quality":"exact"})"))
          .ok());
}

TEST(CaseDocumentTest, AttributeValuesReadByTheirJsonForm) {
  struct Row {
    const char* json;
    std::optional<Attribute> expected;  // nothing: rejected with the untagged-enum text
  };
  // The first row is the largest uint64_t and 18446744073709551616 is one more, so the limit is
  // tested from both sides. Text 5 must stay text and not turn into a number. Null is refused here
  // although optional event fields accept it.
  const Row rows[] = {
      {"18446744073709551615", Attribute::of_number(18446744073709551615ULL)},
      {"0", Attribute::of_number(0)},
      {R"("5")", Attribute::of_text("5")},
      {"true", Attribute::of_bool(true)},
      {"false", Attribute::of_bool(false)},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"1e2", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"null", std::nullopt},
      {"[]", std::nullopt},
      {"{}", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.json);
    Result<Payload> read = ai_wire_payload_parse(case_with_attr(row.json));
    // Rows without an expected value end in this branch, so the dereference of expected further
    // down is reached only when there is one.
    if (!row.expected) {
      ASSERT_FALSE(read.ok());
      EXPECT_NE(read.error().message.find(kAttributeMismatch), std::string::npos)
          << read.error().message;
      continue;
    }
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ(read.value().entities[0].attrs.at("x"), *row.expected);
    // Written back unchanged.
    EXPECT_NE(serialize(read.value()).find(std::string(R"("x":)") + row.json), std::string::npos);
  }
}

TEST(CaseDocumentTest, RepeatedAttributeNameKeepsTheLaterValue) {
  // The spliced text gives x the number 1 and then the text two. Attribute names are free map
  // keys, so a repeat is accepted, unlike a repeated struct key such as type. The comparison
  // covers the number field too, so a leftover 1 beside the new text would fail.
  Result<Payload> read = ai_wire_payload_parse(case_with_attr(R"(1,"x":"two")"));
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(read.value().entities[0].attrs.at("x"), Attribute::of_text("two"));
}

TEST(CaseDocumentTest, NestingStopsAtTheHundredTwentyEighthLevel) {
  // The case object is level 1, entities level 2, an entity level 3, attrs level 4; an
  // attribute value of k nested arrays reaches level 4 + k.
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // 123 arrays below level 4 reach level 127, which is still read through. The refusal is then the
  // ordinary one for a list as attribute value.
  Result<Payload> at_127 = ai_wire_payload_parse(case_with_attr(nested(123)));
  ASSERT_FALSE(at_127.ok());
  EXPECT_NE(at_127.error().message.find(kAttributeMismatch), std::string::npos)
      << at_127.error().message;
  // One array more gives 4 + 124 = 128, and the depth limit now stops the read. Both texts are
  // refused, so only the message shows on which side of the limit each one lies.
  Result<Payload> at_128 = ai_wire_payload_parse(case_with_attr(nested(124)));
  ASSERT_FALSE(at_128.ok());
  EXPECT_NE(at_128.error().message.find("recursion limit exceeded"), std::string::npos)
      << at_128.error().message;
  // Far deeper input fails the same way, without exhausting the stack.
  EXPECT_FALSE(ai_wire_payload_parse(case_with_attr(nested(100000))).ok());
}

TEST(CaseDocumentTest, ValueTreeOrdersEveryObjectByKeyBytes) {
  // Takes the same case as the text tests, so the two expected strings differ in key order alone:
  // here attrs comes before id, and schema_version is last. Entities n1 and n2 keep their places,
  // as lists are not sorted.
  const JsonValue tree = ai_wire_payload_to_value(worked_example());
  EXPECT_EQ(json_value_text(tree),
            R"({"allowlist_version":"2026-10-22.2","contains_credentials":false,)"
            R"("contains_payload":false,"entities":[)"
            R"({"attrs":{},"id":"n1","label":"<APP_1>","type":"app"},)"
            R"({"attrs":{"address_class":"public","asn":13335,"asn_operator":"cloudflare",)"
            R"("asn_operator_class":"cdn"},"id":"n2","label":"<IP_1>","type":"ip"}],)"
            R"("events":[{"bytes_bucket":12,"id":"e1","kind":"connect","object":"n2","port":443,)"
            R"("protocol":"tcp","quality":"exact","subject":"n1","t_rel_s":42}],)"
            R"("findings":[{"event_ids":["e1"],"id":"r1","rule_id":"NET-BEACON-001"}],)"
            R"("mode":"explain","schema_version":2})");
  // Clears one plain text and one enum, which the tree builder turns into null in different ways:
  // object through optional_text, protocol by its own test.
  Payload absent = worked_example();
  absent.events[0].object.reset();
  absent.events[0].protocol.reset();
  const JsonValue with_nulls = ai_wire_payload_to_value(absent);
  const JsonValue& event = with_nulls.find("events")->array[0];
  // The key must be present with a null value; leaving it out of the object would not do.
  EXPECT_EQ(event.find("object")->kind, JsonValue::Kind::kNull);
  EXPECT_EQ(event.find("protocol")->kind, JsonValue::Kind::kNull);
}

}  // namespace
}  // namespace velk::ai
