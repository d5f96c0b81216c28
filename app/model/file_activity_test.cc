#include "app/model/file_activity.h"

#include <gtest/gtest.h>

#include <limits>

#include "app/model/test_language.h"

namespace velk::app {
namespace {

constexpr const char* kFlow = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";
constexpr const char* kFirst = "11111111-2222-3333-4444-555555555555";
constexpr const char* kSecond = "abcdef01-2345-6789-abcd-ef0123456789";

TEST(FileNetworkCorrelation, IdentityIsUpperCaseFlowAndActivities) {
  FileNetworkCorrelation c;
  c.flowID = *parseUuid(kFlow);
  EXPECT_EQ(c.id(), "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE|");

  c.fileActivityIDs = {*parseUuid(kFirst), *parseUuid(kSecond)};
  EXPECT_EQ(c.id(),
            "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE|11111111-2222-3333-4444-555555555555,"
            "ABCDEF01-2345-6789-ABCD-EF0123456789");

  FileNetworkCorrelation reordered = c;
  std::swap(reordered.fileActivityIDs[0], reordered.fileActivityIDs[1]);
  EXPECT_NE(reordered.id(), c.id());
  EXPECT_NE(reordered, c);

  // Nothing else goes into the identity.
  FileNetworkCorrelation other = c;
  other.confidence = 0.5;
  other.explanation = "x";
  EXPECT_EQ(other.id(), c.id());
  EXPECT_NE(other, c);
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
      ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
      EXPECT_EQ(title(c.operation), c.chinese);
    }
    ScopedLanguage english(UILanguage::kEnglish);
    EXPECT_EQ(title(c.operation), c.english);
  }
}

TEST(FileOperation, FromSchema) {
  EXPECT_EQ(fileOperationFromSchema(0), FileOperation::kModified);
  EXPECT_EQ(fileOperationFromSchema(1), FileOperation::kOpenedForRead);
  EXPECT_EQ(fileOperationFromSchema(2), FileOperation::kOpenedForWrite);
  EXPECT_EQ(fileOperationFromSchema(3), FileOperation::kCreated);
  EXPECT_EQ(fileOperationFromSchema(4), FileOperation::kWrote);
  EXPECT_EQ(fileOperationFromSchema(5), FileOperation::kRenamed);
  EXPECT_EQ(fileOperationFromSchema(6), FileOperation::kExecuted);
  EXPECT_EQ(fileOperationFromSchema(7), FileOperation::kModified);
  EXPECT_EQ(fileOperationFromSchema(1234), FileOperation::kModified);
}

TEST(FileActivity, ProcessVersionAndSize) {
  struct Case {
    const char* instance;
    int64_t expected;
  };
  const Case cases[] = {
      // The last non-empty piece counts, so a bare pid and a trailing colon read the pid.
      {"4242:17", 17},
      {"a:b:99", 99},
      {"4242", 4242},
      {"4242:", 4242},
      {"4242:x1", 0},
      {"4242:1.5", 0},
      {"4242:-3", -3},
      {"1:99999999999999999999", 0},  // does not fit
      {"", 0},
      {"unknown", 0},
      {"abc", 0},
      {"501:1700000000:3", 3},
      {"7::", 7},
      {":::", 0},
      {"1:+6", 6},
      {"1:3x", 0},
      {"1:-", 0},
      {"1: 3", 0},
      {"1:9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"1:9223372036854775808", 0},
      {"1:-9223372036854775808", std::numeric_limits<int64_t>::min()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.instance);
    EXPECT_EQ(processVersionFromInstanceID(c.instance), c.expected);
  }
  EXPECT_EQ(clampedFileSize(0), 0);
  EXPECT_EQ(clampedFileSize(9223372036854775807ULL), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(clampedFileSize(9223372036854775808ULL), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(clampedFileSize(std::numeric_limits<uint64_t>::max()),
            std::numeric_limits<int64_t>::max());
}

TEST(FileNetworkCorrelation, ExplanationByEvidenceQuality) {
  ScopedLanguage english(UILanguage::kEnglish);
  EXPECT_EQ(correlationExplanation(3),
            "Matched by PID and time window; process instance evidence is insufficient, so "
            "correlation confidence is low.");
  for (int quality : {0, 1, 2, 4, 99}) {
    EXPECT_EQ(correlationExplanation(quality),
              "The same process instance accessed these files within ten minutes before the "
              "connection's latest report.");
  }
}

}  // namespace
}  // namespace velk::app
