#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velk::app {

// The language the user chose in the settings.
enum class AppLanguage { kSystem, kSimplifiedChinese, kEnglish };

// The language the interface is drawn in.
enum class UILanguage { kSimplifiedChinese, kEnglish };

// Every choice, in settings order.
std::span<const AppLanguage> allAppLanguages();

// "system", "zh-Hans", "en"; also the choice's identifier.
std::string_view rawValue(AppLanguage language);

// The choice with exactly this raw text, or nothing.
std::optional<AppLanguage> appLanguageFromRawValue(std::string_view raw);

// The defaults key that holds the raw text of the choice.
inline constexpr std::string_view kAppLanguageDefaultsKey = "appLanguage";

// The choice a stored setting stands for: a missing value, or one that is none of the three
// raw texts, means `kSystem`.
AppLanguage appLanguageFromStoredSetting(std::optional<std::string_view> stored);

// The language in force for a choice and the system's preferred language identifiers, most
// preferred first. "system" takes the first identifier that starts with "zh" or "en",
// ignoring letter case, and falls back to English.
UILanguage effectiveLanguage(AppLanguage choice, std::span<const std::string> preferred_languages);

// The process-wide language in force. Starts as Simplified Chinese. Any thread may read it;
// the application writes it at start and when the user changes the setting. Each read and
// write holds one lock for the single load or store.
UILanguage currentLanguage();
// Written by the language's one owner (app/viewmodel/app_language.h) only, and by tests and
// benchmarks that pin a language.
void setCurrentLanguage(UILanguage language);

// The text in the language in force: unchanged in Chinese; in English the table's English
// form, or the text unchanged when it is not a key. A key of the Linux words (texts naming a
// macOS place, tool or feature) gives its Linux text in either language instead. In Chinese
// the main table is never built.
std::string localize(std::string_view chinese);

// `localize` for a text that counts something: Chinese does not inflect, English says one
// thing in the singular. With a count of exactly 1 in English, the table's row keyed
// "[1] " followed by the text gives the singular form when it has one; otherwise, and for
// every other count, the text is `localize(chinese)`.
inline constexpr std::string_view kSingularKeyPrefix = "[1] ";
std::string localizeCount(std::string_view chinese, int64_t count);

// One argument of `format`, held as its plain text form: a text as itself, an integer in
// decimal, a flag as true or false, a floating-point number in its shortest round-trip form
// (with ".0" when it is whole).
class FormatArg {
 public:
  FormatArg(std::string_view text) : text_(text) {}
  FormatArg(const char* text) : text_(text == nullptr ? "" : text) {}
  FormatArg(const std::string& text) : text_(text) {}
  FormatArg(bool flag) : text_(flag ? "true" : "false") {}
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) FormatArg(T value)
      : text_(std::to_string(value)) {}
  FormatArg(double value);

  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Fills a template in one left-to-right scan. "%@" takes the next sequential argument;
// "%N$@" (N >= 1) takes argument N and leaves the sequential counter alone; a placeholder
// with no argument becomes nothing; any other "%" is copied as it stands (a doubled one is no
// escape). Inserted arguments are never scanned again, so an argument that holds "%@" stays
// as it is. Extra arguments are ignored.
std::string format(std::string_view tmpl, std::span<const FormatArg> args);
std::string format(std::string_view tmpl, std::initializer_list<FormatArg> args);

// `localize` then `format`: the usual way to show a template.
std::string localizedFormat(std::string_view chinese_template,
                            std::initializer_list<FormatArg> args);

}  // namespace velk::app
