#include "app/model/text_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/model/template_scan.h"

namespace velk::app {
namespace {

std::vector<int64_t> argumentReferences(std::string_view tmpl) {
  std::vector<int64_t> refs;
  scanTemplate(
      tmpl, [](std::string_view) {}, [&](int64_t n) { refs.push_back(n); });
  std::sort(refs.begin(), refs.end());
  return refs;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(TextTable, EveryRowIsWellFormed) {
  const auto pairs = textTablePairs();
  ASSERT_EQ(pairs.size(), 820u);
  std::set<std::string_view> keys;
  for (size_t i = 0; i < pairs.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i + 1) + ": " + std::string(pairs[i].chinese));
    EXPECT_TRUE(keys.insert(pairs[i].chinese).second) << "duplicate key";
    EXPECT_FALSE(pairs[i].chinese.empty());
    EXPECT_FALSE(pairs[i].english.empty());
    EXPECT_NE(pairs[i].chinese, pairs[i].english);
    EXPECT_EQ(argumentReferences(pairs[i].chinese), argumentReferences(pairs[i].english));
    EXPECT_EQ(pairs[i].chinese.find("{{"), std::string_view::npos) << "unset host";
    EXPECT_EQ(pairs[i].english.find("{{"), std::string_view::npos) << "unset host";
  }
}

TEST(TextTable, RowsKeepTheirOrderAndSpacing) {
  const auto pairs = textTablePairs();
  ASSERT_EQ(pairs.size(), 820u);
  struct Case {
    size_t row;
    const char* chinese;
    const char* english;
  };
  const Case cases[] = {
      {1, "目标域名对应中转或转发服务", nullptr},
      {114, "低", "Low"},
      {117, "严重", "Critical"},
      {225, "常用于 %@：%@。", "Commonly used for %@: %@. "},
      {226, "依据：端口惯例推断（置信度%@，",
       "Basis: inferred from port conventions (confidence %@, "},
      {229, "（%@）", " (%@)"},
      {313, "%@（团队 %@）", "%@ (team %@)"},
      {381, "置信度：%@%", "Confidence: %@%"},
      {469, "（%@#%@）", " (%@#%@)"},
      {552, "自 %@ 起已拦截 %@ 次新连接，最近一次 %@",
       "Blocked %2$@ new connections since %1$@, most recently %3$@"},
      {700, "，", ", "},
      {706, "；", "; "},
      {737, "跟随系统（当前：%@）", "Follow system (now: %@)"},
      {785, "本次运行已丢弃", "Dropped this run: "},
      {787, "（最近一次 %@）", " (last at %@)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    EXPECT_EQ(pairs[c.row - 1].chinese, c.chinese);
    if (c.english != nullptr) {
      EXPECT_EQ(pairs[c.row - 1].english, c.english);
    }
    EXPECT_EQ(englishText(c.chinese), pairs[c.row - 1].english);
  }
  EXPECT_EQ(englishText("不是表中的文字"), std::nullopt);
}

// The six rows that name a host carry the build's host setting, the same in both texts.
TEST(TextTable, HostRowsNameTheSameHostInBothTexts) {
  const auto pairs = textTablePairs();
  struct Case {
    size_t row;
    std::string_view host;
  };
  const Case cases[] = {
      {16, VELK_AI_SERVICE_HOST},           {49, VELK_AI_SERVICE_HOST},
      {330, VELK_LOCATION_DOWNLOAD_HOST},   {518, VELK_LOCATION_PROVIDER_DOMAIN},
      {607, VELK_LOCATION_PROVIDER_DOMAIN}, {791, VELK_LOCATION_PROVIDER_DOMAIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    const TextPair& pair = pairs[c.row - 1];
    EXPECT_NE(pair.chinese.find(c.host), std::string_view::npos) << pair.chinese;
    EXPECT_NE(pair.english.find(c.host), std::string_view::npos) << pair.english;
  }
}

// The compiled rows are the data file's rows, byte for byte, in order.
TEST(TextTable, CompiledRowsMatchTheDataFile) {
  const std::string text = readFile(VELK_TEXT_TABLE_TSV);
  ASSERT_FALSE(text.empty());
  std::istringstream lines(text);
  std::string line;
  size_t index = 0;
  const auto pairs = textTablePairs();
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    ASSERT_LT(index, pairs.size());
    const size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos);
    const std::string key = line.substr(0, tab);
    const std::string value = line.substr(tab + 1);
    if (key.find("{{") == std::string::npos && value.find("{{") == std::string::npos) {
      EXPECT_EQ(pairs[index].chinese, key);
      EXPECT_EQ(pairs[index].english, value);
    }
    ++index;
  }
  EXPECT_EQ(index, pairs.size());
}

bool hasCjk(std::string_view s) {
  // Decodes just enough UTF-8 to find CJK ideographs and CJK or full-width punctuation.
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    if ((c & 0xF0) == 0xE0 && i + 2 < s.size()) {
      const uint32_t cp = ((c & 0x0F) << 12) |
                          ((static_cast<unsigned char>(s[i + 1]) & 0x3F) << 6) |
                          (static_cast<unsigned char>(s[i + 2]) & 0x3F);
      if ((cp >= 0x3400 && cp <= 0x9FFF) || (cp >= 0x3000 && cp <= 0x303F) ||
          (cp >= 0xFF00 && cp <= 0xFFEF)) {
        return true;
      }
      i += 3;
    } else {
      ++i;
    }
  }
  return false;
}

