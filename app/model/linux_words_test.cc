// The Linux words: the texts that name a macOS place, tool or feature are shown in Linux words
// in both languages, and every other text stays as the table has it.

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/model/localization.h"
#include "app/model/template_scan.h"
#include "app/model/test_language.h"
#include "app/model/text_table.h"

namespace velk::app {
namespace {

// Names of macOS places, tools and features that a Linux user cannot follow, in the forms
// either language writes them.
constexpr std::array<std::string_view, 12> kMacWords = {
    "Mac",         "macOS", "Finder", "Keychain", "System Settings", "Gatekeeper",
    "Login Items", "访达",  "钥匙串", "系统设置", "登录项与扩展",    "应用程序”文件夹",
};

// Rows that describe a check that cannot run on Linux: they may name the macOS feature they
// check, as long as both texts say the check cannot run here.
const std::set<std::string_view>& rowsOfChecksThatCannotRun() {
  static const std::set<std::string_view> rows = {
      "系统完整性保护、Gatekeeper 或 FileVault 已关闭。如果是在两次检查之间被关闭，严重程度更高。",
  };
  return rows;
}

std::string macWordIn(std::string_view text) {
  for (std::string_view word : kMacWords) {
    if (text.find(word) != std::string_view::npos) return std::string(word);
  }
  return {};
}

std::string shown(std::string_view key, UILanguage language) {
  ScopedLanguage scoped(language);
  return localize(key);
}

// Every text the screens can show comes from a row of the table through `localize`; none of
// them, in either language, sends the user to a macOS place, tool or feature.
TEST(LinuxWords, NoShownTextNamesAMacPlaceToolOrFeature) {
  size_t exempt_seen = 0;
  for (const TextPair& pair : textTablePairs()) {
    const std::string chinese = shown(pair.chinese, UILanguage::kSimplifiedChinese);
    const std::string english = shown(pair.chinese, UILanguage::kEnglish);
    SCOPED_TRACE(std::string(pair.chinese));
    if (rowsOfChecksThatCannotRun().contains(pair.chinese)) {
      ++exempt_seen;
      EXPECT_NE(chinese.find("在 Linux 上无法运行"), std::string::npos) << chinese;
      EXPECT_NE(english.find("cannot run on Linux"), std::string::npos) << english;
      continue;
    }
    EXPECT_EQ(macWordIn(chinese), "") << chinese;
    EXPECT_EQ(macWordIn(english), "") << english;
  }
  EXPECT_EQ(exempt_seen, rowsOfChecksThatCannotRun().size());
  // The texts only Linux needs, too.
  for (const LinuxText& row : linuxTextRows()) {
    if (rowsOfChecksThatCannotRun().contains(row.key)) continue;
    EXPECT_EQ(macWordIn(row.chinese), "") << row.chinese;
    EXPECT_EQ(macWordIn(row.english), "") << row.english;
  }
}

// The Linux words sit beside the table: each key is a key of the table (or a text only Linux
// needs, keyed by its Chinese text), each row changes what is shown, and the texts keep the
// key's placeholders (so `format` fills them the same way).
TEST(LinuxWords, EveryRowReplacesATableRowWithTheSamePlaceholders) {
  std::unordered_map<std::string_view, std::string_view> table;
  for (const TextPair& pair : textTablePairs()) table.emplace(pair.chinese, pair.english);
  auto references = [](std::string_view text) {
    std::multiset<int64_t> refs;
    scanTemplate(
        text, [](std::string_view) {}, [&](int64_t n) { refs.insert(n); });
    return refs;
  };
  ASSERT_FALSE(linuxTextRows().empty());
  std::set<std::string_view> keys;
  for (const LinuxText& row : linuxTextRows()) {
    SCOPED_TRACE(std::string(row.key));
    EXPECT_TRUE(keys.insert(row.key).second) << "duplicate key";
    const auto it = table.find(row.key);
    if (it == table.end()) {
      // A text only Linux needs: its key is its Chinese text.
      EXPECT_EQ(row.chinese, row.key) << "neither a key of the table nor a Linux-only text";
    } else {
      EXPECT_TRUE(row.chinese != row.key || row.english != it->second) << "changes nothing";
    }
    EXPECT_EQ(references(row.chinese), references(row.key));
    EXPECT_EQ(references(row.english), references(row.key));
    EXPECT_EQ(linuxText(row.key), &row);
  }
}

// A text that holds on Linux is shown byte for byte as the table has it; a Linux row is shown
// in its Linux words in each language, filled like any template.
TEST(LinuxWords, LocalizeShowsLinuxWordsOnlyForTheirKeys) {
  struct Case {
    std::string_view key;
    std::string_view chinese;
    std::string_view english;
  };
  const Case cases[] = {
      {"低", "低", "Low"},
      {"连接采集服务", "连接采集服务", "Connect to the collection service"},
      {"允许网络扩展", "启动网络过滤服务", "Start the network filter service"},
      {"在访达中显示 Velk", "在文件管理器中显示 Velk", "Show Velk in the file manager"},
      {"本机地址", "本机地址", "This computer"},
      {"移到“应用程序”文件夹", "从安装位置运行 Velk", "Run Velk from its install location"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key));
    EXPECT_EQ(shown(c.key, UILanguage::kSimplifiedChinese), c.chinese);
    EXPECT_EQ(shown(c.key, UILanguage::kEnglish), c.english);
  }
  EXPECT_EQ(linuxText("低"), nullptr);

  ScopedLanguage english(UILanguage::kEnglish);
  EXPECT_EQ(localizedFormat("系统扩展激活失败：%@%@", {"timed out", " (code 3)"}),
            "Starting the network filter service failed: timed out (code 3)");
}

}  // namespace
}  // namespace velk::app
