// Build-time tool: reads the interface text table (tab-separated, Chinese then English),
// checks it and writes it out as a C++ source holding the rows in their order.
//
// usage: velk_text_table_gen [--linux] <table.tsv> <out.cc> [NAME=VALUE ...]
// Each NAME=VALUE replaces "{{NAME}}" in every text of every row. With --linux the table is
// the Linux words: three texts per row, the key (a Chinese text of the main table), the
// Chinese text shown on Linux and the English one. Any fault of the table is reported with
// its line number and fails the build; no output is written then.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/template_scan.h"

namespace {

// Strict decoder: the lead byte gives the sequence length and the top bits of the code point, and
// each continuation byte adds six more bits. An empty string passes; main reports it separately as
// an empty text.
bool validUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t len;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused here, before the loop below would read
    // past it.
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // A value that fits a shorter form is refused, as are surrogates and values beyond Unicode. C0
    // 80 decodes to 0 in two bytes and fails the first test; ED A0 80 decodes to 0xD800 and fails
    // the last.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

// The numbers are sorted but repeats are kept, so two texts compare equal when they use the same
// arguments equally often, in whatever order. A translation may therefore move its placeholders
// around.
std::vector<int64_t> argumentReferences(std::string_view tmpl) {
  std::vector<int64_t> refs;
  velk::app::scanTemplate(
      tmpl, [](std::string_view) {}, [&](int64_t n) { refs.push_back(n); });
  std::sort(refs.begin(), refs.end());
  return refs;
}

// The literal comes out as pure ASCII: the Chinese character with the bytes E4 B8 AD is written as
// \344\270\255. Question marks are escaped as well, so no two of them can begin a trigraph.
std::string cLiteral(std::string_view s) {
  std::string out = "\"";
  char buf[8];
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (c >= 0x20 && c < 0x7F && c != '?') {
      out.push_back(ch);
    } else {
      // Octal escapes are always three digits, so a following digit is never swallowed.
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // The flag counts only as the first argument. Stepping past it leaves the table at argv[1] and
  // the output at argv[2] in both modes.
  const bool linux_words = argc > 1 && std::string_view(argv[1]) == "--linux";
  if (linux_words) {
    ++argv;
    --argc;
  }
  if (argc < 3) {
    std::cerr << "usage: velk_text_table_gen [--linux] <table.tsv> <out.cc> [NAME=VALUE ...]\n";
    return 2;
  }
  const size_t columns = linux_words ? 3 : 2;
  std::map<std::string, std::string> settings;
  for (int i = 3; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const size_t eq = arg.find('=');
    // The first equals sign splits the argument, so A=B=C sets A to B=C.
    if (eq == std::string_view::npos || eq == 0 || eq + 1 == arg.size()) {
      std::cerr << "bad setting (NAME=VALUE, value not empty): " << arg << "\n";
      return 2;
    }
    // The braces are stored with the name so that substitute can search for the whole token. A
    // name given twice keeps its last value.
    settings["{{" + std::string(arg.substr(0, eq)) + "}}"] = std::string(arg.substr(eq + 1));
  }

  // Binary mode keeps carriage returns in the line, where the check below can find them.
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << argv[1] << ": cannot open\n";
    return 1;
  }
  std::vector<std::vector<std::string>> rows;
  std::set<std::string> keys;
  std::string line;
  int line_number = 0;
  int faults = 0;
  // Faults are counted rather than ending the run, so one build reports the faults of many lines
  // at once.
  auto fault = [&](const std::string& what) {
    std::cerr << argv[1] << ":" << line_number << ": " << what << "\n";
    ++faults;
  };
  // The search resumes behind the inserted value, so a value containing its own token cannot loop
  // forever.
  auto substitute = [&](std::string text) {
    for (const auto& [token, value] : settings) {
      for (size_t at = text.find(token); at != std::string::npos;
           at = text.find(token, at + value.size())) {
        text.replace(at, token.size(), value);
      }
    }
    return text;
  };
  while (std::getline(in, line)) {
    ++line_number;
    if (!line.empty() && line.back() == '\r') {
      fault("carriage return at the end of the line");
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> texts;
    // Splitting comes before substitution, so a tab inside a setting's value adds no column. At
    // the last text tab is npos, and the oversized count makes substr take the rest of the line. A
    // trailing tab yields an empty last text.
    for (size_t start = 0;;) {
      const size_t tab = line.find('\t', start);
      texts.push_back(substitute(line.substr(start, tab - start)));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    if (texts.size() != columns) {
      fault(linux_words ? "a row is three texts separated by single tabs"
                        : "a row is two texts separated by exactly one tab");
      continue;
    }
    // The first text sets the placeholders the others must match; in a Linux table that is the
    // key, so both the shown Chinese and the English are held to it.
    const std::vector<int64_t> key_references = argumentReferences(texts[0]);
    for (const std::string& text : texts) {
      if (!validUtf8(text)) fault("not UTF-8");
      if (text.find("{{") != std::string::npos) fault("a {{NAME}} without a setting");
      if (text.empty()) fault("empty text");
      if (argumentReferences(text) != key_references) {
        fault("the texts use different placeholders");
      }
    }
    // The last two columns are the Chinese and the English in both modes: 0 and 1, or 1 and 2
    // behind the key.
    if (texts[columns - 2] == texts[columns - 1]) {
      fault("the English text equals the Chinese one");
    }
    // Keys are compared after substitution. A faulty row may still be stored, as the fault count
    // stops the run before anything is written.
    if (!keys.insert(texts[0]).second) fault("duplicate key");
    rows.push_back(std::move(texts));
  }
  if (faults > 0) return 1;
  if (rows.empty()) {
    std::cerr << argv[1] << ": no rows\n";
    return 1;
  }

  std::ostringstream out;
  out << "// Generated by velk_text_table_gen from " << (linux_words ? "linux.tsv" : "zh_en.tsv")
      << "; edit the table, not this file.\n"
      << "#include \"app/model/text_table.h\"\n\n"
      << "namespace velk::app::text_table_detail {\n\n"
      << (linux_words ? "const LinuxText kLinuxRows[] = {\n" : "const TextPair kPairs[] = {\n");
  for (const std::vector<std::string>& texts : rows) {
    out << "    {";
    for (size_t i = 0; i < texts.size(); ++i) out << (i > 0 ? ", " : "") << cLiteral(texts[i]);
    out << "},\n";
  }
  out << "};\n\n"
      << (linux_words ? "const size_t kLinuxRowCount = " : "const size_t kPairCount = ")
      << rows.size() << ";\n\n"
      << "}  // namespace velk::app::text_table_detail\n";

  // The output is opened, and so truncated, only after the table has passed. The flush pushes
  // buffered bytes out so that a failed write shows here; a failed open leaves the stream failed
  // and ends in the same message.
  std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
  file << out.str();
  if (!file.flush()) {
    std::cerr << argv[2] << ": cannot write\n";
    return 1;
  }
  return 0;
}
