/*
 * Checks how core error texts are split, which fallback stands in for a null text, and what code,
 * detail and description come out of each kind of error. Expected texts are written out in full in
 * tables, so a changed translation or code has to be changed here as well. Tests whose result
 * depends on the language set it through a ScopedLanguage in a block of its own.
 */
#include "app/client/core_error.h"

#include <gtest/gtest.h>

#include "app/model/test_language.h"

namespace velk::app {
namespace {

// One input text and the two parts expected from it; `name` becomes the end of the test's name.
struct SplitCase {
  const char* name;
  const char* text;
  const char* code;
  const char* detail;

  // GoogleTest finds this by argument lookup and prints the case's name instead of the raw bytes
  // of the struct.
  friend void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }
};

class SplitCoreError : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCoreError, SplitsCodeAndDetail) {
  const SplitCase& c = GetParam();
  // The operation has no influence here, because no case has a null text; kOther is just a value
  // to pass.
  const CoreFailure failure = splitCoreError(c.text, CoreOperation::kOther);
  EXPECT_EQ(failure.code, c.code);
  EXPECT_EQ(failure.detail, c.detail);
}

// The rows cover both sides of each condition in the split. In "bad code: m" the part before the
// separator holds a blank, so the whole text becomes the detail; "x.y:z" has no ": " at all. The
// single byte \xff comes back as the three bytes of U+FFFD. The last argument names each test
// after its row, so names must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitCoreError,
    ::testing::Values(
        SplitCase{"structured", "store.sqlite: disk I/O error", "store.sqlite", "disk I/O error"},
        SplitCase{"second_separator_stays_in_detail", "store.sqlite: a: b", "store.sqlite", "a: b"},
        SplitCase{"no_colon", "no colon", "core.unstructured", "no colon"},
        SplitCase{"blank_in_code", "bad code: m", "core.unstructured", "bad code: m"},
        SplitCase{"empty_code", ": message", "core.unstructured", ": message"},
        SplitCase{"empty_detail", "x.y: ", "x.y", ""},
        SplitCase{"colon_without_blank", "x.y:z", "core.unstructured", "x.y:z"},
        SplitCase{"first_separator_decides", "a.b:c: d", "a.b:c", "d"},
        SplitCase{"empty_text", "", "core.unstructured", ""},
        SplitCase{"invalid_utf8_replaced", "ffi.x: \xff", "ffi.x", "\xEF\xBF\xBD"}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

// The fallback expected for one operation in both languages.
struct FallbackCase {
  CoreOperation operation;
  const char* chinese;
  const char* english;
};

// Shares its suite name with the parameterised tests without a clash, since those are registered
// under "Cases/SplitCoreError". The table has a row for every CoreOperation; a new one must be
// added by hand, as the loop sees only the table.
TEST(SplitCoreError, NullTextGivesTheOperationsFallbackInTheLanguageInForce) {
  const FallbackCase cases[] = {
      {CoreOperation::kCreate, "未知初始化错误", "Unknown initialization error"},
      {CoreOperation::kIngest, "无法写入 observation", "Couldn't write the observation"},
      {CoreOperation::kRejectedObservation, "observation rejected", "observation rejected"},
      {CoreOperation::kSnapshot, "无法读取 snapshot", "Couldn't read the snapshot"},
      {CoreOperation::kRuleSetting, "无法更新规则设置", "Couldn't update rule settings"},
      {CoreOperation::kBlockList, "无法更新阻断名单", "Couldn't update the block list"},
      {CoreOperation::kTrustList, "无法更新信任列表", "Couldn't update the trust list"},
      {CoreOperation::kAiExchange, "AI 操作失败", "The AI operation failed"},
      {CoreOperation::kOther, "未知 Core 错误", "Unknown Core error"},
  };
  for (const FallbackCase& c : cases) {
    {
      // The language must be set before the split, because the fallback is put into words there
      // and stored in the failure.
      ScopedLanguage language(UILanguage::kSimplifiedChinese);
      // The parentheses around CoreFailure keep the macro from taking the comma inside the braces
      // as one between its arguments.
      EXPECT_EQ(splitCoreError(nullptr, c.operation),
                (CoreFailure{"core.no_error_detail", c.chinese}));
    }
    {
      ScopedLanguage language(UILanguage::kEnglish);
      EXPECT_EQ(splitCoreError(nullptr, c.operation),
                (CoreFailure{"core.no_error_detail", c.english}));
    }
  }
}

TEST(VelkCoreClientError, DescriptionsFollowTheLanguage) {
  // The errors are made once, before either language is set, and then described twice: this shows
  // that the sentence is chosen when errorDescription() is called, not when the error is made.
  const auto init = VelkCoreClientError::initialization({"store.sqlite", "locked"});
  const auto op = VelkCoreClientError::operation({"ffi.poisoned", "earlier panic"});
  // Made without a field, so the reason itself appears unchanged in both languages and only the
  // sentence around it is translated.
  const auto invalid = VelkCoreClientError::invalidSnapshot("flow.id is bad");
  {
    ScopedLanguage language(UILanguage::kSimplifiedChinese);
    EXPECT_EQ(init.errorDescription(), "无法启动本地 Velk Core：locked（store.sqlite）");
    EXPECT_EQ(op.errorDescription(), "Velk Core 操作失败：earlier panic（ffi.poisoned）");
    EXPECT_EQ(invalid.errorDescription(), "Velk Core 返回了无效数据：flow.id is bad");
  }
  {
    ScopedLanguage language(UILanguage::kEnglish);
    // The detail comes first and the code follows in brackets, although the failure is built with
    // the code first.
    EXPECT_EQ(init.errorDescription(), "Couldn't start the local Velk Core: locked (store.sqlite)");
    EXPECT_EQ(op.errorDescription(), "Velk Core operation failed: earlier panic (ffi.poisoned)");
    EXPECT_EQ(invalid.errorDescription(), "Velk Core returned invalid data: flow.id is bad");
  }
}

TEST(CoreErrorCodeAndDetail, EveryKindOfError) {
  struct Case {
    // Each row's first value converts to the variant, so the table holds all three alternatives,
    // with each kind of client error among them.
    ClientError error;
    const char* code;
    const char* detail;
  };
  // No language is set, because none of these results depends on it: the invalid snapshot has no
  // field, and the other details are stored texts. The row with -2 shows that the sign follows the
  // "#".
  const Case cases[] = {
      {VelkCoreClientError::initialization({"store.sqlite", "m1"}), "store.sqlite", "m1"},
      {VelkCoreClientError::operation({"core.unknown_rule", "m2"}), "core.unknown_rule", "m2"},
      {VelkCoreClientError::invalidSnapshot("bad"), "app.invalid_snapshot", "bad"},
      {CoreFailure{"ai.budget", "m3"}, "ai.budget", "m3"},
      {PlatformError{"D", 7, "platform text"}, "D#7", "platform text"},
      {PlatformError{"generic", -2, "neg"}, "generic#-2", "neg"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(coreErrorCode(c.error), c.code);
    EXPECT_EQ(coreErrorDetail(c.error), c.detail);
  }
}

}  // namespace
}  // namespace velk::app
