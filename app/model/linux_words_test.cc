// The Linux words: the texts that name a macOS place, tool or feature are shown in Linux words
// in both languages, and every other text stays as the table has it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/model/localization.h"
#include "app/model/template_scan.h"
#include "app/model/test_language.h"
#include "app/model/text_table.h"

namespace velk::app {
namespace {

// Names of macOS places, tools and features that a Linux user cannot follow, in the forms
// either language writes them. An ASCII word matches case-insensitively where a word starts;
// a `whole` one also only where it ends (so "Mac" is not found in "machine").
struct MacWord {
  std::string_view text;
  bool whole = false;
};
constexpr MacWord kMacWords[] = {
    {"mac", true},
    {"macos", true},
    {"xpc"},
    {"container app"},
    {"extension"},
    {"content filter"},
    {"finder"},
    {"keychain"},
    {"launchd"},
    {"launchagent"},
    {"gatekeeper"},
    {"unified log"},
    {"bundle id"},
    {"system settings"},
    {"quarantin"},
    {"login item"},
    {"applications folder"},
    {"console"},
    {"apple"},
    {"with reason"},
    {"访达"},
    {"钥匙串"},
    {"系统设置"},
    {"登录项"},
    {"扩展"},
    {"隔离"},
    {"统一日志"},
    {"控制台"},
    {"应用程序”文件夹"},
};

bool asciiWordCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string macWordIn(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const MacWord& word : kMacWords) {
    const bool ascii = asciiWordCharacter(word.text.front());
    for (size_t at = folded.find(word.text); at != std::string::npos;
         at = folded.find(word.text, at + 1)) {
      if (ascii && at > 0 && asciiWordCharacter(folded[at - 1])) continue;
      const size_t end = at + word.text.size();
      if (word.whole && end < folded.size() && asciiWordCharacter(folded[end])) continue;
      return std::string(word.text);
    }
  }
  return {};
}

std::string shown(std::string_view key, UILanguage language) {
  ScopedLanguage scoped(language);
  return localize(key);
}

// Rows that describe a check that cannot run on Linux: they may name the macOS feature they
// check, as long as both texts say the check cannot run here.
const std::set<std::string_view>& rowsOfChecksThatCannotRun() {
  static const std::set<std::string_view> rows = {
      "系统完整性保护、Gatekeeper 或 FileVault 已关闭。如果是在两次检查之间被关闭，严重程度更高。",
      "一个来自未信任团队的系统扩展在两次检查之间被启用。系统扩展可以过滤网络或监控系统活动。",
  };
  return rows;
}

// Texts where the word is right on Linux too: the name of a macOS-only check or inventory
// section, shown beside its "cannot run" or "unavailable" state, and services on the internet
// that any computer may reach.
const std::set<std::string_view>& namesThatStayTrue() {
  static const std::set<std::string_view> rows = {
      "系统扩展",                                // the inventory section, unavailable on Linux
      "新启用的系统扩展",                        // the rule's title; its text says it cannot run
      "扩展团队 ID",                             // that rule's evidence
      "Apple 推送",                              // a destination on the internet
      "Apple 推送通知服务（APNs）",              // the same destination, in full
      "Apple 软件产品所用 TCP 和 UDP 端口说明",  // a public document about those ports
  };
  return rows;
}

// Every text the screens can show comes from a row of the table through `localize`; none of
// them, in either language, sends the user to a macOS place, tool or feature.
TEST(LinuxWords, NoShownTextNamesAMacPlaceToolOrFeature) {
  size_t exempt_seen = 0;
  for (const TextPair& pair : textTablePairs()) {
    const std::string chinese = shown(pair.chinese, UILanguage::kSimplifiedChinese);
    const std::string english = shown(pair.chinese, UILanguage::kEnglish);
    SCOPED_TRACE(std::string(pair.chinese));
    if (namesThatStayTrue().contains(pair.chinese)) {
      ++exempt_seen;
      continue;
    }
    if (rowsOfChecksThatCannotRun().contains(pair.chinese)) {
      ++exempt_seen;
      EXPECT_NE(chinese.find("在 Linux 上无法运行"), std::string::npos) << chinese;
      EXPECT_NE(english.find("cannot run on Linux"), std::string::npos) << english;
      continue;
    }
    EXPECT_EQ(macWordIn(chinese), "") << chinese;
    EXPECT_EQ(macWordIn(english), "") << english;
  }
  EXPECT_EQ(exempt_seen, rowsOfChecksThatCannotRun().size() + namesThatStayTrue().size());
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
      // The about card's label, the connections note, the program's identifier, the recorded
      // statistics and a rule's advice.
      {"网络扩展", "网络过滤服务", "Network filter service"},
      {"仅展示 Network Content Filter 采集到的连接元数据，不包含 payload。",
       "仅展示网络过滤服务（velk-network-filter）采集到的连接元数据，不包含 payload。",
       "Shows only connection metadata collected by the network filter service "
       "(velk-network-filter), without payload."},
      {"未识别 Bundle ID", "未识别应用 ID", "No app ID identified"},
      {"进程、自启动项、监听端口、系统扩展等状态", "进程、自启动项、监听端口等状态",
       "State of processes, launch items, listening ports and more"},
      {"确认应用来源；无法验证时暂停应用并隔离文件。",
       "确认应用来源；无法验证时停止应用，并去掉其文件的执行权限（chmod -x）。",
       "Confirm where the app came from. If you can't verify it, stop the app and remove the "
       "execute permission from its files (chmod -x)."},
      {"正在连接采集扩展", "正在连接网络过滤服务", "Connecting to the network filter service"},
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

// The word finder itself: a word at a word's start, whole words only where marked, either case.
TEST(LinuxWords, FindsMacWordsOnlyWhereTheyStandAsWords) {
  struct Case {
    std::string_view text;
    std::string_view word;
  };
  const Case cases[] = {
      {"Restart your Mac to finish", "mac"},
      {"the machine restarts", ""},
      {"NEMachServiceName is missing", ""},
      {"Flow metadata XPC listener started", "xpc"},
      {"Container app registered for flow metadata", "container app"},
      {"Content filter stopped with reason 15", "content filter"},
      {"Network filter stopped by signal 15 (SIGTERM)", ""},
      {"stop the app and quarantine its files", "quarantin"},
      {"System extensions", "extension"},
      {"网络采集扩展连接中断", "扩展"},
      {"Show Velk in Finder", "finder"},
      {"the file manager", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(macWordIn(c.text), c.word) << c.text;
  }
}

// One string literal of a source file, adjacent literals joined, with the line it starts on.
struct Literal {
  std::string text;
  int line = 0;
};

// The string literals of C++, QML or JavaScript source: comments, character literals (C++) and
// raw strings' delimiters are skipped; escapes other than \" and \\ are kept as written.
std::vector<Literal> literalsOf(std::string_view source, bool single_quoted_strings) {
  std::vector<Literal> out;
  int line = 1;
  bool joinable = false;  // only blanks and comments since the last literal ended
  size_t i = 0;
  auto add = [&](std::string text, int at) {
    if (joinable && !out.empty()) {
      out.back().text += text;
    } else {
      out.push_back({std::move(text), at});
    }
    joinable = true;
  };
  while (i < source.size()) {
    const char c = source[i];
    if (c == '\n') {
      ++line;
      ++i;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
    } else if (c == '#' &&
               (i == 0 || source.find_last_not_of(" \t", i - 1) == std::string_view::npos ||
                source[source.find_last_not_of(" \t", i - 1)] == '\n')) {
      // A preprocessor line: include paths and macros, never shown.
      while (i < source.size() && source[i] != '\n') ++i;
      joinable = false;
    } else if (source.substr(i, 2) == "//") {
      while (i < source.size() && source[i] != '\n') ++i;
    } else if (source.substr(i, 2) == "/*") {
      const size_t end = source.find("*/", i + 2);
      const size_t stop = end == std::string_view::npos ? source.size() : end + 2;
      for (size_t k = i; k < stop; ++k) line += source[k] == '\n';
      i = stop;
    } else if (c == 'R' && i + 1 < source.size() && source[i + 1] == '"' &&
               (i == 0 || !asciiWordCharacter(source[i - 1]) || source[i - 1] == '8' ||
                source[i - 1] == 'u' || source[i - 1] == 'U' || source[i - 1] == 'L')) {
      const size_t open = source.find('(', i + 2);
      if (open == std::string_view::npos) break;
      const std::string close = ")" + std::string(source.substr(i + 2, open - i - 2)) + "\"";
      const size_t end = source.find(close, open + 1);
      if (end == std::string_view::npos) break;
      const int at = line;
      for (size_t k = i; k < end; ++k) line += source[k] == '\n';
      add(std::string(source.substr(open + 1, end - open - 1)), at);
      i = end + close.size();
    } else if (c == '"' || (c == '\'' && single_quoted_strings)) {
      std::string text;
      const int at = line;
      size_t k = i + 1;
      for (; k < source.size() && source[k] != c && source[k] != '\n'; ++k) {
        if (source[k] == '\\' && k + 1 < source.size()) {
          const char next = source[k + 1];
          if (next == '"' || next == '\\' || next == '\'') {
            text += next;
          } else {
            text += '\\';
            text += next;
          }
          ++k;
        } else {
          text += source[k];
        }
      }
      add(std::move(text), at);
      i = k + 1;
    } else if (c == '\'') {
      // A character literal (or a digit separator, which is followed by a digit).
      size_t k = i + 1;
      if (k < source.size() && source[k] == '\\')
        k += 2;
      else
        k += 1;
      if (k < source.size() && source[k] == '\'') {
        i = k + 1;
      } else {
        i += 1;
      }
      joinable = false;
    } else {
      joinable = false;
      ++i;
    }
  }
  return out;
}

// Literals that name a macOS thing where the name is right: the never-shown identifiers and
// formats of macOS sources kept for their parsers and checks (code requirements, bundle layout,
// tool output), error codes that are names, not sentences, and a macOS-only check's label.
bool literalThatStaysTrue(std::string_view text) {
  static const std::set<std::string_view> literals = {
      "/Library/Apple/",      // a protected prefix of the block list: never blocked, never shown
      "/Contents/MacOS/",     // where a bundle keeps its executable
      "MacOS",                // the same folder, by name
      " extension(s)",        // the last line of the system extension listing tool
      "apple_push",           // a destination context's identifier
      "apple.support_ports",  // a reference's identifier
      "gatekeeper",           // a security control's identifier
      "Gatekeeper",           // its label, shown only by a check that cannot run on Linux
      "extension",            // the about card's value key
      "extensionLabel",       // the about card's label key
      "extensionState",       // the about card's value item
      "keychain",             // an AI error code, a name kept as the Parts give it
      "keychain(",            // the same code with its status
      "PERSIST-LAUNCHD-001",  // a rule's id
  };
  // Code requirement texts are compiled and compared, never shown.
  return literals.contains(text) || text.starts_with("anchor apple");
}

// Every string the three programs hold, in every source of the window, the root programs and
// the shared platform layer (log formats, texts, keys of the table): none names a macOS place,
// tool or feature where a Linux user would read it. A key of the texts table is judged by what
// it shows in each language.
TEST(LinuxWords, NoLiteralOfTheProgramsNamesAMacPlaceToolOrFeature) {
  const std::filesystem::path root = VELK_SOURCE_DIR;
  std::unordered_map<std::string_view, bool> keys;
  for (const TextPair& pair : textTablePairs()) keys.emplace(pair.chinese, true);
  for (const LinuxText& row : linuxTextRows()) keys.emplace(row.key, true);

  size_t files = 0;
  size_t literals = 0;
  for (const char* folder : {"app", "network-filter", "inventory-helper", "platform"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / folder)) {
      if (!entry.is_regular_file()) continue;
      const std::filesystem::path& path = entry.path();
      const std::string ext = path.extension().string();
      if (ext != ".cc" && ext != ".h" && ext != ".qml" && ext != ".js") continue;
      const std::string relative = path.lexically_relative(root).string();
      const std::string name = path.filename().string();
      // Tests and their fixtures speak about the system, not to its user.
      if (name.find("test") != std::string::npos || name.find("fake") != std::string::npos ||
          relative.find("/testing/") != std::string::npos ||
          relative.find("/testdata/") != std::string::npos) {
        continue;
      }
      std::ifstream in(path, std::ios::binary);
      const std::string source((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
      ++files;
      for (const Literal& literal : literalsOf(source, ext == ".qml" || ext == ".js")) {
        ++literals;
        if (literalThatStaysTrue(literal.text)) continue;
        const std::string where = relative + ":" + std::to_string(literal.line);
        if (keys.contains(literal.text)) {
          if (namesThatStayTrue().contains(literal.text) ||
              rowsOfChecksThatCannotRun().contains(literal.text)) {
            continue;
          }
          EXPECT_EQ(macWordIn(shown(literal.text, UILanguage::kSimplifiedChinese)), "")
              << where << ": " << literal.text;
          EXPECT_EQ(macWordIn(shown(literal.text, UILanguage::kEnglish)), "")
              << where << ": " << literal.text;
        } else {
          EXPECT_EQ(macWordIn(literal.text), "") << where << ": " << literal.text;
        }
      }
    }
  }
  // The walk saw the programs' sources, not an empty or wrong folder.
  EXPECT_GT(files, 300u);
  EXPECT_GT(literals, 3000u);
}

}  // namespace
}  // namespace velk::app
