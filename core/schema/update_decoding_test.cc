// The three update decoders, fed with messages written by libprotobuf (or by hand where
// libprotobuf cannot write the fault), checked for their engine forms and refusal texts.

#include "core/schema/update_decoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velk/v1/local_api.pb.h"

namespace velk::core {
namespace {

namespace pb = ::velk::v1;

// Borrows the string's storage. Passing a temporary is fine inside one call expression, since it
// lives until that expression ends, but a view kept in a variable would dangle.
wire::ByteView view(const std::string& bytes) {
  return wire::ByteView(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// A template because the three decoders return different Outcome types. When a message is accepted
// by mistake it records the failure and returns an empty text, so error() is not called on a
// success.
template <class Decoded>
std::string refusal(const Decoded& decoded) {
  EXPECT_FALSE(decoded.ok());
  return decoded.ok() ? std::string() : decoded.error().message;
}

TEST(UpdateDecodingTest, BlockUpdateKeepsRuleIdPresenceAsSent) {
  struct Case {
    const char* name;
    std::optional<std::string> rule_id;
  };
  const Case cases[] = {{"absent", std::nullopt}, {"empty", ""}, {"any text", "not a rule"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pb::BlockUpdate update;
    update.set_executable_path("/usr/bin/curl");
    update.set_blocked(true);
    // Setting an optional field marks it present even with an empty text, so the absent case has
    // to skip the setter.
    if (c.rule_id) update.set_rule_id(*c.rule_id);
    auto decoded = decode_block_update(view(update.SerializeAsString()));
    ASSERT_TRUE(decoded.ok()) << decoded.error().display();
    EXPECT_EQ(decoded.value(), (BlockRequest{"/usr/bin/curl", c.rule_id, true}));
  }
}

TEST(UpdateDecodingTest, BlockUpdateWithoutPathIsRefused) {
  pb::BlockUpdate update;
  // The path is left unset. A plain proto3 string has no presence, so a missing path and an empty
  // one reach the decoder alike, and both get this refusal.
  update.set_blocked(true);
  auto decoded = decode_block_update(view(update.SerializeAsString()));
  EXPECT_EQ(refusal(decoded), "executable_path must not be empty");
  EXPECT_EQ(decoded.error().display(), "invalid request: executable_path must not be empty");
}

// mutable_subject() creates the subject even when both texts are empty, so an empty path here
// tests the length check and not the missing-subject check.
pb::TrustUpdate trust_update(std::string rule_id, std::string path, std::string signer) {
  pb::TrustUpdate update;
  update.set_rule_id(std::move(rule_id));
  update.mutable_subject()->set_executable_path(std::move(path));
  update.mutable_subject()->set_signer(std::move(signer));
  update.set_trusted(true);
  return update;
}

TEST(UpdateDecodingTest, TrustUpdateChecksInOrder) {
  // The two sizes sit on either side of kMaxTrustTextBytes: the last accepted and the first
  // refused.
  const std::string limit(1024, 'r');
  const std::string over(1025, 'x');
  struct Case {
    const char* name;
    pb::TrustUpdate update;
    std::string refusal;  // empty: accepted
  };
  pb::TrustUpdate no_subject;
  no_subject.set_rule_id("APP-SIGN-001");
  // Entries with two faults pin the order of the checks. The default message lacks both subject
  // and rule id, yet the subject is reported; a long path with an empty signer reports the path.
  const Case cases[] = {
      {"all at their limit", trust_update(limit, limit, limit), ""},
      {"one byte each", trust_update("r", "/", "s"), ""},
      {"no subject", no_subject, "subject is required"},
      {"defaults only", pb::TrustUpdate(), "subject is required"},
      {"empty rule id", trust_update("", "/a", "s"), "rule_id must hold 1 to 1024 bytes"},
      {"long signer", trust_update("R", "/a", over), "subject.signer must hold 1 to 1024 bytes"},
      {"long rule id and signer", trust_update(over, "/a", over),
       "rule_id must hold 1 to 1024 bytes"},
      {"empty path", trust_update("R", "", "s"),
       "subject.executable_path must hold 1 to 1024 bytes"},
      {"long path", trust_update("R", over, ""),
       "subject.executable_path must hold 1 to 1024 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_trust_update(view(c.update.SerializeAsString()));
    if (c.refusal.empty()) {
      ASSERT_TRUE(decoded.ok()) << decoded.error().display();
      // The decoder worked on a serialized copy, so the source message is still whole and can
      // supply the expected values.
      EXPECT_EQ(decoded->rule_id, c.update.rule_id());
      EXPECT_EQ(decoded->subject,
                (TrustSubject{c.update.subject().executable_path(), c.update.subject().signer()}));
      EXPECT_TRUE(decoded->trusted);
    } else {
      EXPECT_EQ(refusal(decoded), c.refusal);
    }
  }
}

TEST(UpdateDecodingTest, RuleSettingMapsSeverityAndRefusesOthers) {
  struct Case {
    const char* name;
    std::optional<int32_t> severity;
    std::optional<Severity> expected;
    std::string refusal;
  };
  const Case cases[] = {
      {"absent", std::nullopt, std::nullopt, ""},
      {"low", 1, Severity::kLow, ""},
      {"medium", 2, Severity::kMedium, ""},
      {"high", 3, Severity::kHigh, ""},
      {"critical", 4, Severity::kCritical, ""},
      {"zero present", 0, std::nullopt, "invalid severity_override: 0"},
      {"five", 5, std::nullopt, "invalid severity_override: 5"},
      {"negative", -1, std::nullopt, "invalid severity_override: -1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pb::RuleSettingUpdate update;
    update.set_rule_id("NET-PORT-001");
    update.set_enabled(true);
    update.set_auto_block(true);
    // The cast lets 0, 5 and -1 be sent: proto3 enums are open, so numbers without a name are
    // still serialized. Zero is written too, because the field tracks presence.
    if (c.severity) update.set_severity_override(static_cast<pb::Severity>(*c.severity));
    auto decoded = decode_rule_setting_update(view(update.SerializeAsString()));
    if (c.refusal.empty()) {
      ASSERT_TRUE(decoded.ok()) << decoded.error().display();
      EXPECT_EQ(decoded->rule_id, "NET-PORT-001");
      EXPECT_EQ(decoded->setting, (RuleSetting{true, c.expected, true}));
    } else {
      EXPECT_EQ(refusal(decoded), c.refusal);
    }
  }
}

TEST(UpdateDecodingTest, RuleSettingOmittedFlagsAreFalseAndUnknownRulesPass) {
  pb::RuleSettingUpdate update;
  // Accepted because the decoder only asks that the id is not empty; it looks up no rule.
  update.set_rule_id("NO-SUCH-RULE");
  auto decoded = decode_rule_setting_update(view(update.SerializeAsString()));
  ASSERT_TRUE(decoded.ok()) << decoded.error().display();
  // Omitting enabled switches the rule off.
  EXPECT_EQ(decoded->setting, (RuleSetting{false, std::nullopt, false}));

  // A default message serializes to zero bytes, which decode without error, so the refusal comes
  // from the rule id check.
  EXPECT_EQ(refusal(decode_rule_setting_update(view(pb::RuleSettingUpdate().SerializeAsString()))),
            "rule_id must not be empty");
}

// Written by hand because libprotobuf writes a singular field once. Key 0x0a is field 1,
// length-delimited, and 0x10 is field 2, varint. The letters stand in their own literals so that
// the hex escapes do not absorb them, and the length of 10 is explicit because the text ends in a
// zero byte.
TEST(UpdateDecodingTest, RepeatedFieldKeepsTheLastValue) {
  // rule_id "A" then rule_id "B"; enabled true then false.
  const std::string bytes = std::string(
      "\x0a\x01"
      "A"
      "\x0a\x01"
      "B"
      "\x10\x01\x10\x00",
      10);
  auto decoded = decode_rule_setting_update(view(bytes));
  ASSERT_TRUE(decoded.ok()) << decoded.error().display();
  EXPECT_EQ(decoded->rule_id, "B");
  // The later explicit zero overrides the earlier true.
  EXPECT_FALSE(decoded->setting.enabled);
}

TEST(UpdateDecodingTest, DecodeFailuresCarryTheCodecText) {
  struct Case {
    const char* name;
    std::string bytes;
    int decoder;  // 0 block, 1 trust, 2 rule setting
  };
  // Lengths are passed explicitly because some texts contain zero bytes. The faults are: 0xc3
  // without a continuation byte; key 0x0d, which announces a 32-bit value for a string field; a
  // subject claiming 5 bytes where 2 follow; a signer of bytes that UTF-8 never uses; and a varint
  // whose last byte says that more follow.
  const Case cases[] = {
      {"invalid UTF-8 path", std::string("\x0a\x02\xc3\x28", 4), 0},
      {"wrong wire type", std::string("\x0d\x00\x00\x00\x00", 5), 0},
      {"truncated subject", std::string("\x12\x05\x0a\x01", 4), 1},
      {"invalid UTF-8 signer", std::string("\x12\x04\x12\x02\xff\xfe", 6), 1},
      {"unterminated varint", std::string("\x10\xff", 2), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stays empty if no decoder matches the number, and the prefix check then fails, so a mistyped
    // case cannot pass unnoticed.
    std::string message;
    if (c.decoder == 0) message = refusal(decode_block_update(view(c.bytes)));
    if (c.decoder == 1) message = refusal(decode_trust_update(view(c.bytes)));
    if (c.decoder == 2) message = refusal(decode_rule_setting_update(view(c.bytes)));
    // Searching from position 0 backwards matches only at the start; the rest of the text depends
    // on the fault.
    EXPECT_EQ(message.rfind("failed to decode Protobuf message: ", 0), 0u) << message;
  }
  // The nested failure names the fields from the innermost outwards.
  const std::string bad_signer("\x12\x04\x12\x02\xff\xfe", 6);
  // Key 0x12 appears twice: first as the update's subject of 4 bytes, then inside it as the signer
  // of 2.
  EXPECT_NE(refusal(decode_trust_update(view(bad_signer)))
                .find("TrustSubject.signer: TrustUpdate.subject: "),
            std::string::npos);
}

TEST(UpdateDecodingTest, UndeclaredFieldsAreSkipped) {
  pb::BlockUpdate update;
  update.set_executable_path("/opt/tool");
  std::string bytes = update.SerializeAsString();
  // The key is 100 * 8 + 0 = 800, which as a varint is 0xa0 0x06: the low seven bits with the
  // continuation bit, then 6.
  bytes += std::string("\xa0\x06\x01", 3);  // field 100, varint 1
  auto decoded = decode_block_update(view(bytes));
  ASSERT_TRUE(decoded.ok()) << decoded.error().display();
  EXPECT_EQ(decoded->executable_path, "/opt/tool");
  // The skipped field's value of 1 must not end up in blocked, which was never sent.
  EXPECT_FALSE(decoded->blocked);
}

}  // namespace
}  // namespace velk::core
