/*
 * Pins down how a program is identified, compared, hashed and worded. Most tests walk a table of
 * cases or changes, with a trace naming the entry that failed. The wording tests run the same
 * values under Chinese and then English, or the reverse, through ScopedLanguage, which shows that
 * labels are made at the call and not stored in the value.
 */
#include "app/model/application_identity.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

#include "app/model/test_language.h"

namespace velk::app {
namespace {

ApplicationIdentity named(std::string name) {
  ApplicationIdentity identity;
  identity.name = std::move(name);
  return identity;
}

// Presence decides, not content: an empty stable identifier still beats a filled bundle identifier
// and gives an empty result. The cases go down the order of precedence, from the stable identifier
// to the path, and the first three cover the fallback built from name and process number.
TEST(ApplicationIdentity, IdentifierTakesTheFirstPresentField) {
  struct Case {
    const char* name;
    ApplicationIdentity identity;
    const char* expected;
  };
  // Each case starts from a fresh identity named "curl" and sets only the fields it is about, so
  // the name is there as a fallback that must lose whenever a stronger field is present.
  auto with = [](auto&& change) {
    ApplicationIdentity identity = named("curl");
    change(identity);
    return identity;
  };
  const Case cases[] = {
      {"nothing present, no pid", named("curl"), "curl-0"},
      {"nothing present, pid", with([](auto& a) { a.processID = 4242; }), "curl-4242"},
      {"negative pid", with([](auto& a) { a.processID = -7; }), "curl--7"},
      {"stable id wins", with([](auto& a) {
         a.stableID = "bundle:com.example";
         a.bundleIdentifier = "com.example";
         a.executablePath = "/bin/x";
       }),
       "bundle:com.example"},
      {"empty stable id still wins", with([](auto& a) {
         a.stableID = "";
         a.bundleIdentifier = "com.example";
       }),
       ""},
      {"bundle before path", with([](auto& a) {
         a.bundleIdentifier = "com.example";
         a.executablePath = "/bin/x";
       }),
       "com.example"},
      {"path last", with([](auto& a) { a.executablePath = "/usr/bin/curl"; }), "/usr/bin/curl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.identity.id(), c.expected);
  }
}

// Each change touches exactly one field of the base, so a failure points at that field by its
// index. A field added to the struct needs an entry here, since nothing else notices that it is
// missing from the list.
TEST(ApplicationIdentity, EveryFieldTakesPartInEqualityAndHash) {
  ApplicationIdentity base = named("curl");
  // The base has a process number so that resetting it is a real change.
  base.processID = 1;
  // Setting the bundle identifier to an empty text must count as a change too: absent and empty
  // are different values.
  const std::function<void(ApplicationIdentity&)> changes[] = {
      [](auto& a) { a.stableID = "x"; },
      [](auto& a) { a.name = "wget"; },
      [](auto& a) { a.bundleIdentifier = ""; },
      [](auto& a) { a.processID.reset(); },
      [](auto& a) { a.processInstanceID = "1:2"; },
      [](auto& a) { a.executablePath = "/bin/curl"; },
      [](auto& a) { a.version = "8"; },
      [](auto& a) { a.signingStatus = SigningStatus::kTrusted; },
      [](auto& a) { a.signatureKind = 99; },  // a number outside the schema stays
      [](auto& a) { a.signingIdentifier = "com.curl"; },
      [](auto& a) { a.teamIdentifier = "ABCDE12345"; },
      [](auto& a) { a.attribution = AttributionQuality::kExact; },
  };
  std::unordered_set<ApplicationIdentity> set = {base};
  for (size_t i = 0; i < std::size(changes); ++i) {
    SCOPED_TRACE(i);
    // A fresh copy each round keeps the changes from piling up.
    ApplicationIdentity changed = base;
    changes[i](changed);
    EXPECT_NE(changed, base);
    // A lookup succeeds only when hash and equality both match, so this holds through inequality
    // even if two hashes collide.
    EXPECT_FALSE(set.contains(changed));
  }
  ApplicationIdentity copy = base;
  EXPECT_EQ(copy, base);
  // The one demand a hash container makes: equal values must have equal hashes.
  EXPECT_EQ(std::hash<ApplicationIdentity>{}(copy), std::hash<ApplicationIdentity>{}(base));

  // Same identifier, different attribution: two entries.
  ApplicationIdentity exact = base;
  exact.attribution = AttributionQuality::kExact;
  EXPECT_EQ(exact.id(), base.id());
  set.insert(exact);
  // The set keys on the whole value, so two entries with the same id() stay apart. Code that keyed
  // on id() would merge them.
  EXPECT_EQ(set.size(), 2u);
}

TEST(SigningStatus, RawValuesAndLabels) {
  // An assertion that ends the test, because the loop below indexes four elements of the span.
  ASSERT_EQ(allSigningStatuses().size(), 4u);
  const SigningStatus order[] = {SigningStatus::kTrusted, SigningStatus::kUnsigned,
                                 SigningStatus::kInvalid, SigningStatus::kUnknown};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(allSigningStatuses()[i], order[i]);
  // Round trip: each status must come back from its own raw text.
  for (SigningStatus s : allSigningStatuses()) EXPECT_EQ(signingStatusFromRawValue(rawValue(s)), s);
  EXPECT_EQ(signingStatusFromRawValue("Trusted"), std::nullopt);
  EXPECT_EQ(signingStatusFromRawValue("trusted "), std::nullopt);
  EXPECT_EQ(attributionQualityFromRawValue("exact"), AttributionQuality::kExact);
  EXPECT_EQ(attributionQualityFromRawValue(" exact"), std::nullopt);
  EXPECT_EQ(attributionQualityFromRawValue("unavailable"), AttributionQuality::kUnavailable);

  struct Case {
    SigningStatus status;
    const char* chinese;
    const char* english;
  };
  const Case cases[] = {
      {SigningStatus::kTrusted, "签名可信", "Trusted signature"},
      {SigningStatus::kUnsigned, "未签名", "Unsigned"},
      {SigningStatus::kInvalid, "签名异常", "Invalid signature"},
      {SigningStatus::kUnknown, "签名未知", "Signature unknown"},
  };
  for (const Case& c : cases) {
    {
      // The inner block ends the Chinese setting before the English one is made, so the two never
      // overlap.
      ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
      EXPECT_EQ(title(c.status), c.chinese);
    }
    ScopedLanguage english(UILanguage::kEnglish);
    EXPECT_EQ(title(c.status), c.english);
  }
}

TEST(SignerDescription, NamesTheSignerInBothLanguages) {
  struct Case {
    const char* signer;
    const char* chinese;
    const char* english;
  };
  // The "%@" team shows that a placeholder inside the inserted text is kept as it is and not
  // filled again. The empty team, the capitalised "Platform" and the prefix without its colon mark
  // the edges of the matching.
  const Case cases[] = {
      {"team_signed:", "开发者签名（Team ID ）", "Developer signature (Team ID )"},
      {"team_signed:ABCDE12345", "开发者签名（Team ID ABCDE12345）",
       "Developer signature (Team ID ABCDE12345)"},
      {"team_signed:%@", "开发者签名（Team ID %@）", "Developer signature (Team ID %@)"},
      {"platform", "系统软件包（已校验）", "System package (verified)"},
      {"Platform", "签名未知", "Signature unknown"},
      {"ad_hoc", "临时签名", "Ad hoc signature"},
      {"signed", "有效签名（未取得开发者团队）", "Valid signature (no developer team)"},
      {"unsigned", "未签名", "Unsigned"},
      {"", "签名未知", "Signature unknown"},
      {"team_signed", "签名未知", "Signature unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signer);
    {
      ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
      EXPECT_EQ(signerDescription(c.signer), c.chinese);
    }
    ScopedLanguage english(UILanguage::kEnglish);
    EXPECT_EQ(signerDescription(c.signer), c.english);
  }
}

TEST(ApplicationDisplayName, AnUnnamedProgramIsWordedWhenShown) {
  // This local value hides the helper function of the same name for the rest of the test.
  ApplicationIdentity named;
  named.name = "curl";
  named.processID = 4242;
  ApplicationIdentity with_pid;
  with_pid.processID = 4242;
  const ApplicationIdentity bare;
  {
    ScopedLanguage english(UILanguage::kEnglish);
    EXPECT_EQ(applicationDisplayName(named), "curl");
    EXPECT_EQ(applicationDisplayName(with_pid), "Unknown process (PID 4242)");
    EXPECT_EQ(applicationDisplayName(bare), "Unknown process");
  }
  // The same values after a language switch: the words follow it.
  ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
  // A program's own name is not translated; only the substitute wording changes with the language.
  EXPECT_EQ(applicationDisplayName(named), "curl");
  EXPECT_EQ(applicationDisplayName(with_pid), "未知进程（PID 4242）");
  EXPECT_EQ(applicationDisplayName(bare), "未知进程");
}

}  // namespace
}  // namespace velk::app
