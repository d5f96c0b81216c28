/*
 * Turns Chinese source texts, which double as lookup keys, into the words shown in the language in
 * force. A stored setting passes through appLanguageFromStoredSetting, effectiveLanguage and
 * setCurrentLanguage, and the caller has to chain these steps. The result sits in one locked cell
 * that localize reads on each call, so a change shows from the next call on. Linux words take
 * precedence over the text table, and placeholders are filled only after the text has been
 * translated.
 */
#include "app/model/localization.h"

#include <array>
#include <charconv>
#include <cmath>
#include <mutex>

#include "app/model/template_scan.h"
#include "app/model/text_table.h"

namespace velk::app {
namespace {

// The parser searches this list, so a choice missing here cannot be read back from its raw value,
// even if rawValue names it.
constexpr std::array<AppLanguage, 3> kAllAppLanguages = {
    AppLanguage::kSystem, AppLanguage::kSimplifiedChinese, AppLanguage::kEnglish};

// The one cell that holds the language in force.
struct LanguageCell {
  // Held only while the language is copied or written, not during text lookups.
  std::mutex mutex;
  // In force until the first setCurrentLanguage; note that effectiveLanguage falls back to English
  // instead.
  UILanguage language = UILanguage::kSimplifiedChinese;
};

LanguageCell& languageCell() {
  // Created on first use, thread-safely, and never destroyed, so that threads still
  // localizing during shutdown never see a destroyed lock.
  static LanguageCell* cell = new LanguageCell();
  return *cell;
}

// Only the identifier is lowered, so the prefix must be passed in lower case: "ZH-Hant" matches
// "zh", but nothing matches "ZH".
bool startsWithLowered(std::string_view identifier, std::string_view prefix) {
  if (identifier.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = identifier[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::span<const AppLanguage> allAppLanguages() { return kAllAppLanguages; }

std::string_view rawValue(AppLanguage language) {
  switch (language) {
    case AppLanguage::kSystem:
      return "system";
    case AppLanguage::kSimplifiedChinese:
      return "zh-Hans";
    case AppLanguage::kEnglish:
      return "en";
  }
  return "system";
}

std::optional<AppLanguage> appLanguageFromRawValue(std::string_view raw) {
  for (AppLanguage language : kAllAppLanguages) {
    if (rawValue(language) == raw) return language;
  }
  return std::nullopt;
}

AppLanguage appLanguageFromStoredSetting(std::optional<std::string_view> stored) {
  if (!stored) return AppLanguage::kSystem;
  return appLanguageFromRawValue(*stored).value_or(AppLanguage::kSystem);
}

UILanguage effectiveLanguage(AppLanguage choice, std::span<const std::string> preferred_languages) {
  switch (choice) {
    case AppLanguage::kSimplifiedChinese:
      return UILanguage::kSimplifiedChinese;
    case AppLanguage::kEnglish:
      return UILanguage::kEnglish;
    case AppLanguage::kSystem:
      break;
  }
  // The first identifier with a known prefix wins, and others are skipped: "fr-FR", "zh-TW",
  // "en-US" gives Simplified Chinese. An empty list, or one with neither language, ends in
  // English.
  for (const std::string& identifier : preferred_languages) {
    if (startsWithLowered(identifier, "zh")) return UILanguage::kSimplifiedChinese;
    if (startsWithLowered(identifier, "en")) return UILanguage::kEnglish;
  }
  return UILanguage::kEnglish;
}

UILanguage currentLanguage() {
  LanguageCell& cell = languageCell();
  std::lock_guard lock(cell.mutex);
  return cell.language;
}

void setCurrentLanguage(UILanguage language) {
  LanguageCell& cell = languageCell();
  std::lock_guard lock(cell.mutex);
  cell.language = language;
}

std::string localize(std::string_view chinese) {
  // A text that names a macOS place, tool or feature is shown in its Linux words, in either
  // language; every other text as the table has it.
  const LinuxText* linux_words = linuxText(chinese);
  // The language is read once, so a change by another thread cannot mix two languages in one
  // result. Chinese needs no table, since the key is the text.
  if (currentLanguage() == UILanguage::kSimplifiedChinese) {
    return std::string(linux_words != nullptr ? linux_words->chinese : chinese);
  }
  if (linux_words != nullptr) return std::string(linux_words->english);
  if (auto english = englishText(chinese)) return std::string(*english);
  return std::string(chinese);
}

std::string localizeCount(std::string_view chinese, int64_t count) {
  // A text with Linux words skips the singular row, whose wording belongs to the table text they
  // replace. A missing singular row falls through to the ordinary text.
  if (count == 1 && currentLanguage() == UILanguage::kEnglish && linuxText(chinese) == nullptr) {
    std::string key(kSingularKeyPrefix);
    key += chinese;
    if (auto singular = englishText(key)) return std::string(*singular);
  }
  return localize(chinese);
}

FormatArg::FormatArg(double value) {
  // Handled before the digits, because the ".0" rule below would turn "inf" into "inf.0".
  if (std::isnan(value)) {
    text_ = "nan";
    return;
  }
  if (std::isinf(value)) {
    text_ = value < 0 ? "-inf" : "inf";
    return;
  }
  char buf[64];
  // Without a precision this writes the shortest text that reads back as the same double, with a
  // point in any locale. So 3.0 comes out as "3" and gains ".0" below, while 0.5 and 1e+30 stay as
  // they are.
  const auto result = std::to_chars(buf, buf + sizeof buf, value);
  text_.assign(buf, result.ptr);
  if (text_.find_first_of(".e") == std::string::npos) text_ += ".0";
}

// Argument texts are appended without another scan, so a placeholder inside an argument stays
// literal.
std::string format(std::string_view tmpl, std::span<const FormatArg> args) {
  std::string out;
  out.reserve(tmpl.size());
  scanTemplate(
      tmpl, [&](std::string_view literal) { out.append(literal); },
      [&](int64_t number) {
        // Argument numbers count from 1; one past the list stands for nothing.
        if (number >= 1 && static_cast<uint64_t>(number) <= args.size()) {
          // Zero has to be ruled out first: it passes the size test, but number - 1 would then
          // index far outside the list.
          out.append(args[static_cast<size_t>(number - 1)].text());
        }
      });
  return out;
}

std::string format(std::string_view tmpl, std::initializer_list<FormatArg> args) {
  // The span borrows the list's array, which outlives this call; the result is a string of its
  // own.
  return format(tmpl, std::span<const FormatArg>(args.begin(), args.size()));
}

std::string localizedFormat(std::string_view chinese_template,
                            std::initializer_list<FormatArg> args) {
  return format(localize(chinese_template), args);
}

}  // namespace velk::app