// The English form written right after a quoted Chinese text, in the forms the design
// documents use: ["…"], ("…"), (English "…") and (English row "…").
std::optional<std::string> englishBeside(std::string_view after) {
  for (std::string_view open :
       {" [\"", " (\"", " (English \"", " (English row \"", " (English row: \"", " (English: \""}) {
    if (!after.starts_with(open)) continue;
    const std::string_view rest = after.substr(open.size());
    const size_t end = rest.find('"');
    if (end == std::string_view::npos) return std::nullopt;
    const char close = open[1] == '[' ? ']' : ')';
    // Only a quote that closes the bracket right away is an English form on its own.
    if (end + 1 < rest.size() && rest[end + 1] == close) return std::string(rest.substr(0, end));
    return std::nullopt;
  }
  return std::nullopt;
}

// Every Chinese interface text that the design documents quote is a key of the table, and
// where they write its English form beside it, that is the row's English text. Texts quoted
// only as parts of a longer row (the pieces around a host name) must be inside some key.
TEST(TextTable, EveryQuotedInterfaceTextIsARow) {
  const std::filesystem::path docs = VELK_DESIGN_TEXTS_DIR;
  if (!std::filesystem::is_directory(docs)) {
    GTEST_SKIP() << "design documents not found at " << docs;
  }
  std::vector<std::filesystem::path> documents;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(docs)) {
    if (entry.is_regular_file() && entry.path().extension() == ".md") {
      documents.push_back(entry.path());
    }
  }
  std::sort(documents.begin(), documents.end());
  if (documents.empty()) GTEST_SKIP() << "no design documents in " << docs;

  // Shown in its own script in both languages and deliberately not looked up.
  const std::set<std::string> kNotLookedUp = {"简体中文"};

  std::unordered_map<std::string_view, std::string_view> table;
  for (const TextPair& pair : textTablePairs()) table.emplace(pair.chinese, pair.english);

  size_t quoted = 0, english_checked = 0;
  for (const auto& path : documents) {
    std::istringstream lines(readFile(path));
    std::string line;
    int line_number = 0;
    while (std::getline(lines, line)) {
      ++line_number;
      size_t open = line.find('"');
      while (open != std::string::npos) {
        const size_t close = line.find('"', open + 1);
        if (close == std::string::npos) break;
        const std::string text = line.substr(open + 1, close - open - 1);
        if (hasCjk(text) && !kNotLookedUp.contains(text)) {
          ++quoted;
          SCOPED_TRACE(path.filename().string() + ":" + std::to_string(line_number));
          const auto it = table.find(text);
          if (it == table.end()) {
            const bool fragment = std::any_of(table.begin(), table.end(), [&](const auto& row) {
              return row.first.find(text) != std::string_view::npos;
            });
            EXPECT_TRUE(fragment) << "not in the text table: \"" << text << "\"";
          } else if (auto english = englishBeside(std::string_view(line).substr(close + 1))) {
            ++english_checked;
            EXPECT_EQ(it->second, *english) << "for \"" << text << "\"";
          }
        }
        open = line.find('"', close + 1);
      }
    }
  }
  // The documents quote hundreds of interface texts; finding almost none means the scan broke.
  EXPECT_GT(quoted, 800u);
  EXPECT_GT(english_checked, 300u);
}

}  // namespace
}  // namespace velk::app
