/*
 * Checks the identity string of a file-to-connection link, the operation labels, the size clamp
 * and the sentence that explains a link. Language-dependent texts are compared under a
 * `ScopedLanguage` set before the call, because the functions look their words up when called. The
 * identity and clamp tests need no language.
 */
#include "app/model/file_activity.h"

#include <gtest/gtest.h>

#include <limits>

#include "app/model/test_language.h"

namespace velk::app {
namespace {

// Written in lower case on purpose: the expected identities are upper case, so they show that the
// text is made from the parsed UUID and not copied from the input.
constexpr const char* kFlow = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";
constexpr const char* kFirst = "11111111-2222-3333-4444-555555555555";
constexpr const char* kSecond = "abcdef01-2345-6789-abcd-ef0123456789";

TEST(FileNetworkCorrelation, IdentityIsUpperCaseFlowAndActivities) {
  FileNetworkCorrelation c;
  c.flowID = *parseUuid(kFlow);
  // With no activities the separator still stands at the end.
  EXPECT_EQ(c.id(), "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE|");

  c.fileActivityIDs = {*parseUuid(kFirst), *parseUuid(kSecond)};
  EXPECT_EQ(c.id(),
            "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE|11111111-2222-3333-4444-555555555555,"
            "ABCDEF01-2345-6789-ABCD-EF0123456789");

  // The same two IDs in another order make another link, both by identity and by equality, so
  // callers must keep the order stable.
  FileNetworkCorrelation reordered = c;
  std::swap(reordered.fileActivityIDs[0], reordered.fileActivityIDs[1]);
  EXPECT_NE(reordered.id(), c.id());
  EXPECT_NE(reordered, c);

  // Nothing else goes into the identity.
  FileNetworkCorrelation other = c;
  other.confidence = 0.5;
  other.weakLink = true;
  EXPECT_EQ(other.id(), c.id());
  EXPECT_NE(other, c);
  // Unequal values may in general share a hash; this pair is expected to differ because confidence
  // and link strength both go into it.
  EXPECT_NE(std::hash<FileNetworkCorrelation>{}(other), std::hash<FileNetworkCorrelation>{}(c));
}

TEST(FileOperation, LabelsFollowTheLanguageInForce) {
  struct Case {
    FileOperation operation;
    const char* chinese;
    const char* english;
  };
  const Case cases[] = {
      {FileOperation::kOpenedForRead, "以读取权限打开", "Opened for reading"},
      {FileOperation::kOpenedForWrite, "以写入权限打开", "Opened for writing"},
      {FileOperation::kCreated, "创建", "Created"},
      {FileOperation::kWrote, "写入", "Wrote"},
      {FileOperation::kRenamed, "重命名", "Renamed"},
      {FileOperation::kModified, "关闭时已修改", "Modified on close"},
      {FileOperation::kExecuted, "执行", "Executed"},
  };
  for (const Case& c : cases) {
    {
      // The Chinese scope ends with its block, before the English one is set up for the same row.
      ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
      EXPECT_EQ(title(c.operation), c.chinese);
    }
    ScopedLanguage english(UILanguage::kEnglish);
    EXPECT_EQ(title(c.operation), c.english);
  }
}

TEST(FileActivity, ClampedFileSize) {
  // The edge lies between 9223372036854775807, which passes unchanged, and 9223372036854775808,
  // the first size to be clamped.
  EXPECT_EQ(clampedFileSize(0), 0);
  EXPECT_EQ(clampedFileSize(9223372036854775807ULL), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(clampedFileSize(9223372036854775808ULL), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(clampedFileSize(std::numeric_limits<uint64_t>::max()),
            std::numeric_limits<int64_t>::max());
}

TEST(FileNetworkCorrelation, ExplanationByLinkStrength) {
  ScopedLanguage english(UILanguage::kEnglish);
  FileNetworkCorrelation weak;
  weak.weakLink = true;
  // Left at its defaults, so `weakLink` is false and the same-instance sentence is chosen.
  const FileNetworkCorrelation same_instance;
  EXPECT_EQ(correlationExplanation(weak),
            "Matched by PID and time window; process instance evidence is insufficient, so "
            "correlation confidence is low.");
  EXPECT_EQ(correlationExplanation(same_instance),
            "The same process instance accessed these files within ten minutes before the "
            "connection's latest report.");
  // Made when asked: a language switch re-words it.
  ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
  // The same object as before gives other words, which shows that the correlation stores no text.
  EXPECT_EQ(correlationExplanation(weak), "PID 与时间窗口匹配；进程实例证据不足，关联置信度较低。");
}

}  // namespace
}  // namespace velk::app
