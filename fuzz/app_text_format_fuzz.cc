// Feeds arbitrary texts to the interface text helpers: a template and its arguments (split
// at NUL bytes) to `format`, and the first piece to `localize` in both languages and to the
// evidence value reader. Nothing may crash, and `format` must never expand an argument again.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/evidence_labels.h"
#include "app/model/localization.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (size_t i = 0; i <= input.size(); ++i) {
    if (i == input.size() || input[i] == '\0') {
      pieces.push_back(input.substr(start, i - start));
      start = i + 1;
    }
  }
  const std::string_view tmpl = pieces.front();
  std::vector<velk::app::FormatArg> args;
  size_t total_args = 0;
  for (size_t i = 1; i < pieces.size() && i <= 8; ++i) {
    args.emplace_back(pieces[i]);
    total_args += pieces[i].size();
  }
  const std::string out = velk::app::format(tmpl, args);
  // Every placeholder is at least two bytes and adds at most one argument.
  if (out.size() > tmpl.size() + (tmpl.size() / 2 + 1) * total_args) __builtin_trap();
  // With no arguments, placeholders vanish and nothing else changes length.
  if (velk::app::format(tmpl, {}).size() > tmpl.size()) __builtin_trap();

  for (auto language :
       {velk::app::UILanguage::kSimplifiedChinese, velk::app::UILanguage::kEnglish}) {
    velk::app::setCurrentLanguage(language);
    (void)velk::app::localize(tmpl);
    (void)velk::app::evidenceValueText(tmpl, "process.signature");
    (void)velk::app::evidenceValueText(tmpl, "launch_item.kind");
  }
  velk::app::setCurrentLanguage(velk::app::UILanguage::kSimplifiedChinese);
  return 0;
}
