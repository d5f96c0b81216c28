/*
 * Pins how evidence keys and values are worded in Chinese and in English, and which pair of a
 * finding's evidence is picked as its subject. The two table tests call the function under test
 * twice per row, once under each language, so a row holds both expected texts. The last test stays
 * in English throughout, since it is about the choice of pair rather than the wording.
 */
#include "app/model/evidence_labels.h"

#include <gtest/gtest.h>

#include "app/model/test_language.h"

namespace velk::app {
namespace {

TEST(EvidenceValueText, SignerAndCodedValues) {
  struct Case {
    const char* value;
    const char* key;
    const char* chinese;
    const char* english;
  };
  // The key decides whether a value is reworded: "true" becomes "Yes" under
  // `device_management.mdm_enrolled` but stays "true" under `network.bytes_sent`. Signer values
  // split at the first colon only, so "a:b:c" gives signer "a" and team "b:c"; an empty team
  // ("unsigned:") adds no brackets, and an empty signer (":X") leaves the team alone.
  const Case cases[] = {
      {"team_signed:ABCDE12345", "process.signature", "开发者签名（团队 ABCDE12345）",
       "Developer signature (team ABCDE12345)"},
      {"platform", "application.signing_status", "系统软件包（已校验）",
       "System package (verified)"},
      {"signed", "process.signature", "signed", "signed"},
      {"a:b:c", "process.signature", "a（团队 b:c）", "a (team b:c)"},
      {":X", "launch_item.program_signature", "X", "X"},
      {"unsigned:", "process.signature", "未签名", "Unsigned"},
      {"", "process.signature", "", ""},
      {"true", "device_management.mdm_enrolled", "是", "Yes"},
      {"true", "network.bytes_sent", "true", "true"},
      {"disabled", "security_control.change", "已关闭", "Closed"},
      {"daemon", "launch_item.kind", "系统 systemd 服务", "System systemd service"},
      {"gatekeeper", "security_control.kind", "Gatekeeper", "Gatekeeper"},
      {"something_new", "launch_item.change", "something_new", "something_new"},
      {"team_signed", "launch_item.kind", "开发者签名", "Developer signature"},
  };
  for (const Case& c : cases) {
    // The expectations don't stop the loop on a mismatch, so the trace tells which row failed.
    SCOPED_TRACE(std::string(c.key) + " = " + c.value);
    {
      // The braces end the Chinese scope before the English one starts.
      ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
      EXPECT_EQ(evidenceValueText(c.value, c.key), c.chinese);
    }
    ScopedLanguage english(UILanguage::kEnglish);
    EXPECT_EQ(evidenceValueText(c.value, c.key), c.english);
  }
}

TEST(EvidenceLabel, KnownAndUnknownKeys) {
  struct Case {
    const char* key;
    const char* chinese;
    const char* english;
  };
  // The last row has a known-looking prefix but no label, and must come back unchanged in both
  // languages.
  const Case cases[] = {
      {"application.bundle_id", "应用 ID", "App ID"},
      {"network.destinations", "目的地", "Destination"},
      {"process.executable_set_user_id", "setuid 程序", "setuid program"},
      {"system_extension.team_identifier", "扩展团队 ID", "Extension team ID"},
      {"network.foo", "network.foo", "network.foo"},
  };
  for (const Case& c : cases) {
    {
      ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
      EXPECT_EQ(evidenceLabel(c.key), c.chinese);
    }
    ScopedLanguage english(UILanguage::kEnglish);
    EXPECT_EQ(evidenceLabel(c.key), c.english);
  }
}

TEST(PrimaryEvidenceText, PrecedenceNotListOrder) {
  ScopedLanguage english(UILanguage::kEnglish);
  // The launch item label wins although it is listed second: rank comes before position.
  EXPECT_EQ(primaryEvidenceText({{"process.executable_path", "/bin/x"},
                                 {"launch_item.label", "com.example.agent"}}),
            "com.example.agent");
  // An empty value is passed over, and the search goes on within the same key before it drops to a
  // lower-ranked one.
  EXPECT_EQ(primaryEvidenceText({{"launch_item.label", ""},
                                 {"launch_item.label", "second"},
                                 {"process.executable_path", "/bin/x"}}),
            "second");
  EXPECT_EQ(primaryEvidenceText({{"launch_item.label", ""}, {"process.executable_path", "/bin/x"}}),
            "/bin/x");
  EXPECT_EQ(primaryEvidenceText({{"security_control.kind", "filevault"}}), "FileVault");
  EXPECT_EQ(primaryEvidenceText({{"security_control.kind", "system_integrity_protection"}}),
            "System Integrity Protection (SIP)");
  // Neither key is a primary one, so non-empty values alone give no subject.
  EXPECT_EQ(primaryEvidenceText({{"network.bytes_sent", "5"}, {"process.name", "x"}}),
            std::nullopt);
  EXPECT_EQ(primaryEvidenceText({}), std::nullopt);
}

}  // namespace
}  // namespace velk::app
