/*
 * Checks requirement texts from both ends, without files or processes: peer_requirement_text()
 * writes the peer form, compile() reads it back, and check() and signature_kind() judge identities
 * built by hand. ours() and platform_file() fill the fields that matter here as the resolver would
 * for a manifest record and for an intact package file. Accepted texts are compared letter for
 * letter, and many refused ones are small departures from an accepted text, so a looser parser
 * would show up here.
 */
#include "platform/identity/code_requirement.h"

#include <gtest/gtest.h>

#include "platform/identity/peer_requirement.h"

namespace velk::platform::identity {
namespace {

// Spelled out in full instead of being joined from the parser's constants, so a wrong change to
// those constants makes a test fail.
constexpr char kPeerHelper[] =
    "anchor apple generic and identifier \"org.velk.inventory-helper\" and certificate "
    "leaf[subject.OU] = \"ABCDE12345\"";

TEST(PeerRequirementTextTest, JoinsTheTextExactly) {
  EXPECT_EQ(peer_requirement_text("org.velk.inventory-helper", "ABCDE12345"),
            std::optional<std::string>(kPeerHelper));
  EXPECT_EQ(peer_requirement_text("org.velk", "0123456789"),
            std::optional<std::string>("anchor apple generic and identifier \"org.velk\" and "
                                       "certificate leaf[subject.OU] = \"0123456789\""));
  // A single letter is enough: the characters of a team are checked, not its length.
  EXPECT_TRUE(peer_requirement_text("org.velk.network-filter", "Z"));
}

TEST(PeerRequirementTextTest, RefusedInputsGiveNothing) {
  // Each row spoils one side only, the identifier or the team, so a refusal points at that side's
  // check.
  const struct {
    std::string identifier;
    std::string team;
  } cases[] = {
      {"org.velk.inventory-helper", "abcde12345"},   // lower-case letters
      {"org.velk.inventory-helper", "ABCDE 12345"},  // a blank
      {"org.velk.inventory-helper", "ABCDÉ12345"},   // outside ASCII
      {"org.velk.inventory-helper", "ABCDE-12345"},  // other punctuation
      {"org.velk.inventory-helper", ""},             // no team
      {"org.velk.inventory", "ABCDE12345"},          // another suffix
      {"org.velk.", "ABCDE12345"},
      {"ORG.VELK.INVENTORY-HELPER", "ABCDE12345"},  // one of the three in upper case
      {"org.velk.network-filter\"", "ABCDE12345"},
      {"", "ABCDE12345"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(peer_requirement_text(c.identifier, c.team)) << c.identifier << " " << c.team;
  }
}

TEST(TeamIdentifierTest, AcceptsOnlyDigitsAndUpperCaseAscii) {
  EXPECT_TRUE(is_valid_team_identifier("ABCDE12345"));
  EXPECT_TRUE(is_valid_team_identifier(""));  // refused by callers, not here
  const std::string bad[] = {"a", "ABC\x7F", "AB\xC3\x89", "AB C", "AB\tC", "AB-C"};
  for (const auto& text : bad) EXPECT_FALSE(is_valid_team_identifier(text)) << text;
  // The explicit length keeps the zero byte and the C after it; without it the string would end at
  // AB, which is valid.
  EXPECT_FALSE(is_valid_team_identifier(std::string("AB\0C", 4)));
}

TEST(CodeRequirementTest, CompilesExactlyTheTextsInUse) {
  for (std::string_view text : {kRequirementPlatform, kRequirementAppStore, kRequirementDeveloperId,
                                std::string_view(kPeerHelper)}) {
    auto requirement = CodeRequirement::compile(text);
    ASSERT_TRUE(requirement) << text;
    EXPECT_EQ(requirement->text(), text);
  }
  // The rows leave compile() at different steps. "anchor apple" with a trailing blank matches no
  // constant and lacks the peer head; the helper text followed by "or true" has the head but no
  // closing quote; the rows with team "abc" or an empty identifier get as far as the validity
  // checks.
  const std::string refused[] = {
      "",
      "anchor apple ",
      "anchor  apple",
      "Anchor apple",
      "anchor apple generic",
      "anchor trusted",
      "identifier \"org.velk\"",
      "anchor apple generic and certificate leaf[field.1.2.840.113635.100.6.1.9]",
      std::string(kRequirementDeveloperId) + " or anchor apple",
      std::string(kPeerHelper) + " ",
      std::string(kPeerHelper) + " or true",
      "anchor apple generic and identifier \"org.velk\" and certificate leaf[subject.OU] = \"\"",
      "anchor apple generic and identifier \"org.velk\" and certificate leaf[subject.OU] = "
      "\"abc\"",
      "anchor apple generic and identifier \"org velk\" and certificate leaf[subject.OU] = \"A\"",
      "anchor apple generic and identifier \"\" and certificate leaf[subject.OU] = \"A\"",
      "anchor apple generic and identifier \"a\" or identifier \"b\" and certificate "
      "leaf[subject.OU] = \"A\"",
      "anchor apple generic and identifier \"org.velk\" and certificate leaf[subject.CN] = \"A\"",
  };
  for (const auto& text : refused) EXPECT_FALSE(CodeRequirement::compile(text)) << text;
}

CodeIdentity ours(SigningKind kind, std::string identifier, std::string team) {
  CodeIdentity code;
  code.status = kCodeStatusValid;
  code.info.emplace();
  code.info->identifier = std::move(identifier);
  if (!team.empty()) code.info->team_identifier = std::move(team);
  code.info->flags = kind == SigningKind::kAdHoc ? kCodeFlagAdHoc : 0;
  // An ad hoc signature has no certificate, so the kind stays unset and only the flag tells of it.
  if (kind != SigningKind::kAdHoc) code.info->certificate_kind = kind;
  return code;
}

CodeIdentity platform_file() {
  CodeIdentity code;
  code.status = kCodeStatusValid;
  code.info.emplace();
  code.info->identifier = "coreutils";
  // Team and certificate kind stay unset, which is why this file satisfies the platform form but
  // none tied to a certificate kind or to our team.
  code.info->platform_anchor = true;
  code.info->platform_identifier = 1;
  code.info->flags = 0;
  return code;
}

TEST(CodeRequirementTest, ChecksEachFormAgainstEachKindOfCode) {
  const CodeIdentity helper =
      ours(SigningKind::kDeveloperId, "org.velk.inventory-helper", "ABCDE12345");
  // The copy keeps the helper's identifier and team, so only the status can make it fail, and
  // check() hands that status back unchanged.
  CodeIdentity changed_helper = helper;
  changed_helper.status = kCodeStatusSignatureFailed;
  CodeIdentity unsigned_code;
  unsigned_code.status = kCodeStatusNotSigned;
  // The ad hoc helper has the right identifier and team but no certificate kind, so
  // generic_anchor() refuses it. The platform file passes the anchor and fails on its identifier,
  // coreutils, and its absent team. The development helper passes because the peer form does not
  // look at the kind of certificate.
  const struct {
    const char* name;
    CodeIdentity code;
    std::string requirement;
    CodeStatus expected;
  } cases[] = {
      {"our helper", helper, kPeerHelper, kCodeStatusValid},
      {"changed helper", changed_helper, kPeerHelper, kCodeStatusSignatureFailed},
      {"unsigned", unsigned_code, kPeerHelper, kCodeStatusNotSigned},
      {"other team", ours(SigningKind::kDeveloperId, "org.velk.inventory-helper", "ZZZZZ99999"),
       kPeerHelper, kCodeStatusRequirementFailed},
      {"other identifier", ours(SigningKind::kDeveloperId, "org.velk", "ABCDE12345"), kPeerHelper,
       kCodeStatusRequirementFailed},
      {"ad hoc helper", ours(SigningKind::kAdHoc, "org.velk.inventory-helper", "ABCDE12345"),
       kPeerHelper, kCodeStatusRequirementFailed},
      {"development helper",
       ours(SigningKind::kDevelopment, "org.velk.inventory-helper", "ABCDE12345"), kPeerHelper,
       kCodeStatusValid},
      {"platform file as helper", platform_file(), kPeerHelper, kCodeStatusRequirementFailed},
      {"platform anchor", platform_file(), std::string(kRequirementPlatform), kCodeStatusValid},
      {"ours is no platform", helper, std::string(kRequirementPlatform),
       kCodeStatusRequirementFailed},
      {"developer id", helper, std::string(kRequirementDeveloperId), kCodeStatusValid},
      {"developer id is no app store", helper, std::string(kRequirementAppStore),
       kCodeStatusRequirementFailed},
      {"app store", ours(SigningKind::kAppStore, "org.velk", "ABCDE12345"),
       std::string(kRequirementAppStore), kCodeStatusValid},
      {"app store without team", ours(SigningKind::kAppStore, "org.velk", ""),
       std::string(kRequirementAppStore), kCodeStatusRequirementFailed},
      {"platform is no developer id", platform_file(), std::string(kRequirementDeveloperId),
       kCodeStatusRequirementFailed},
  };
  for (const auto& c : cases) {
    auto requirement = CodeRequirement::compile(c.requirement);
    ASSERT_TRUE(requirement) << c.name;
    EXPECT_EQ(requirement->check(c.code), c.expected) << c.name;
  }
}

TEST(SignatureKindTest, SortsValidSignaturesInTheFixedOrder) {
  CodeIdentity ad_hoc_platform = platform_file();
  // The resolver gives package files flags of 0, so this mix is made by hand to show which test
  // signature_kind() puts first.
  ad_hoc_platform.info->flags = kCodeFlagAdHoc;
  CodeIdentity no_flags = ours(SigningKind::kDeveloperId, "org.velk", "ABCDE12345");
  no_flags.info->flags.reset();
  // validity is passed apart from code and decides: in the first row the identity itself says
  // valid, yet the failed validity gives no kind. A development certificate is valid but meets
  // none of the platform, App Store and Developer ID requirements, so it ends unspecified as well.
  const struct {
    const char* name;
    CodeIdentity code;
    CodeStatus validity;
    bool with_info;
    v1::SignatureKind expected;
  } cases[] = {
      {"invalid even when ad hoc", ours(SigningKind::kAdHoc, "x", ""), kCodeStatusSignatureFailed,
       true, v1::SIGNATURE_KIND_UNSPECIFIED},
      {"no signing information", platform_file(), kCodeStatusValid, false,
       v1::SIGNATURE_KIND_UNSPECIFIED},
      {"ad hoc", ours(SigningKind::kAdHoc, "x", ""), kCodeStatusValid, true,
       v1::SIGNATURE_KIND_AD_HOC},
      {"ad hoc flag wins over platform", ad_hoc_platform, kCodeStatusValid, true,
       v1::SIGNATURE_KIND_AD_HOC},
      {"platform", platform_file(), kCodeStatusValid, true, v1::SIGNATURE_KIND_APPLE_PLATFORM},
      {"app store", ours(SigningKind::kAppStore, "org.velk", "ABCDE12345"), kCodeStatusValid, true,
       v1::SIGNATURE_KIND_APP_STORE},
      {"developer id", ours(SigningKind::kDeveloperId, "org.velk", "ABCDE12345"), kCodeStatusValid,
       true, v1::SIGNATURE_KIND_DEVELOPER_ID},
      {"missing flags go on to the requirements", no_flags, kCodeStatusValid, true,
       v1::SIGNATURE_KIND_DEVELOPER_ID},
      {"development satisfies none", ours(SigningKind::kDevelopment, "org.velk", "ABCDE12345"),
       kCodeStatusValid, true, v1::SIGNATURE_KIND_UNSPECIFIED},
  };
  for (const auto& c : cases) {
    // A null pointer stands for missing signing information; otherwise it points into the table
    // row, which outlives the call.
    const SigningInformation* info = c.with_info ? &*c.code.info : nullptr;
    EXPECT_EQ(signature_kind(c.code, c.validity, info), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace velk::platform::identity
